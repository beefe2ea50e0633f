// The command-line option store: its own ids, lists and warning sets; every
// other id goes to the common option store.
#include "options/store/CLIOptionData.h"

#include <cstdio>

#include "foundation/object/QzException.h"
#include "options/profiles/ProfileCertificates.h"

// None is built in: traps go out only once a community is configured.
wchar_t const* const kDefaultSnmpCommunity = L"";
// The wording promises how the option file is written and when secrets are read from it, so a
// change to either must change this text too.
wchar_t const* const kStoredSecretsNote =
    L"Passwords and passphrases saved in the option file are obscured, not encrypted: anyone "
    L"who can read the file can recover them. The file is written readable by its owner "
    L"only, and they are not read from a file that others can read or that belongs to "
    L"another user.";

namespace {

using Status = unsigned int;

// Boolean ids and their bits of the flags word; Locale (the locale's
// formats) is the one set by default.
struct FlagBit {
    unsigned int id;
    uint32_t bit;
};
// Bits 0x1 and 0x40 are left out because setStatus() keeps its marks for EncodeType and HeaderText
// there. An id added to this table must not take either of them.
constexpr FlagBit kFlagBits[] = {
    {QzOd::Locale, 0x2},      {QzOd::NoArchiveExt, 0x4},   {QzOd::Embedded, 0x8},
    {QzOd::NoFix, 0x10},      {QzOd::WarnPrompt, 0x20},    {QzOd::MoveArchive, 0x80},
    {QzOd::WarnError, 0x100}, {QzOd::Substitution, 0x200}, {QzOd::PromptPassphrase, 0x400},
    {QzOd::Stream, 0x800}};
// Used by reset(), by setStatus() when it restores a flag, and by getInt32() when it picks a
// status, so changing it here keeps the three in step.
constexpr uint32_t kDefaultFlags = 0x2;

// A result of 0 means that the id is not a flag; callers use it directly as their test, so no row
// may have a zero bit.
uint32_t flagBitOf(unsigned int id) {
    for (FlagBit const& f : kFlagBits)
        if (f.id == id) return f.bit;
    return 0;
}

// The numbers: each id's member and default.
struct NumberRow {
    unsigned int id;
    uint32_t byDefault;
    // Returns a reference to the member, so one row serves reading, writing and restoring the
    // default. A new number needs just its row here to work in getInt32(), setInt32(), setStatus()
    // and reset(), given that setStatus() counts its id as its own.
    uint32_t& (*field)(CLIOptionData&);
};
using C = CLIOptionData;
constexpr NumberRow kNumbers[] = {
    {QzOd::CommentMode, 0, [](C& s) -> uint32_t& { return s.commentMask; }},
    {QzOd::DisplayMask, 0xFFFD, [](C& s) -> uint32_t& { return s.displayMask; }},
    {QzOd::EncodeType, 11, [](C& s) -> uint32_t& { return s.encodeType; }},
    {QzOd::FileWipe, 0, [](C& s) -> uint32_t& { return s.fileWipe; }},
    {QzOd::PageLength, 0, [](C& s) -> uint32_t& { return s.more; }},
    {QzOd::Sort, 0, [](C& s) -> uint32_t& { return s.sort; }},
    {QzOd::Timeout, 30, [](C& s) -> uint32_t& { return s.timeout; }},
    {QzOd::ViewStyle, 0, [](C& s) -> uint32_t& { return s.view; }},
    {QzOd::Priority, 20, [](C& s) -> uint32_t& { return s.priority; }},
    {QzOd::LogTargets, 1, [](C& s) -> uint32_t& { return s.logTargets; }},
    {QzOd::ErrorLogTargets, 2, [](C& s) -> uint32_t& { return s.errorLogTargets; }},
    {QzOd::LogFlags, 0, [](C& s) -> uint32_t& { return s.logFlags; }},
    {QzOd::SnmpPort, 162, [](C& s) -> uint32_t& { return s.snmpPort; }},
    {QzOd::FtpTimeout, 3000, [](C& s) -> uint32_t& { return s.ftp.timeout; }},
    {QzOd::MailFlags, 0, [](C& s) -> uint32_t& { return s.mail.flags; }},
};

// Null means that the id is not one of the numbers; callers then try the next kind of option or
// the common store.
NumberRow const* numberRow(unsigned int id) {
    for (NumberRow const& n : kNumbers)
        if (n.id == id) return &n;
    return nullptr;
}

// The warning sets are numbered 0 and 1. Each warning call checks this first because the set is
// used directly as an array index.
void checkSet(unsigned char set) {
    if (set > 1) throw QzException(QzErr::InvalidArgument);
}

// The two sponsor ids named here compare without regard to case; the other lists are
// case-sensitive. Neither text may be null, which the callers ensure beforehand.
bool sameEntry(unsigned int id, wchar_t const* a, wchar_t const* b) {
    bool const ignoreCase = id == QzOd::SponsorAdd || id == QzOd::SponsorExtract;
    return (ignoreCase ? QzString::compareIgnoreCase(a, b) : QzString::compare(a, b)) == 0;
}

}  // namespace

QzPtr<CLIOptionData> qzCreateCLIOptionData(QzSession* session) {
    return CLIOptionData::create(session);
}

QzPtr<CLIOptionData> CLIOptionData::create(QzSession* session) {
    // Refused here, before the constructor passes the session on to the certificates and the
    // common store.
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<CLIOptionData>(new CLIOptionData(session));
}

CLIOptionData::CLIOptionData(QzSession* session)
    : common(CommonOptionData::create(Qz_OPTION_CLI, session,
                                      ProfileCertificates::create(session).get())),
      document(qzCreateXMLDocument(nullptr)) {
    // Fills in the defaults of this store and of the common one. The flag is cleared afterwards so
    // that a new store counts as unchanged.
    reset();
    dirty = false;
}

// For calls that return an object or a plain answer and so have no status in which to report
// NotHandled. Calls by option id test the pointer themselves and return NotHandled instead.
CommonOptionData& CLIOptionData::requireCommon() const {
    if (!common) throw QzException(QzErr::MissingObject);
    return *common;
}

// This store answers first, so asking it for the CommonOptionData id yields this object and not
// the inner common store, and calls keep passing through the lists and settings held here.
void* CLIOptionData::getInterface(unsigned int id) {
    if (void* own =
            qzAnswer<QzPart<QzCommonOptionData, QzIid::CLIOptionData, QzIid::CommonOptionData,
                            QzIid::CLIOptionData2>,
                     CLIOptionData, QzOptionStringList, QzCLIWarnData, QzPersistMemory>(this, id))
        return own;
    // These three ids belong to the applied policy and give null while there is none; they are not
    // tried on the common store. Any id left over goes to the common store.
    switch (id) {
        case 2022:
        case 2029:
        case 2030:
            return appliedPolicy ? appliedPolicy->getInterface(id) : nullptr;
        default:
            return common ? common->getInterface(id) : nullptr;
    }
}

// ---- numbers ----------------------------------------------------------------

unsigned int CLIOptionData::getInt32(unsigned int id, uint32_t* value) {
    // The value pointer may be null when a caller wants just the status.
    auto put = [value](uint32_t v) {
        if (value) *value = v;
    };
    if (uint32_t bit = flagBitOf(id)) {
        bool const on = flags & bit;
        put(on ? 1 : 0);
        // For Locale, which is on by default, on is the default state and reports 0x11, while off
        // reports 0. For the other flags off is the default state, so the answers below are the
        // other way round.
        if (bit & kDefaultFlags) return on ? 0x11u : 0u;
        return on ? QzOptionStatus::On : QzOptionStatus::Default;
    }
    if (id == QzOd::AvScan) {
        bool const on = virusScan.flags & 0x2;
        put(on ? 1 : 0);
        return on ? QzOptionStatus::On : QzOptionStatus::Default;
    }
    // Handled before the number table, although it has a row there, because its status also
    // carries the mark that setStatus() keeps in bit 0x1. With the value 11 and the mark set, the
    // result has both On and Default.
    if (id == QzOd::EncodeType) {
        put(encodeType);
        return (flags & 0x1 ? QzOptionStatus::On : 0u) |
               (encodeType == numberRow(QzOd::EncodeType)->byDefault ? QzOptionStatus::Default
                                                                     : 0u);
    }
    if (NumberRow const* row = numberRow(id)) {
        uint32_t const v = row->field(*this);
        put(v);
        // The status is found by comparing values: a Timeout of 30 reports Default even if a
        // caller set it to 30 explicitly.
        return v == row->byDefault ? QzOptionStatus::Default : 0u;
    }
    if (!common) return QzOptionStatus::NotHandled;
    uint32_t v = 0;
    Status status = common->getInt32(id, &v);
    // The caller's variable stays untouched when the common store does not know the id.
    if (!(status & QzOptionStatus::NotHandled)) put(v);
    return status;
}

unsigned int CLIOptionData::setInt32(unsigned int id, uint32_t value) {
    if (uint32_t bit = flagBitOf(id)) {
        // Any nonzero value counts as on. With flags at 0x2, setting NoFix to 5 gives 0x12, and
        // setting it to 0 gives 0x2 again.
        flags = value ? flags | bit : flags & ~bit;
    } else if (id == QzOd::AvScan) {
        virusScan.flags = value ? virusScan.flags | 0x2 : virusScan.flags & ~0x2u;
    } else if (NumberRow const* row = numberRow(id)) {
        // EncodeType passes through here too; its mark bit is not changed, since only setStatus()
        // and reset() do that.
        row->field(*this) = value;
    } else {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setInt32(id, value);
        // The common store's settings count as part of this one, so a change it accepts makes this
        // store dirty. A refused id does not.
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    dirty = true;
    return 0;
}

unsigned int CLIOptionData::getInt64(unsigned int id, uint64_t* value) {
    // No 64-bit option is held here, so both directions go straight to the common store.
    return common ? common->getInt64(id, value) : QzOptionStatus::NotHandled;
}

unsigned int CLIOptionData::setInt64(unsigned int id, uint64_t value) {
    return common ? common->setInt64(id, value) : QzOptionStatus::NotHandled;
}

QzOptionObject CLIOptionData::objectKind(unsigned int id) {
    return common ? common->objectKind(id) : QzOptionObject::None;
}

unsigned int CLIOptionData::getObject(unsigned int id, void** object) {
    return common ? common->getObject(id, object) : QzOptionStatus::NotHandled;
}

unsigned int CLIOptionData::setObject(unsigned int id, void* object) {
    if (!common) return QzOptionStatus::NotHandled;
    Status status = common->setObject(id, object);
    if (!(status & QzOptionStatus::NotHandled)) dirty = true;
    return status;
}

// ---- texts --------------------------------------------------------------------

namespace {

// Maps an id to the member that holds its text, for reading and writing alike. Null sends
// getString() and setString() to the common store, so a text held here must have its case in this
// switch.
QzString* textField(CLIOptionData& s, unsigned int id) {
    switch (id) {
        case QzOd::HeaderText:
            return &s.header;
        case QzOd::Owner:
            return &s.owner;
        case QzOd::Temp:
            return &s.tempPath;
        case QzOd::LogFile:
            return &s.logFile;
        case QzOd::ErrorLogFile:
            return &s.errorLogFile;
        case QzOd::SnmpServer:
            return &s.snmpServer;
        case QzOd::SnmpCommunity:
            return &s.snmpCommunity;
        case QzOd::FtpServer:
            return &s.ftp.server;
        case QzOd::FtpUser:
            return &s.ftp.user;
        case QzOd::FtpPassword:
            return &s.ftp.password;
        case QzOd::FtpAccount:
            return &s.ftp.account;
        case QzOd::FtpPath:
            return &s.ftp.remotePath;
        case QzOd::MailServer:
            return &s.mail.server;
        case QzOd::MailUser:
            return &s.mail.user;
        case QzOd::MailPassword:
            return &s.mail.password;
        case QzOd::MailSender:
            return &s.mail.from;
        case QzOd::MailReplyTo:
            return &s.mail.replyTo;
        case QzOd::MailSubject:
            return &s.mail.subject;
        case QzOd::MailBody:
            return &s.mail.body;
        case QzOd::AvProgram:
            return &s.virusScan.program;
        case QzOd::AvArguments:
            return &s.virusScan.programArguments;
        case QzOd::AvDescription:
            return &s.virusScan.description;
        default:
            return nullptr;
    }
}

// Empties a text; the passwords are wiped first.
void emptyText(QzString& text, unsigned int id) {
    // The wipe has to come before truncate(), because afterwards length() would be 0 and the old
    // characters would no longer be covered. The length is in characters, hence the factor
    // sizeof(wchar_t).
    if ((id == QzOd::FtpPassword || id == QzOd::MailPassword) && !text.isEmpty())
        qzCleanseMemory(const_cast<wchar_t*>(text.c_str()), text.length() * sizeof(wchar_t));
    text.truncate(0);
}

}  // namespace

unsigned int CLIOptionData::getString(unsigned int id, wchar_t const** text) {
    QzString* field = textField(*this, id);
    if (!field) {
        return common ? common->getString(id, text) : QzOptionStatus::NotHandled;
    }
    bool const empty = field->isEmpty();
    // An empty field is handed out as null, so callers see no difference between a text never set
    // and one emptied. Otherwise the pointer leads into the stored field and is no copy to be
    // freed.
    if (text) *text = empty ? nullptr : field->c_str();
    // What the status says depends on the id: some report On as soon as a text is there, Temp and
    // Owner report nothing, and HeaderText and AvProgram take On from a mark bit that setStatus()
    // keeps, not from the text.
    switch (id) {
        case QzOd::LogFile:
        case QzOd::ErrorLogFile:
        case QzOd::SnmpServer:
            return empty ? QzOptionStatus::Default : QzOptionStatus::On;
        case QzOd::SnmpCommunity:
            return empty ? 0u : QzOptionStatus::On;
        case QzOd::Temp:
        case QzOd::Owner:
            return 0;
        case QzOd::HeaderText:
            return flags & 0x40 ? QzOptionStatus::On : 0u;
        case QzOd::AvProgram:
            return (virusScan.flags & 0x1 ? QzOptionStatus::On : 0u) |
                   (empty ? QzOptionStatus::Default : 0u);
        default:
            return empty ? QzOptionStatus::Default : 0u;
    }
}

unsigned int CLIOptionData::setString(unsigned int id, wchar_t const* text) {
    QzString* field = textField(*this, id);
    if (!field) {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setString(id, text);
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    // Emptied first even when a new text follows, so that an old password is wiped and a null text
    // leaves the field empty.
    emptyText(*field, id);
    if (text) *field = text;
    bool const given = text != nullptr;
    // Bit 0x8 of the target words follows the file name, so naming a log file also selects it as a
    // target. From the default 1, a name gives 9 and a null text gives 1 again; the error log goes
    // from 2 to 0xA and back.
    if (id == QzOd::LogFile) logTargets = given ? logTargets | 0x8 : logTargets & ~0x8u;
    if (id == QzOd::ErrorLogFile)
        errorLogTargets = given ? errorLogTargets | 0x8 : errorLogTargets & ~0x8u;
    // Without a program the mark has nothing to refer to. Giving a program does not set it; that
    // takes setStatus() with On.
    if (id == QzOd::AvProgram && !given) virusScan.flags &= ~0x1u;
    dirty = true;
    return 0;
}

// ---- status -------------------------------------------------------------------

unsigned int CLIOptionData::setStatus(unsigned int id, unsigned int status, unsigned int flagsIn) {
    namespace Od = QzOd;
    // The test relies on the numeric order of the ids: the range from Locale to Owner is this
    // store's, apart from the ids and subranges cut out of it. The status of Recipients therefore
    // goes to the common store, although listOf() finds its entries here. An id inserted into the
    // range must be checked against these bounds.
    bool const own = id >= Od::Locale && id <= Od::Owner && id != Od::Recipients &&
                     !(id >= Od::WindowBit0 && id <= Od::VerifySigners) && id != Od::Fips &&
                     !(id >= Od::WindowBit2 && id <= Od::Session);
    if (!own) return common ? common->setStatus(id, status, flagsIn) : QzOptionStatus::NotHandled;

    // Three ids keep an explicit mark beside their value, in two different words. For other ids
    // the pointer stays null and the mark steps below are skipped.
    uint32_t* markWord = nullptr;
    uint32_t markBit = 0;
    if (id == QzOd::EncodeType) markWord = &flags, markBit = 0x1;
    if (id == QzOd::HeaderText) markWord = &flags, markBit = 0x40;
    if (id == QzOd::AvProgram) markWord = &virusScan.flags, markBit = 0x1;
    // The order of the steps matters: the mark is first dropped on request, then Default restores
    // the value and drops it, and On sets it last. Default and On together thus give EncodeType
    // the value 11 with its mark set.
    if (markWord && (flagsIn & 1)) *markWord &= ~markBit;
    if (status & QzOptionStatus::Default) {
        if (uint32_t bit = flagBitOf(id)) {
            // Takes the bit from the default word instead of just clearing it: Locale comes back
            // on, the other flags go off. With flags at 0x10, restoring Locale gives 0x12, and
            // restoring NoFix after that gives 0x2.
            flags = (flags & ~bit) | (kDefaultFlags & bit);
        } else if (id == QzOd::AvScan) {
            virusScan.flags &= ~0x2u;
        } else if (NumberRow const* row = numberRow(id)) {
            row->field(*this) = row->byDefault;
        } else if (QzString* text = textField(*this, id)) {
            emptyText(*text, id);
            // Reads the same constant as reset(), so that both ways of restoring the default
            // agree.
            if (id == QzOd::SnmpCommunity) *text = kDefaultSnmpCommunity;
        } else if (std::vector<QzString>* list = listOf(id)) {
            // Only the three mail lists are emptied by a default status, and the test needs their
            // ids to be adjacent. Another list that reaches this branch keeps its entries;
            // clearStringList() is the way to empty it.
            if (id >= QzOd::MailTo && id <= QzOd::MailBcc) list->clear();
        }
        if (markWord) *markWord &= ~markBit;
    }
    if (markWord && (status & QzOptionStatus::On)) *markWord |= markBit;
    // A status with neither bit, and without bit 0 in flagsIn, changes nothing and so does not
    // mark the store as changed.
    if ((status & (QzOptionStatus::On | QzOptionStatus::Default)) || (flagsIn & 1)) dirty = true;
    return 0;
}

// ---- string lists ---------------------------------------------------------------

std::vector<QzString>* CLIOptionData::listOf(unsigned int id) {
    // SponsorAdd is absent because it is a single text and not a vector; each list call handles it
    // first and shows it as a list of at most one entry.
    switch (id) {
        case QzOd::Recipients:
            return &recipients;
        case QzOd::RecipientsPGP:
            return &recipientsPGP;
        case QzOd::VerifySigners:
            return &verifySigners;
        case QzOd::VerifySignersPGP:
            return &verifySignersPGP;
        case QzOd::SponsorExtract:
            return &sponsorExtract;
        case QzOd::MailTo:
            return &mail.to;
        case QzOd::MailCc:
            return &mail.cc;
        case QzOd::MailBcc:
            return &mail.bcc;
        default:
            return nullptr;
    }
}

unsigned int CLIOptionData::getStringCount(unsigned int id, unsigned int* count) {
    unsigned int n = 0;
    Status status = 0;
    if (id == QzOd::SponsorAdd)
        n = sponsorAdd.isEmpty() ? 0 : 1;
    else if (std::vector<QzString>* list = listOf(id))
        n = static_cast<unsigned int>(list->size());
    else
        status = QzOptionStatus::NotHandled;
    // Written for an unknown id as well, as 0, so the count can be used without looking at the
    // status.
    if (count) *count = n;
    return status;
}

unsigned int CLIOptionData::getStringItem(unsigned int id, unsigned int index,
                                          wchar_t const** text) {
    wchar_t const* found = nullptr;
    if (id == QzOd::SponsorAdd) {
        if (index == 0 && !sponsorAdd.isEmpty()) found = sponsorAdd.c_str();
    } else if (std::vector<QzString>* list = listOf(id)) {
        // An index past the end leaves the result null and is reported as NotHandled, just like an
        // unknown id, so a caller can step through a list until that status comes.
        if (index < list->size()) found = (*list)[index].c_str();
    }
    if (text) *text = found;
    return found ? 0u : QzOptionStatus::NotHandled;
}

unsigned int CLIOptionData::addStringItem(unsigned int id, wchar_t const* text) {
    if (!text) return QzOptionStatus::NotHandled;
    if (id == QzOd::SponsorAdd) {
        // The same name in another case counts as already there: the stored spelling stays and the
        // store does not become dirty.
        if (!sponsorAdd.isEmpty() && sameEntry(id, sponsorAdd.c_str(), text)) return 0;
        // There is room for one entry, so a different name replaces the old one where the lists
        // below would grow.
        sponsorAdd = text;
        dirty = true;
        return 0;
    }
    std::vector<QzString>* list = listOf(id);
    if (!list) return QzOptionStatus::NotHandled;
    // Keeps each list free of duplicates and in the order of adding. Adding a known entry succeeds
    // without a change.
    for (QzString const& entry : *list)
        if (sameEntry(id, entry.c_str(), text)) return 0;
    list->emplace_back(text);
    dirty = true;
    return 0;
}

unsigned int CLIOptionData::removeStringItem(unsigned int id, wchar_t const* text) {
    if (!text) return QzOptionStatus::NotHandled;
    if (id == QzOd::SponsorAdd) {
        if (!sponsorAdd.isEmpty() && sameEntry(id, sponsorAdd.c_str(), text)) {
            sponsorAdd.truncate(0);
            dirty = true;
        }
        return 0;
    }
    std::vector<QzString>* list = listOf(id);
    if (!list) return QzOptionStatus::NotHandled;
    for (auto at = list->begin(); at != list->end(); ++at) {
        if (!sameEntry(id, at->c_str(), text)) continue;
        list->erase(at);
        dirty = true;
        // Leaving the loop here is required, since erase() makes the iterator invalid. One removal
        // is enough because addStringItem() admits no duplicates. An entry that is not found still
        // gives 0.
        break;
    }
    return 0;
}

unsigned int CLIOptionData::clearStringList(unsigned int id) {
    if (id == QzOd::SponsorAdd) {
        sponsorAdd.truncate(0);
    } else if (std::vector<QzString>* list = listOf(id)) {
        list->clear();
    } else {
        return QzOptionStatus::NotHandled;
    }
    // Set for a list that was already empty too; an unknown id has returned before this point.
    dirty = true;
    return 0;
}

// ---- warning sets ---------------------------------------------------------------

bool CLIOptionData::getWarning(unsigned char set, unsigned int code) {
    checkSet(set);
    // Eight codes share a byte: code 37 is bit 5 (0x20) of byte 4. The range test comes first so
    // that a code of 128 or more reads as off and never reaches the array.
    return code < 128 && (warnings[set][code / 8] & (1u << (code % 8)));
}

void CLIOptionData::setWarning(unsigned char set, unsigned int code, bool on) {
    checkSet(set);
    // Codes out of range are ignored without an error; setWarningText() depends on this for
    // numbers that are too large.
    if (code >= 128) return;
    uint8_t& byte = warnings[set][code / 8];
    // Only the one bit changes. Turning code 37 on sets 0x20 in byte 4, and turning it off clears
    // that bit while the other seven stay.
    byte = static_cast<uint8_t>(on ? byte | (1u << (code % 8)) : byte & ~(1u << (code % 8)));
}

void CLIOptionData::clearWarnings(unsigned char set) {
    checkSet(set);
    warnings[set].fill(0);
}

unsigned int CLIOptionData::getWarningText(unsigned char set, QzString& text) {
    checkSet(set);
    text.truncate(0);
    unsigned int n = 0;
    for (unsigned int code = 0; code < 128; ++code) {
        if (!getWarning(set, code)) continue;
        wchar_t part[16];
        // The count so far decides on the comma, so the first code has none. Codes 3 and 37 give
        // "3,37" and a result of 2. The longest part is a comma and three digits, well within the
        // 16 characters.
        std::swprintf(part, 16, n ? L",%u" : L"%u", code);
        text.append(part, QzString::length(part));
        ++n;
    }
    return n;
}

void CLIOptionData::setWarningText(unsigned char set, wchar_t const* text) {
    checkSet(set);
    // A null text changes nothing. Other texts are applied on top of the present set, so a caller
    // who wants exactly the listed codes must call clearWarnings() first.
    if (!text) return;
    uint64_t number = 0;
    bool on = true;
    auto apply = [&] {
        // A zero means that no number was read, so an empty item between two commas changes
        // nothing. Too large a number becomes 128, which setWarning() ignores; a plain cast would
        // turn 4294967301 into code 5.
        if (number != 0) setWarning(set, number > 0xFFFFFFFFu ? 128u : unsigned(number), on);
        number = 0;
        // The sign holds for one item only: "-37,12" turns 37 off and 12 on.
        on = true;
    };
    for (wchar_t const* at = text; *at; ++at) {
        if (*at >= L'0' && *at <= L'9') {
            // A number too long for any code stays out of range.
            number = number > 0xFFFFFFFFu ? number : number * 10 + unsigned(*at - L'0');
        } else if (*at == L',') {
            apply();
        } else if (*at == L'-') {
            on = false;
        }
    }
    // The last item has no comma after it, so it has to be applied here.
    apply();
}

// ---- passed on ------------------------------------------------------------------

QzPtr<QzItemFilter> CLIOptionData::findFilter(wchar_t const* name, unsigned int kind) {
    // Like the forwarders after it, this throws MissingObject when there is no common store, so a
    // null result can come only from the search itself.
    return requireCommon().findFilter(name, kind);
}

QzPtr<QzCompressProfile> CLIOptionData::findCompressProfile(wchar_t const* name) {
    return requireCommon().findCompressProfile(name);
}

QzPtr<QzCompressProfile> CLIOptionData::getDefaultCompressProfile() {
    return requireCommon().getDefaultCompressProfile();
}

bool CLIOptionData::isCreateOptionEnabled(unsigned int createOption) {
    return requireCommon().isCreateOptionEnabled(createOption);
}

void CLIOptionData::verifyCertificates() {
    // Without the system's session there are no certificate stores: no
    // personal store to take defaults from and no profile certificate to
    // check.
    CommonOptionData& common = requireCommon();
    // Returning quietly lets callers ask for the check without first finding out whether
    // certificate stores are available.
    if (!common.getCertificateSearch()) return;
    common.verifyCertificates();
}

// ---- defaults and options ---------------------------------------------------------

void CLIOptionData::reset() {
    // Works through the same table as getInt32(), so each number reports Default after this loop.
    // The ftp and mail resets come later, and whatever they write to their members replaces what
    // was set here.
    for (NumberRow const& n : kNumbers)
        n.field(*this) = n.byDefault;
    embedProcess = embedNoProcess = 0;
    // Replacing the whole word also drops the marks for EncodeType and HeaderText.
    flags = kDefaultFlags;
    header.truncate(0);
    owner.truncate(0);
    recipients.clear();
    recipientsPGP.clear();
    tempPath.truncate(0);
    verifySigners.clear();
    verifySignersPGP.clear();
    listChar = L'@';
    optionChar = L'-';
    sponsorAdd.truncate(0);
    sponsorExtract.clear();
    logFile.truncate(0);
    errorLogFile.truncate(0);
    snmpServer.truncate(0);
    snmpCommunity = kDefaultSnmpCommunity;
    clearWarnings(0);
    clearWarnings(1);
    // The store can exist without its common part, so the rest of the reset must not depend on it.
    if (common) common->reset();
    ftp.reset();
    mail.reset();
    virusScan.reset();
}

void CLIOptionData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                unsigned int callFlags) {
    // The common store goes first, so that the values written below replace anything it put into
    // the same settings. Either target may be null and is then skipped.
    if (common) {
        common->setSessionFlags();
        common->initOptions(archive, item, callFlags);
    }
    if (archive) {
        archive->setFileWipe(static_cast<Qz_FILE_WIPE>(fileWipe));
        // Null stands for no path chosen, the same form getString() gives for an empty text.
        archive->setTempPath(tempPath.isEmpty() ? nullptr : tempPath.c_str());
    }
    if (item) {
        // Bit 0x200 of the item's flags is cleared and then set again only if Stream (0x800 in
        // this store) is on, so a value left from earlier cannot remain. The item's other bits are
        // kept.
        unsigned int optionFlags = item->getOptionFlags() & ~0x200u;
        if (flags & 0x800) optionFlags |= 0x200;
        item->setOptionFlags(static_cast<unsigned short>(optionFlags));
    }
}

wchar_t CLIOptionData::getChar(unsigned int which) const noexcept {
    // Index 0 is the list character, '@' after a reset, and 1 the option character, '-'. Any other
    // index gives the null character.
    return which == 0 ? listChar : which == 1 ? optionChar : L'\0';
}

void CLIOptionData::setChar(unsigned int which, wchar_t c) noexcept {
    if (which == 0) listChar = c;
    if (which == 1) optionChar = c;
    dirty = true;
}

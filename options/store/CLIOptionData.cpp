// The command-line option store: its own ids, lists and warning sets; every
// other id goes to the common option store.
#include "options/store/CLIOptionData.h"

#include <cstdio>

#include "foundation/object/QzException.h"
#include "options/profiles/ProfileCertificates.h"

// None is built in: traps go out only once a community is configured.
wchar_t const* const kDefaultSnmpCommunity = L"";
wchar_t const* const kStoredSecretsNote =
    L"Passwords and passphrases saved in the option file are obscured, not encrypted: anyone "
    L"who can read the file can recover them. The file is written readable by its owner "
    L"only, and they are not read from a file that others can read or that belongs to "
    L"another user.";

namespace {

using Status = unsigned int;

// Boolean ids and their bits of the flags word; 68 (the locale's formats)
// is the one set by default.
struct FlagBit {
    unsigned int id;
    uint32_t bit;
};
constexpr FlagBit kFlagBits[] = {{68, 0x2},  {69, 0x4},  {70, 0x8},   {71, 0x10},
                                 {73, 0x20}, {74, 0x80}, {72, 0x100}, {75, 0x200},
                                 {76, 0x400}, {136, 0x800}};
constexpr uint32_t kDefaultFlags = 0x2;

uint32_t flagBitOf(unsigned int id) {
    for (FlagBit const& f : kFlagBits)
        if (f.id == id) return f.bit;
    return 0;
}

struct NumberDefault {
    unsigned int id;
    uint32_t value;
};
constexpr NumberDefault kNumbers[] = {{77, 0},   {78, 0xFFFD}, {128, 0},  {81, 0},  {84, 0},
                                      {134, 30}, {85, 0},      {82, 20},  {109, 1}, {110, 2},
                                      {113, 0},  {115, 162},   {108, 3000}, {127, 0}};

NumberDefault const* numberDefault(unsigned int id) {
    for (NumberDefault const& n : kNumbers)
        if (n.id == id) return &n;
    return nullptr;
}

void checkSet(unsigned char set) {
    if (set > 1) throw QzException(QzErr::InvalidArgument);
}

bool sameEntry(unsigned int id, wchar_t const* a, wchar_t const* b) {
    bool const ignoreCase = id == 100 || id == 101;
    return (ignoreCase ? QzString::compareIgnoreCase(a, b) : QzString::compare(a, b)) == 0;
}

}  // namespace

QzPtr<CLIOptionData> qzCreateCLIOptionData(QzSession* session) {
    return CLIOptionData::create(session);
}

QzPtr<CLIOptionData> CLIOptionData::create(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<CLIOptionData>(new CLIOptionData(session));
}

CLIOptionData::CLIOptionData(QzSession* session)
    : common(CommonOptionData::create(Qz_OPTION_CLI, session,
                                      ProfileCertificates::create(session).get())),
      document(qzCreateXMLDocument(nullptr)) {
    reset();
    dirty = false;
}

CommonOptionData& CLIOptionData::requireCommon() const {
    if (!common) throw QzException(QzErr::MissingObject);
    return *common;
}

void* CLIOptionData::getInterface(unsigned int id) {
    if (void* own =
            qzAnswer<QzPart<QzCommonOptionData, QzIid::CLIOptionData, QzIid::CommonOptionData,
                            QzIid::CLIOptionData2>,
                     CLIOptionData, QzOptionStringList, QzCLIWarnData, QzPersistMemory>(this, id))
        return own;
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

namespace {

uint32_t* numberField(CLIOptionData& s, unsigned int id) {
    switch (id) {
    case 77: return &s.commentMask;
    case 78: return &s.displayMask;
    case 79: return &s.encodeType;
    case 128: return &s.fileWipe;
    case 81: return &s.more;
    case 84: return &s.sort;
    case 134: return &s.timeout;
    case 85: return &s.view;
    case 82: return &s.priority;
    case 109: return &s.logTargets;
    case 110: return &s.errorLogTargets;
    case 113: return &s.logFlags;
    case 115: return &s.snmpPort;
    case 108: return &s.ftp.timeout;
    case 127: return &s.mail.flags;
    default: return nullptr;
    }
}

}  // namespace

unsigned int CLIOptionData::getInt32(unsigned int id, uint32_t* value) {
    auto put = [value](uint32_t v) {
        if (value) *value = v;
    };
    if (uint32_t bit = flagBitOf(id)) {
        bool const on = flags & bit;
        put(on ? 1 : 0);
        if (bit & kDefaultFlags) return on ? 0x11u : 0u;
        return on ? QzOptionStatus::On : QzOptionStatus::Default;
    }
    if (id == 133) {
        bool const on = virusScan.flags & 0x2;
        put(on ? 1 : 0);
        return on ? QzOptionStatus::On : QzOptionStatus::Default;
    }
    if (id == 79) {
        put(encodeType);
        return (flags & 0x1 ? QzOptionStatus::On : 0u) |
               (encodeType == 11 ? QzOptionStatus::Default : 0u);
    }
    if (uint32_t* field = numberField(*this, id)) {
        put(*field);
        return *field == numberDefault(id)->value ? QzOptionStatus::Default : 0u;
    }
    if (!common) return QzOptionStatus::NotHandled;
    uint32_t v = 0;
    Status status = common->getInt32(id, &v);
    if (!(status & QzOptionStatus::NotHandled)) put(v);
    return status;
}

unsigned int CLIOptionData::setInt32(unsigned int id, uint32_t value) {
    if (uint32_t bit = flagBitOf(id)) {
        flags = value ? flags | bit : flags & ~bit;
    } else if (id == 133) {
        virusScan.flags = value ? virusScan.flags | 0x2 : virusScan.flags & ~0x2u;
    } else if (uint32_t* field = numberField(*this, id)) {
        *field = value;
    } else {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setInt32(id, value);
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    dirty = true;
    return 0;
}

unsigned int CLIOptionData::getInt64(unsigned int id, uint64_t* value) {
    return common ? common->getInt64(id, value) : QzOptionStatus::NotHandled;
}

unsigned int CLIOptionData::setInt64(unsigned int id, uint64_t value) {
    return common ? common->setInt64(id, value) : QzOptionStatus::NotHandled;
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

QzString* textField(CLIOptionData& s, unsigned int id) {
    switch (id) {
    case 80: return &s.header;
    case 142: return &s.owner;
    case 129: return &s.tempPath;
    case 111: return &s.logFile;
    case 112: return &s.errorLogFile;
    case 114: return &s.snmpServer;
    case 116: return &s.snmpCommunity;
    case 103: return &s.ftp.server;
    case 104: return &s.ftp.user;
    case 105: return &s.ftp.password;
    case 106: return &s.ftp.account;
    case 107: return &s.ftp.remotePath;
    case 120: return &s.mail.server;
    case 121: return &s.mail.user;
    case 122: return &s.mail.password;
    case 123: return &s.mail.from;
    case 124: return &s.mail.replyTo;
    case 125: return &s.mail.subject;
    case 126: return &s.mail.body;
    case 130: return &s.virusScan.program;
    case 131: return &s.virusScan.programArguments;
    case 132: return &s.virusScan.description;
    default: return nullptr;
    }
}

// Empties a text; the passwords are wiped first.
void emptyText(QzString& text, unsigned int id) {
    if ((id == 105 || id == 122) && !text.isEmpty())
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
    if (text) *text = empty ? nullptr : field->c_str();
    switch (id) {
    case 111:
    case 112:
    case 114: return empty ? QzOptionStatus::Default : QzOptionStatus::On;
    case 116: return empty ? 0u : QzOptionStatus::On;
    case 129:
    case 142: return 0;
    case 80: return flags & 0x40 ? QzOptionStatus::On : 0u;
    case 130:
        return (virusScan.flags & 0x1 ? QzOptionStatus::On : 0u) |
               (empty ? QzOptionStatus::Default : 0u);
    default: return empty ? QzOptionStatus::Default : 0u;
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
    emptyText(*field, id);
    if (text) *field = text;
    bool const given = text != nullptr;
    if (id == 111) logTargets = given ? logTargets | 0x8 : logTargets & ~0x8u;
    if (id == 112) errorLogTargets = given ? errorLogTargets | 0x8 : errorLogTargets & ~0x8u;
    if (id == 130 && !given) virusScan.flags &= ~0x1u;
    dirty = true;
    return 0;
}

// ---- status -------------------------------------------------------------------

unsigned int CLIOptionData::setStatus(unsigned int id, unsigned int status, unsigned int flagsIn) {
    bool const own = id >= 68 && id <= 142 && id != 83 && !(id >= 86 && id <= 102) &&
                     id != 135 && !(id >= 137 && id <= 141);
    if (!own) return common ? common->setStatus(id, status, flagsIn) : QzOptionStatus::NotHandled;

    uint32_t* markWord = nullptr;
    uint32_t markBit = 0;
    if (id == 79) markWord = &flags, markBit = 0x1;
    if (id == 80) markWord = &flags, markBit = 0x40;
    if (id == 130) markWord = &virusScan.flags, markBit = 0x1;
    if (markWord && (flagsIn & 1)) *markWord &= ~markBit;
    if (status & QzOptionStatus::Default) {
        if (uint32_t bit = flagBitOf(id)) {
            flags = (flags & ~bit) | (kDefaultFlags & bit);
        } else if (id == 133) {
            virusScan.flags &= ~0x2u;
        } else if (id == 79) {
            encodeType = 11;
        } else if (uint32_t* field = numberField(*this, id)) {
            *field = numberDefault(id)->value;
        } else if (QzString* text = textField(*this, id)) {
            emptyText(*text, id);
            if (id == 116) *text = kDefaultSnmpCommunity;
        } else if (std::vector<QzString>* list = listOf(id)) {
            if (id >= 117 && id <= 119) list->clear();
        }
        if (markWord) *markWord &= ~markBit;
    }
    if (markWord && (status & QzOptionStatus::On)) *markWord |= markBit;
    if ((status & (QzOptionStatus::On | QzOptionStatus::Default)) || (flagsIn & 1)) dirty = true;
    return 0;
}

// ---- string lists ---------------------------------------------------------------

std::vector<QzString>* CLIOptionData::listOf(unsigned int id) {
    switch (id) {
    case 83: return &recipients;
    case 188: return &recipientsPGP;
    case 102: return &verifySigners;
    case 191: return &verifySignersPGP;
    case 101: return &sponsorExtract;
    case 117: return &mail.to;
    case 118: return &mail.cc;
    case 119: return &mail.bcc;
    default: return nullptr;
    }
}

unsigned int CLIOptionData::getStringCount(unsigned int id, unsigned int* count) {
    unsigned int n = 0;
    Status status = 0;
    if (id == 100)
        n = sponsorAdd.isEmpty() ? 0 : 1;
    else if (std::vector<QzString>* list = listOf(id))
        n = static_cast<unsigned int>(list->size());
    else
        status = QzOptionStatus::NotHandled;
    if (count) *count = n;
    return status;
}

unsigned int CLIOptionData::getStringItem(unsigned int id, unsigned int index,
                                          wchar_t const** text) {
    wchar_t const* found = nullptr;
    if (id == 100) {
        if (index == 0 && !sponsorAdd.isEmpty()) found = sponsorAdd.c_str();
    } else if (std::vector<QzString>* list = listOf(id)) {
        if (index < list->size()) found = (*list)[index].c_str();
    }
    if (text) *text = found;
    return found ? 0u : QzOptionStatus::NotHandled;
}

unsigned int CLIOptionData::addStringItem(unsigned int id, wchar_t const* text) {
    if (!text) return QzOptionStatus::NotHandled;
    if (id == 100) {
        if (!sponsorAdd.isEmpty() && sameEntry(id, sponsorAdd.c_str(), text)) return 0;
        sponsorAdd = text;
        dirty = true;
        return 0;
    }
    std::vector<QzString>* list = listOf(id);
    if (!list) return QzOptionStatus::NotHandled;
    for (QzString const& entry : *list)
        if (sameEntry(id, entry.c_str(), text)) return 0;
    list->emplace_back(text);
    dirty = true;
    return 0;
}

unsigned int CLIOptionData::removeStringItem(unsigned int id, wchar_t const* text) {
    if (!text) return QzOptionStatus::NotHandled;
    if (id == 100) {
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
        break;
    }
    return 0;
}

unsigned int CLIOptionData::clearStringList(unsigned int id) {
    if (id == 100) {
        sponsorAdd.truncate(0);
    } else if (std::vector<QzString>* list = listOf(id)) {
        list->clear();
    } else {
        return QzOptionStatus::NotHandled;
    }
    dirty = true;
    return 0;
}

// ---- warning sets ---------------------------------------------------------------

bool CLIOptionData::getWarning(unsigned char set, unsigned int code) {
    checkSet(set);
    return code < 128 && (warnings[set][code / 8] & (1u << (code % 8)));
}

void CLIOptionData::setWarning(unsigned char set, unsigned int code, bool on) {
    checkSet(set);
    if (code >= 128) return;
    uint8_t& byte = warnings[set][code / 8];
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
        std::swprintf(part, 16, n ? L",%u" : L"%u", code);
        text.append(part, QzString::length(part));
        ++n;
    }
    return n;
}

void CLIOptionData::setWarningText(unsigned char set, wchar_t const* text) {
    checkSet(set);
    if (!text) return;
    uint64_t number = 0;
    bool on = true;
    auto apply = [&] {
        if (number != 0) setWarning(set, number > 0xFFFFFFFFu ? 128u : unsigned(number), on);
        number = 0;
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
    apply();
}

// ---- passed on ------------------------------------------------------------------

QzPtr<QzItemFilter> CLIOptionData::findFilter(wchar_t const* name, unsigned int kind) {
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
    if (!common.getCertificateSearch()) return;
    common.verifyCertificates();
}

// ---- defaults and options ---------------------------------------------------------

void CLIOptionData::reset() {
    commentMask = 0;
    displayMask = 0xFFFD;
    embedProcess = embedNoProcess = 0;
    encodeType = 11;
    fileWipe = 0;
    flags = kDefaultFlags;
    header.truncate(0);
    more = 0;
    owner.truncate(0);
    recipients.clear();
    recipientsPGP.clear();
    sort = 0;
    tempPath.truncate(0);
    timeout = 30;
    verifySigners.clear();
    verifySignersPGP.clear();
    view = 0;
    listChar = L'@';
    optionChar = L'-';
    priority = 20;
    sponsorAdd.truncate(0);
    sponsorExtract.clear();
    logTargets = 1;
    errorLogTargets = 2;
    logFile.truncate(0);
    errorLogFile.truncate(0);
    logFlags = 0;
    snmpServer.truncate(0);
    snmpPort = 162;
    snmpCommunity = kDefaultSnmpCommunity;
    clearWarnings(0);
    clearWarnings(1);
    if (common) common->reset();
    ftp.reset();
    mail.reset();
    virusScan.reset();
}

void CLIOptionData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                unsigned int callFlags) {
    if (common) {
        common->setSessionFlags();
        common->initOptions(archive, item, callFlags);
    }
    if (archive) {
        archive->setFileWipe(static_cast<Qz_FILE_WIPE>(fileWipe));
        archive->setTempPath(tempPath.isEmpty() ? nullptr : tempPath.c_str());
    }
    if (item) {
        unsigned int optionFlags = item->getOptionFlags() & ~0x200u;
        if (flags & 0x800) optionFlags |= 0x200;
        item->setOptionFlags(static_cast<unsigned short>(optionFlags));
    }
}

wchar_t CLIOptionData::getChar(unsigned int which) const noexcept {
    return which == 0 ? listChar : which == 1 ? optionChar : L'\0';
}

void CLIOptionData::setChar(unsigned int which, wchar_t c) noexcept {
    if (which == 0) listChar = c;
    if (which == 1) optionChar = c;
    dirty = true;
}

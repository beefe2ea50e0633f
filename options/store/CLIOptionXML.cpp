// The "velborc" element and its siblings, and the option file: read whole,
// written to a temporary of mode 0600 beside it and put in its place
// (qzWriteOptionText).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "options/store/CLIOptionData.h"
#include "options/xml/OptionTextFile.h"
#include "options/xml/XMLRecordFields.h"
#include "options/xml/XelXML.h"

namespace {

// Moves the settings between the store's fields, an XML tree and the option file. saveXML and
// loadXML do the mapping, and the in-memory and file routines put a document around them. loadFile
// reads, checks and parses the text into a local document first, and only then lets loadXML reset
// and refill the store. A path it refuses is kept in unreadable, which saveFile looks at before
// writing, so the refusal holds for that path until the next loadFile. Secrets are dropped after
// loading when the file is not private to the user.
_NAME_CODE const g_fileWipeNames[] = {
    {"none", 0}, {"random", 1}, {"dod5220", 3}, {"nsa", 2}, {nullptr, 0}};
// A leading hyphen adds 0x8000 to the code: size is 0x0003 and -size 0x8003, name 0x3001 and -name
// 0xB001. Only none has no such twin.
_NAME_CODE const g_sortNames[] = {
    {"compress", 0x0005}, {"-compress", 0x8005}, {"crc", 0x0008},       {"-crc", 0x8008},
    {"date", 0x0004},     {"-date", 0x8004},     {"extension", 0x2002}, {"-extension", 0xA002},
    {"name", 0x3001},     {"-name", 0xB001},     {"natural", 0x000A},   {"-natural", 0x800A},
    {"none", 0x0000},     {"ratio", 0x0006},     {"-ratio", 0x8006},    {"size", 0x0003},
    {"-size", 0x8003},    {"comment", 0x2009},   {"-comment", 0xA009},  {nullptr, 0}};
_NAME_CODE const g_viewNames[] = {{"normal", 0}, {"brief", 1}, {"detail", 2}, {nullptr, 0}};

struct ListChild {
    char const* name;
    unsigned int id;
};
// Each list entry is a child element of its own under the name given here. Saving and loading both
// run through this table, so a list added here is covered by both once the string-list methods
// know its id.
constexpr ListChild kLists[] = {
    {"recipient", QzOd::Recipients},        {"recipient_pgp", QzOd::RecipientsPGP},
    {"sponsor_add", QzOd::SponsorAdd},      {"sponsor_extract", QzOd::SponsorExtract},
    {"verify_signer", QzOd::VerifySigners}, {"verify_signer_pgp", QzOd::VerifySignersPGP}};

void writeChar(QzXMLElement* e, char const* name, wchar_t c) {
    char const text[2] = {static_cast<char>(c & 0xFF), '\0'};
    e->addAttribute(name, text);
}

void readChar(QzXMLElement* e, char const* name, wchar_t& c) {
    char const* v = e->getAttributeValue(name);
    // A missing or empty attribute leaves c alone. The step through unsigned char keeps bytes from
    // 0x80 up positive; 0xE9 would turn negative where char is signed.
    if (v && *v) c = static_cast<wchar_t>(static_cast<unsigned char>(*v));
}

}  // namespace

// ---- the element --------------------------------------------------------------

void CLIOptionData::saveXML(QzXMLElement* element, bool document, unsigned int saveFlags) {
    qzRequireElement(element);
    QzPtr<QzXMLElement> parent(element);
    if (document) {
        parent = element->addElement("velbor", true);
        parent->addAttribute("version", "8.1");
    }
    QzPtr<QzXMLElement> own = parent->addElement("velborc", true);
    QzXMLElement* e = own.get();
    qzWriteNameAttribute(e, "file_wipe", g_fileWipeNames, fileWipe);
    if (!(saveFlags & QzOptionSave::NoSecrets)) {
        e->addAttributeUINT32("comment_mask", commentMask, 16);
        e->addAttributeUINT32("display_mask", displayMask, 16);
        e->addAttributeUINT32("embed_process", embedProcess, 16);
        e->addAttributeUINT32("embed_no_process", embedNoProcess, 16);
        e->addAttributeUINT32("encode_type", encodeType, 16);
        e->addAttributeUINT32("flags", flags, 16);
        qzWriteTextAttribute(e, "header", header.c_str());
        e->addAttributeUINT32("more", more, 10);
        qzWriteTextAttribute(e, "owner", owner.c_str());
        e->addAttributeUINT32("priority", priority, 10);
        qzWriteNameAttribute(e, "sort", g_sortNames, sort);
        qzWriteTextAttribute(e, "temp_path", tempPath.c_str());
        e->addAttributeUINT32("timeout", timeout, 10);
        qzWriteNameAttribute(e, "view", g_viewNames, view);
        writeChar(e, "listchar", listChar);
        writeChar(e, "optionchar", optionChar);
        e->addAttributeUINT32("log_targets", logTargets, 10);
        // Removed, not written empty, because loadXML switches target bit 0x8 on when it reads
        // this attribute, and a document in use since an earlier save may still hold the old name.
        if (logFile.isEmpty())
            e->removeAttribute("log_file");
        else
            qzWriteTextAttribute(e, "log_file", logFile.c_str());
        e->addAttributeUINT32("error_log_targets", errorLogTargets, 10);
        if (errorLogFile.isEmpty())
            e->removeAttribute("error_log_file");
        else
            qzWriteTextAttribute(e, "error_log_file", errorLogFile.c_str());
        e->addAttributeUINT32("log_flags", logFlags, 16);
        qzWriteTextAttribute(e, "log_snmp_server", snmpServer.c_str());
        e->addAttributeUINT32("log_snmp_port", snmpPort, 10);
        qzWriteTextAttribute(e, "log_snmp_community", snmpCommunity.c_str());
        QzString warningText;
        getWarningText(0, warningText);
        qzWriteTextAttribute(e, "warn_error", warningText.c_str());
        getWarningText(1, warningText);
        qzWriteTextAttribute(e, "warn_prompt", warningText.c_str());

        for (ListChild const& list : kLists) {
            // The document may hold entries of an earlier load or save, and new ones are appended,
            // so the old ones go first or the list would grow with each save.
            e->removeElement(list.name);
            unsigned int count = 0;
            getStringCount(list.id, &count);
            for (unsigned int i = 0; i < count; ++i) {
                wchar_t const* entry = nullptr;
                getStringItem(list.id, i, &entry);
                QzBuffer utf8;
                qzEncodeUTF8(utf8, entry);
                e->addElement(list.name, false)
                    ->setText(reinterpret_cast<char const*>(utf8.getData()));
            }
        }
    }
    QzPtr<QzXMLElement> commonElement = parent->addElement("common", true);
    if (common) common->saveXML(commonElement.get(), saveFlags);
    ftp.saveXML(parent->addElement("ftp_connect", true).get(), saveFlags);
    mail.saveXML(parent->addElement("mail_connect", true).get(), saveFlags);
    virusScan.saveXML(parent->addElement("virus_scan", true).get(), saveFlags);
}

bool CLIOptionData::loadXML(QzXMLElement* element, bool document, unsigned int) {
    qzRequireElement(element);
    // Comes before the search for velbor, so a document without it returns false with the store
    // already reset; loadFile looks for velbor beforehand to spare the settings. The reading below
    // counts on the reset too, since a missing element or an unknown name leaves its field alone.
    reset();
    loadWarnings.clear();
    QzPtr<QzXMLElement> parent(element);
    if (document) {
        parent = element->findElement("velbor");
        if (!parent) return false;
    }
    if (QzPtr<QzXMLElement> own = parent->findElement("velborc")) {
        QzXMLElement* e = own.get();
        unsigned int code = 0;
        // code reaches the field only when the attribute is read as a name of the table: dod5220
        // gives 3, while a failed read leaves fileWipe as it is.
        if (qzReadNameAttribute(e, "file_wipe", g_fileWipeNames, code)) fileWipe = code;
        commentMask = e->getAttributeUINT32("comment_mask", 0);
        displayMask = e->getAttributeUINT32("display_mask", 0xFFFD);
        embedProcess = e->getAttributeUINT32("embed_process", 0);
        embedNoProcess = e->getAttributeUINT32("embed_no_process", 0);
        encodeType = e->getAttributeUINT32("encode_type", 11);
        flags = e->getAttributeUINT32("flags", 0);
        qzReadTextAttribute(e, "header", header);
        more = e->getAttributeUINT32("more", 0);
        qzReadTextAttribute(e, "owner", owner);
        priority = e->getAttributeUINT32("priority", 20);
        if (qzReadNameAttribute(e, "sort", g_sortNames, code)) sort = code;
        qzReadTextAttribute(e, "temp_path", tempPath);
        timeout = e->getAttributeUINT32("timeout", 30);
        if (qzReadNameAttribute(e, "view", g_viewNames, code)) view = code;
        readChar(e, "listchar", listChar);
        readChar(e, "optionchar", optionChar);
        // Bit 0x8 follows from log_file alone, whatever the number says: log_targets 9 without
        // log_file becomes 1, and 1 with log_file becomes 9. The error log below works the same
        // way.
        logTargets = e->getAttributeUINT32("log_targets", 1) & ~0x8u;
        if (qzReadTextAttribute(e, "log_file", logFile)) logTargets |= 0x8;
        errorLogTargets = e->getAttributeUINT32("error_log_targets", 2) & ~0x8u;
        if (qzReadTextAttribute(e, "error_log_file", errorLogFile)) errorLogTargets |= 0x8;
        logFlags = e->getAttributeUINT32("log_flags", 0);
        qzReadTextAttribute(e, "log_snmp_server", snmpServer);
        snmpPort = e->getAttributeUINT32("log_snmp_port", 162);
        qzReadTextAttribute(e, "log_snmp_community", snmpCommunity);
        if (snmpCommunity.isEmpty()) snmpCommunity = kDefaultSnmpCommunity;
        QzString warningText;
        if (qzReadTextAttribute(e, "warn_error", warningText))
            setWarningText(0, warningText.c_str());
        if (qzReadTextAttribute(e, "warn_prompt", warningText))
            setWarningText(1, warningText.c_str());
        checkLoadedRanges();

        for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
            QzPtr<QzXMLElement> child = e->getElement(i);
            char const* name = child->getName();
            QzString entry;
            if (!name || !qzReadElementText(child.get(), entry)) continue;
            for (ListChild const& list : kLists)
                if (std::strcmp(name, list.name) == 0) addStringItem(list.id, entry.c_str());
        }
    }
    if (common)
        if (QzPtr<QzXMLElement> child = parent->findElement("common")) {
            common->loadXML(child.get(), 0);
            loadWarnings.insert(loadWarnings.end(), common->loadWarnings.begin(),
                                common->loadWarnings.end());
        }
    if (QzPtr<QzXMLElement> child = parent->findElement("ftp_connect")) ftp.loadXML(child.get(), 0);
    if (QzPtr<QzXMLElement> child = parent->findElement("mail_connect"))
        mail.loadXML(child.get(), 0);
    if (QzPtr<QzXMLElement> child = parent->findElement("virus_scan"))
        virusScan.loadXML(child.get(), 0);
    // Set last, so the store counts as unchanged whatever the setters above did to the mark.
    // isDirty also asks the common store, which keeps its own mark.
    dirty = false;
    return true;
}

// The fields are unsigned, so an upper bound is enough, and they are corrected in place through
// the pointer. A log_snmp_port of 65535 stays, while 70000 becomes 162 with a warning. The log
// targets must already carry bit 0x8 here: 0x20 with a log_file arrives as 0x28, exceeds 0x1F and
// falls back to 1, which drops the file target too.
void CLIOptionData::checkLoadedRanges() {
    // Values the program's options can never give: reported, default kept.
    struct Range {
        uint32_t* field;
        uint32_t high;
        uint32_t byDefault;
        char const* name;
    } const ranges[] = {
        {&view, 2, 0, "view"},
        {&logTargets, 0x1F, 1, "log_targets"},
        {&errorLogTargets, 0x1F, 2, "error_log_targets"},
        {&snmpPort, 0xFFFF, 162, "log_snmp_port"},
        {&logFlags, 0x3, 0, "log_flags"},
    };
    for (Range const& r : ranges) {
        if (*r.field <= r.high) continue;
        QzString warning;
        warning.append(r.name, QZ_COUNT_ALL, 0);
        warning.append(L": the value is out of range; the default is used", QZ_COUNT_ALL);
        loadWarnings.push_back(warning);
        *r.field = r.byDefault;
    }
}

// ---- in memory ----------------------------------------------------------------

unsigned int CLIOptionData::sizeMax(unsigned int saveFlags) const {
    // Measuring needs the document brought up to date, so this const method rewrites the held
    // document, though not the settings. With no document held the answer is 0.
    auto* self = const_cast<CLIOptionData*>(this);
    if (!self->document) return 0;
    if (saveFlags & QzOptionSave::NewDocument) self->document->clear();
    self->saveXML(self->document.get(), true, saveFlags);
    // The null buffer of size 0 asks for the length only. save builds the tree again, so the
    // figure holds only while settings and flags stay the same.
    return self->document->save(nullptr, 0, 1);
}

unsigned int CLIOptionData::save(void* buffer, unsigned int size, unsigned int saveFlags) const {
    auto* self = const_cast<CLIOptionData*>(this);
    if (!self->document) return 0;
    if (saveFlags & QzOptionSave::NewDocument) self->document->clear();
    self->saveXML(self->document.get(), true, saveFlags);
    return self->document->save(buffer, size, 1);
}

unsigned int CLIOptionData::load(void const* data, unsigned int size, unsigned int loadFlags) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    // The text must end within the block: a NUL is added to a copy.
    std::string text(static_cast<char const*>(data), size);
    document = qzCreateXMLDocument(text.c_str());
    return loadXML(document.get(), true, loadFlags) ? size : 0;
}

// ---- the option file ------------------------------------------------------------

unsigned int CLIOptionData::load(wchar_t const* path, unsigned int loadFlags) {
    // Checked outside the try, so this error reaches the caller, whereas anything loadFile throws
    // becomes 5. A missing or empty file gives 5 too, with loadError left empty.
    if (!path) throw QzException(QzErr::InvalidArgument);
    try {
        return loadFile(path, loadFlags) ? 0 : 5;
    } catch (...) {
        return 5;
    }
}

unsigned int CLIOptionData::save(wchar_t const* path, unsigned int saveFlags) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    try {
        return saveFile(path, saveFlags) ? 0 : 5;
    } catch (...) {
        return 5;
    }
}

void CLIOptionData::tellLoadFailure(QzString const& cause) {
    loadCause = cause;
    loadError = L"The option file ";
    loadError.append(cause.c_str());
}

// Returning false lets loadFile refuse in one statement. cause must start with its verb, since it
// is joined to "The option file ".
bool CLIOptionData::refuseFile(wchar_t const* path, QzString const& cause) {
    unreadable = path;
    tellLoadFailure(cause);
    return false;
}

bool CLIOptionData::loadFile(wchar_t const* path, unsigned int loadFlags) {
    loadError.truncate(0);
    loadCause.truncate(0);
    unreadable.truncate(0);
    ignoredPassphrase = false;
    std::string const name = g_pFileSystem ? qzfs::narrow(path) : std::string();
    if (name.empty()) return false;
    QzFileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // A file that does not exist yet is no refusal: the path stays unmarked, so saveFile can
        // create it.
        if (errno == ENOENT) return false;
        QzString cause(L"cannot be opened: ");
        cause.append(std::strerror(errno), QZ_COUNT_ALL, 0);
        return refuseFile(path, cause);
    }
    struct stat st;
    // Asked of the open descriptor, not the path, so type, size, owner and mode belong to the very
    // file that is read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuseFile(path, L"is not a regular file");
    // An empty file holds nothing to lose, so it is not refused and may be saved over.
    if (st.st_size == 0) return false;
    if (st.st_size > 0x3FFFFFFE) return refuseFile(path, L"is too large to be read");
    std::string text;
    // Part of a file must not pass as the whole, since the next save would write back only that
    // part.
    if (!qzReadOptionText(fd.get(), static_cast<size_t>(st.st_size), text))
        return refuseFile(path, L"cannot be read whole");
    // A NUL ends the parser's text: a binary or UTF-16 file would be read
    // as far as its first one.
    if (text.find('\0') != std::string::npos)
        return refuseFile(path,
                          L"is not a valid XML document: it holds NUL bytes (binary or UTF-16 "
                          L"text; it must be UTF-8)");
    XelParseResult parsed;
    QzPtr<QzXMLElement> parsedDocument = qzCreateXMLDocument(text.c_str(), &parsed);
    char message[160];
    if (!parsedDocument) {
        // The settings stay as they were, and the file is not overwritten
        // by the next save.
        std::snprintf(message, sizeof message,
                      "is not a valid XML document: %s at line %u, column %u",
                      XelGetError(parsed.error), parsed.line, parsed.column);
        return refuseFile(path, QzString(message, QZ_COUNT_ALL, 0));
    }
    // Another program's file, or one cut short: kept as it is, and the
    // next save does not add the settings to it.
    if (!parsedDocument->findElement("velbor"))
        return refuseFile(path, L"holds no velbor settings element");
    // The parser can return a document although the text ended early, so this is tested apart. A
    // text that stops inside velborc leaves that element and velbor open, which makes 2.
    if (parsed.openElements) {
        // Cut short: the settings after the cut would be lost by a save.
        std::snprintf(message, sizeof message,
                      "is not a valid XML document: it ends at line %u, column %u with %u "
                      "element(s) not closed",
                      parsed.line, parsed.column, parsed.openElements);
        return refuseFile(path, QzString(message, QZ_COUNT_ALL, 0));
    }
    unreadable.truncate(0);
    document = parsedDocument;
    bool const loaded = loadXML(document.get(), true, loadFlags);
    // 077 covers the group and other bits: mode 0600 leaves 0, while 0640 leaves 040 and the file
    // is not private.
    bool const privateFile = st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (loaded && !privateFile) {
        // Must follow loadXML, which fills the secrets in and clears loadWarnings; the other
        // settings stay loaded.
        forgetSecrets();
        loadWarnings.emplace_back(
            L"The option file can be read by others or belongs to another user: the passwords "
            L"and passphrases stored in it are ignored");
    }
    return loaded;
}

void CLIOptionData::forgetSecrets() {
    ftp.password = L"";
    ftp.account = L"";
    mail.password = L"";
    if (common) {
        // Noted before the next line clears the passphrase. Only this profile counts for
        // passphraseIgnored; encryptProfilePGP is cleared without a note.
        ignoredPassphrase = common->encryptProfile.hasPassphrase();
        common->encryptProfile.setPassphrase(nullptr, 0);
        common->encryptProfile.setKeyPassphrase(nullptr, 0);
        common->encryptProfilePGP.setPassphrase(nullptr, 0);
        common->encryptProfilePGP.setKeyPassphrase(nullptr, 0);
        CertConfigData* certificates = common->certConfig.get();
        for (unsigned int i = 0, n = certificates ? certificates->getStoreCount() : 0; i < n; ++i) {
            QzPtr<QzCertStoreData> store = certificates->getStore(i);
            auto* directory = qzQuery<QzLdapConnectData>(*store);
            if (!directory) continue;
            QzString user;
            SimpleSecureString password;
            // The login is read first so that the user name can be set again, this time with a
            // null password.
            directory->getLogin(user, password);
            directory->setLogin(user.c_str(), nullptr);
        }
    }
}

bool CLIOptionData::saveFile(wchar_t const* path, unsigned int saveFlags) {
    if (!path || !*path || !g_pFileSystem) return false;
    // The refused file may hold settings that never reached the store, and writing would destroy
    // them. Other paths can still be saved to.
    if (!unreadable.isEmpty() && QzString::compare(unreadable.c_str(), path) == 0) {
        tellLoadFailure(L"was not read and is kept as it is; it is not overwritten");
        return false;
    }
    QzPtr<QzXMLElement> target;
    // A new document serves this save only; the held one is neither changed nor replaced.
    if (saveFlags & QzOptionSave::NewDocument) {
        target = qzCreateXMLDocument(nullptr);
    } else {
        if (!document) document = qzCreateXMLDocument(nullptr);
        target = document;
    }
    saveXML(target.get(), true, saveFlags);
    std::string text;
    // The text is rendered in full before the file is touched. On failure both marks below stay as
    // they were, so unsaved changes are still reported by isDirty.
    if (!qzRenderOptionText(target.get(), text) || !qzWriteOptionText(path, text)) return false;
    dirty = false;
    if (common) common->setModified(false);
    return true;
}

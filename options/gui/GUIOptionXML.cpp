// The windowed program's option document: "velbor" with "velborw" and its
// siblings, read into and written from the option set, in a file, in memory
// and inside a policy. Saving writes into the kept document, so whatever
// this class does not own survives a load and a save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "options/gui/GUIOptionData.h"
#include "options/xml/OptionTextFile.h"
#include "options/xml/XMLRecordFields.h"

namespace {

// The row with a null name ends the table; readName stops there. saveXML writes from the same
// rows, so a changed name also changes how existing files are read back.
_NAME_CODE const kFileWipeNames[] = {
    {"none", 0}, {"random", 1}, {"nsa", 2}, {"dod5220", 3}, {nullptr, 0}};
_NAME_CODE const kTempDeleteNames[] = {
    {"prompt", 0}, {"require", 1}, {"noprompt", 2}, {nullptr, 0}};

// The largest option file read (far above any real one).
constexpr off_t kMaxFileSize = 0x3FFFFFFE;

struct FolderAttributes {
    Qz_PATH_TYPE type;
    char const* mode;
    char const* path;
};
// Both loadXML and saveXML walk these rows, so a folder added here is read and written alike. The
// type is the index into folders, which leaves the order of the rows free.
constexpr FolderAttributes kFolders[] = {
    {Qz_PATH_ADD, "add_path_mode", "add_path"},
    {Qz_PATH_OPEN, "open_path_mode", "open_path"},
    {Qz_PATH_EXTRACT, "extract_path_mode", "extract_path"},
    {Qz_PATH_SAVE, "save_path_mode", "save_path"},
    {Qz_PATH_SECURE_SAVE, "save_secure_path_mode", "save_secure_path"},
};

// An empty text is written as the attribute without value.
void writeText(QzXMLElement* e, char const* name, QzString const& text) {
    if (text.isEmpty())
        e->addAttribute(name, nullptr);
    else
        qzWriteTextAttribute(e, name, text.c_str());
}

// A value replaces the text; no attribute or one without value leaves it.
void readText(QzXMLElement* e, char const* name, QzString& text) {
    QzString value;
    if (qzReadTextAttribute(e, name, value)) text = value;
}

// Names compared without regard to case.
void readName(QzXMLElement* e, char const* name, _NAME_CODE const* table, uint32_t& field) {
    // A missing attribute or a name not in the table leaves field as it was, so the caller's
    // preset value stands. With kFileWipeNames, "DoD5220" gives 3 and "other" changes nothing.
    char const* text = e->getAttributeValue(name);
    if (!text) return;
    for (_NAME_CODE const* row = table; row->name; ++row)
        if (strcasecmp(row->name, text) == 0) {
            field = row->code;
            return;
        }
}

// Keeps the kind bits and the AnyKind bit in step. One kind bit is enough to turn AnyKind on,
// while AnyKind alone turns on all of Kinds. Flags with neither stay as they are.
void fixOfficeFlags(uint32_t& flags) {
    if (flags & QzOfficeFlag::Kinds)
        flags |= QzOfficeFlag::AnyKind;
    else if (flags & QzOfficeFlag::AnyKind)
        flags |= QzOfficeFlag::Kinds;
}

}  // namespace

// With isDocument the settings are looked up below "velbor", otherwise directly below element.
// Sections that are absent are skipped and keep the values reset() gave them.
bool GUIOptionData::loadXML(QzXMLElement* element, bool isDocument, unsigned int) {
    qzRequireElement(element);
    // The reset must come first, because the readers below only overwrite what they find;
    // otherwise values of an earlier load would remain.
    reset();
    QzPtr<QzXMLElement> parent(element);
    if (isDocument) {
        parent = element->findElement("velbor");
        // The fields have already been reset here, and setClean() is not reached.
        if (!parent) return false;
    }
    if (QzPtr<QzXMLElement> own = parent->findElement("velborw")) {
        QzXMLElement* e = own.get();
        readName(e, "file_wipe", kFileWipeNames, fileWipe);
        qzReadUINT32Field(e, "flags", flags);
        mru = static_cast<uint16_t>(e->getAttributeUINT32("mru", 10));
        showLog = static_cast<uint16_t>(e->getAttributeUINT32("showlog", 0));
        // readName needs a 32-bit field and tempDelete is narrower, so the value passes through a
        // local that starts with the current setting and keeps it for an unknown name.
        uint32_t deletion = tempDelete;
        readName(e, "temp_delete", kTempDeleteNames, deletion);
        tempDelete = static_cast<uint16_t>(deletion);
        readText(e, "cert_expire_threshold", certExpireThreshold);
        readText(e, "temp_path", tempPath);
        for (FolderAttributes const& f : kFolders) {
            qzReadUINT32Field(e, f.mode, folders[f.type].mode);
            readText(e, f.path, folders[f.type].path);
        }
    }
    // Without a common object this section is skipped quietly, whereas "mail_attach" and "view"
    // throw when their element is present but their object is not.
    if (QzPtr<QzXMLElement> child = parent->findElement("common"); child && common)
        common->loadXML(child.get(), 0);
    if (QzPtr<QzXMLElement> child = parent->findElement("mail_attach")) {
        if (!mailAttach) throw QzException(QzErr::MissingObject);
        mailAttach->loadXML(child.get(), 0);
    }
    if (QzPtr<QzXMLElement> child = parent->findElement("office")) {
        qzReadUINT32Field(child.get(), "flags", officeFlags);
        readText(child.get(), "open_filter", officeFilter);
    }
    // Runs even without an "office" element, so the flags left by reset() are brought in step too.
    fixOfficeFlags(officeFlags);
    if (QzPtr<QzXMLElement> child = parent->findElement("view")) {
        if (!view) throw QzException(QzErr::MissingObject);
        view->loadXML(child.get(), 0);
    }
    if (QzPtr<QzXMLElement> child = parent->findElement("virus_scan"))
        virusScan.loadXML(child.get(), 0);
    // Reached only when every section present was read; a throw from one of them leaves the
    // earlier fields loaded but the object not marked clean.
    setClean();
    return true;
}

void GUIOptionData::saveXML(QzXMLElement* element, bool isDocument, unsigned int saveFlags) {
    qzRequireElement(element);
    QzPtr<QzXMLElement> parent(element);
    if (isDocument) {
        if (QzPtr<QzXMLElement> root = element->addElement("velbor", true)) {
            root->addAttribute("version", "7.0");
            parent = root;
        }
    }
    QzPtr<QzXMLElement> own = parent->addElement("velborw", true);
    QzXMLElement* e = own.get();
    qzWriteNameAttribute(e, "file_wipe", kFileWipeNames, fileWipe);
    e->addAttributeUINT32("flags", flags, 16);
    e->addAttributeUINT32("mru", mru, 10);
    e->addAttributeUINT32("showlog", showLog, 10);
    qzWriteNameAttribute(e, "temp_delete", kTempDeleteNames, tempDelete);
    writeText(e, "cert_expire_threshold", certExpireThreshold);
    writeText(e, "temp_path", tempPath);
    for (FolderAttributes const& f : kFolders) {
        e->addAttributeUINT32(f.mode, folders[f.type].mode, 10);
        writeText(e, f.path, folders[f.type].path);
    }
    // The element is added even when there is no common object to fill it.
    QzPtr<QzXMLElement> commonElement = parent->addElement("common", true);
    if (common) common->saveXML(commonElement.get(), saveFlags);
    // By now "velborw" and "common" are already in the tree, and a throw leaves them there. The
    // file on disk is untouched, since saveFile renders only after saveXML returns.
    if (!mailAttach || !view) throw QzException(QzErr::MissingObject);
    mailAttach->saveXML(parent->addElement("mail_attach", true).get(), saveFlags);
    QzPtr<QzXMLElement> office = parent->addElement("office", true);
    office->addAttributeUINT32("flags", officeFlags, 10);
    writeText(office.get(), "open_filter", officeFilter);
    view->saveXML(parent->addElement("view", true).get(), saveFlags);
    virusScan.saveXML(parent->addElement("virus_scan", true).get(), saveFlags);
}

// ---- the option file ------------------------------------------------------------

unsigned int GUIOptionData::load(wchar_t const* path, unsigned int loadFlags) {
    // Thrown outside the try, so a null path reaches the caller as an exception, while an empty
    // path throws inside loadFile and comes back as 109.
    if (!path) throw QzException(QzErr::InvalidArgument);
    try {
        // Zero means success here, 5 a file that was refused or could not be read, and 109 an
        // exception.
        return loadFile(path, loadFlags) ? 0 : 5;
    } catch (...) {
        return 109;
    }
}

unsigned int GUIOptionData::save(wchar_t const* path, unsigned int saveFlags) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    try {
        // The result runs opposite to load: 1 is success, and 0 covers both a failed write and an
        // exception.
        return saveFile(path, saveFlags) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

bool GUIOptionData::loadFile(wchar_t const* path, unsigned int loadFlags) {
    if (!*path) throw QzException(QzErr::InvalidArgument);
    std::string const name = qzfs::narrow(path);
    QzFileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    struct stat st;
    // Checked on the open descriptor rather than the path, so the type and size belong to the very
    // file that is read. Directories and devices are refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Up to this point and through the read, a failure leaves both the kept document and the
    // settings as they were.
    if (st.st_size == 0 || st.st_size > kMaxFileSize) return false;
    std::string text;
    if (!qzReadOptionText(fd.get(), static_cast<size_t>(st.st_size), text)) return false;
    document = qzCreateXMLDocument(text.c_str());
    if (!document) {
        // The previous document is already gone, so an empty one takes its place and a later save
        // has something to write into. The settings keep their values, as loadXML was not called.
        document = qzCreateXMLDocument(nullptr);
        return false;
    }
    return loadXML(document.get(), true, loadFlags);
}

bool GUIOptionData::saveFile(wchar_t const* path, unsigned int saveFlags) {
    if (!*path) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzXMLElement> target;
    if (saveFlags & QzOptionSave::NewDocument) {
        // The settings go into a separate document, and the kept one stays unchanged for later
        // saves.
        target = qzCreateXMLDocument(nullptr);
    } else {
        if (!document) document = qzCreateXMLDocument(nullptr);
        target = document;
    }
    saveXML(target.get(), true, saveFlags);
    std::string text;
    if (!qzRenderOptionText(target.get(), text) || !qzWriteOptionText(path, text)) return false;
    // Cleared only after the text has been written, so a failed save still counts as unsaved
    // changes.
    dirty = false;
    if (common) common->setModified(false);
    return true;
}

// ---- in memory ----------------------------------------------------------------

unsigned int GUIOptionData::sizeMax(unsigned int saveFlags) const {
    // Runs the real save without a buffer, which means that asking for the size also writes the
    // current settings into the kept document.
    return save(nullptr, 0, saveFlags);
}

unsigned int GUIOptionData::save(void* buffer, unsigned int size, unsigned int saveFlags) const {
    auto* self = const_cast<GUIOptionData*>(this);
    // Unlike saveFile, this does not create a document: before one exists the result is 0.
    if (!self->document) return 0;
    // Here the kept document itself is emptied, so elements this class does not own are dropped
    // from it for good.
    if (saveFlags & QzOptionSave::NewDocument) self->document->clear();
    self->saveXML(self->document.get(), true, saveFlags);
    return self->document->save(buffer, size, 1);
}

unsigned int GUIOptionData::load(void const* data, unsigned int size, unsigned int loadFlags) {
    // Unlike the load from a path, this overload lets its exceptions through and returns the size
    // on success, or 0 when the text has no "velbor" element.
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    // Only the block is read: the text ends at its first NUL or at its end.
    std::string text(static_cast<char const*>(data), size);
    document = qzCreateXMLDocument(text.c_str());
    if (!document) {
        document = qzCreateXMLDocument(nullptr);
        throw QzException(QzErr::InvalidArgument);
    }
    return loadXML(document.get(), true, loadFlags) ? size : 0;
}

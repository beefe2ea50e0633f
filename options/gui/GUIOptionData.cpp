// The windowed program's option set: typed access by option-data id with
// status and the lock status of the policy in force, reset, the options of
// an operation, and the members passed on to the common option data.
#include "options/gui/GUIOptionData.h"

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzException.h"

namespace {

using Status = unsigned int;

constexpr uint32_t kDefaultFlags = 0x2101;
constexpr uint32_t kDefaultMailFlags = 0xE084F;
constexpr uint32_t kDefaultOfficeFlags = 235;
constexpr uint16_t kDefaultMru = 10;
constexpr wchar_t const* kDefaultThresholds = L"15,7,1";
constexpr wchar_t const* kDefaultOfficeFilter =
    L"*.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv";
constexpr wchar_t const* kDefaultSkip = L"*.zip;*.gif;*.jpeg;*.jpg;*.png";
constexpr wchar_t const* kDefaultAttachName = L"Marlix Attachments";
constexpr wchar_t const* kDefaultExtension = L"zip";

// A switch of a flag word; a reversed switch reads 1 while its bit is clear.
struct Switch {
    unsigned int id;
    uint32_t bit;
    bool reversed;
};

constexpr Switch kFlagSwitches[] = {
    {QzOd::WindowBit0, 0x1, false},
    {QzOd::WindowBit8, 0x100, false},
    {QzOd::WindowBit9, 0x200, false},
    {QzOd::WindowBit10, 0x400, false},
    {QzOd::WindowBit11, 0x800, false},
    {QzOd::WindowBit12, 0x1000, false},
    {QzOd::WindowBit13, 0x2000, false},
    {QzOd::WindowBit14, 0x4000, false},
    {QzOd::WindowBit15, 0x8000, false},
    {QzOd::WindowBit16, 0x10000, false},
    {QzOd::WindowBit17, 0x20000, false},
    {QzOd::WindowBit2, 0x4, true},
    {QzOd::WindowBit18, 0x40000, true},
    {QzOd::WindowBit3, 0x8, true},
    {QzOd::WindowBit4, QzWindowFlag::ReopenExclusive, false},
    {QzOd::WindowBit24, 0x1000000, false},
};

constexpr Switch kMailSwitches[] = {
    {QzOd::AttachBit3, 0x8, false},
    {QzOd::AttachBit0, 0x1, false},
    {QzOd::AttachBit9, 0x200, true},
    {QzOd::AttachEncrypt, QzAttachFlag::Encrypt, false},
    {QzOd::AttachBit8, 0x100, false},
    {QzOd::AttachBit12, 0x1000, false},
    {QzOd::AttachBit2, 0x4, false},
    {QzOd::AttachBit7, 0x80, false},
    {QzOd::AttachSign, QzAttachFlag::Sign, false},
    {QzOd::AttachBit1, 0x2, false},
    {QzOd::AttachBit6, 0x40, false},
};

template <size_t N>
Switch const* findSwitch(Switch const (&table)[N], unsigned int id) {
    for (Switch const& row : table)
        if (row.id == id) return &row;
    return nullptr;
}

uint32_t readSwitch(Switch const& s, uint32_t word) {
    bool const set = (word & s.bit) != 0;
    return set != s.reversed ? 1 : 0;
}

uint32_t writeSwitch(Switch const& s, uint32_t word, uint32_t value) {
    bool const set = (value != 0) != s.reversed;
    return set ? word | s.bit : word & ~s.bit;
}

// The set's own numbers: the default, whether a non-zero value also reads
// "on", and whether the value lives in the mail-attachment record (which,
// when absent, reads 0 and ignores a default).
struct NumberRow {
    unsigned int id;
    uint32_t byDefault;
    bool onWhenSet;
    bool inMail;
};

constexpr NumberRow kNumbers[] = {
    {.id = QzOd::TempDelete, .byDefault = 0, .onWhenSet = false, .inMail = false},
    {.id = QzOd::RecentCount, .byDefault = kDefaultMru, .onWhenSet = false, .inMail = false},
    {.id = QzOd::ShowLog, .byDefault = 0, .onWhenSet = false, .inMail = false},
    {.id = QzOd::FileWipe, .byDefault = 0, .onWhenSet = false, .inMail = false},
    {.id = QzOd::AvScan, .byDefault = 0, .onWhenSet = true, .inMail = false},
    {.id = QzOd::OfficeFlags,
     .byDefault = kDefaultOfficeFlags,
     .onWhenSet = false,
     .inMail = false},
    {.id = QzOd::AttachFlags, .byDefault = kDefaultMailFlags, .onWhenSet = false, .inMail = true},
};

// The set's own texts. A null default: the default is the empty text.
// hasDefault false: the status never reads "default". The mail-attachment
// texts need the record.
struct TextRow {
    unsigned int id;
    wchar_t const* byDefault;
    bool hasDefault;
    bool inMail;
};

constexpr TextRow kTexts[] = {
    {.id = QzOd::Temp, .byDefault = nullptr, .hasDefault = true, .inMail = false},
    {.id = QzOd::AvProgram, .byDefault = nullptr, .hasDefault = true, .inMail = false},
    {.id = QzOd::AvArguments, .byDefault = nullptr, .hasDefault = true, .inMail = false},
    {.id = QzOd::AvDescription, .byDefault = nullptr, .hasDefault = true, .inMail = false},
    {.id = QzOd::OfficeFilter,
     .byDefault = kDefaultOfficeFilter,
     .hasDefault = false,
     .inMail = false},
    {.id = QzOd::CertExpireThreshold,
     .byDefault = kDefaultThresholds,
     .hasDefault = true,
     .inMail = false},
    {.id = QzOd::AttachCompressPattern, .byDefault = L"", .hasDefault = true, .inMail = true},
    {.id = QzOd::AttachExtension,
     .byDefault = kDefaultExtension,
     .hasDefault = true,
     .inMail = true},
    {.id = QzOd::AttachName, .byDefault = kDefaultAttachName, .hasDefault = true, .inMail = true},
    {.id = QzOd::AttachSkipPattern, .byDefault = kDefaultSkip, .hasDefault = true, .inMail = true},
    {.id = QzOd::AttachCompressDomains, .byDefault = L"", .hasDefault = true, .inMail = true},
    {.id = QzOd::AttachSkipDomains, .byDefault = L"", .hasDefault = true, .inMail = true},
};

template <class Row, size_t N>
Row const* findRow(Row const (&table)[N], unsigned int id) {
    for (Row const& row : table)
        if (row.id == id) return &row;
    return nullptr;
}

bool isOwnNumber(unsigned int id) {
    return findRow(kNumbers, id) || findSwitch(kFlagSwitches, id) || findSwitch(kMailSwitches, id);
}

void setText(QzString& field, wchar_t const* text) {
    field.truncate(0);
    if (text) field = text;
}

wchar_t const* textOf(QzString const& field) {
    return field.isEmpty() ? nullptr : field.c_str();
}

bool isDefaultText(wchar_t const* text, wchar_t const* byDefault) {
    if (!byDefault || !*byDefault) return !text || !*text;
    return QzString::compare(text ? text : L"", byDefault, QZ_COUNT_ALL) == 0;
}

}  // namespace

QzPtr<GUIOptionData> qzCreateGUIOptionData(QzSession* session) {
    return GUIOptionData::create(session);
}

bool qzIsEnabledAV() noexcept {
    return false;
}

QzPtr<GUIOptionData> GUIOptionData::create(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<GUIOptionData>(new GUIOptionData(session));
}

GUIOptionData::GUIOptionData(QzSession* session)
    : common(CommonOptionData::create(Qz_OPTION_GUI, session, nullptr)),
      document(qzCreateXMLDocument(nullptr)) {
    reset();
    setClean();
}

void GUIOptionData::setClean() {
    dirty = false;
    if (common) common->setModified(false);
    if (mailAttach) mailAttach->setDirty(false);
    if (view) view->setDirty(false);
}

CommonOptionData& GUIOptionData::requireCommon() const {
    if (!common) throw QzException(QzErr::MissingObject);
    return *common;
}

void* GUIOptionData::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzPart<QzGUIOptionData, QzIid::CommonOptionData, QzIid::GUIOptionData,
                                    QzIid::CLIOptionData2>,
                             GUIOptionData, QzPersistMemory>(this, id))
        return own;
    switch (id) {
        case QzIid::MailAttach:
        case QzIid::MailAttach2:
            return mailAttach ? mailAttach->getInterface(id) : nullptr;
        case QzIid::ViewOptionData:
            return view ? view->getInterface(id) : nullptr;
        case QzIid::PolicyData:
        case QzIid::PolicyData2:
        case QzIid::PolicyData3:
            return policyInForce ? policyInForce->getInterface(id) : nullptr;
        default:
            return common ? common->getInterface(id) : nullptr;
    }
}

unsigned int GUIOptionData::lockStatus(unsigned int id) const {
    return policyInForce ? policyInForce->getLockStatus(id) : 0u;
}

// ---- numbers ------------------------------------------------------------------

uint32_t GUIOptionData::ownNumber(unsigned int id) {
    switch (id) {
        case QzOd::TempDelete:
            return tempDelete;
        case QzOd::RecentCount:
            return mru;
        case QzOd::ShowLog:
            return showLog;
        case QzOd::FileWipe:
            return fileWipe;
        case QzOd::AvScan:
            return (virusScan.flags & QzVirusScanFlag::Scan) ? 1u : 0u;
        case QzOd::OfficeFlags:
            return officeFlags;
        case QzOd::AttachFlags:
            return mailAttach ? mailAttach->getFlags() : 0u;
    }
    return 0;
}

void GUIOptionData::putNumber(unsigned int id, uint32_t value) {
    switch (id) {
        case QzOd::TempDelete:
            tempDelete = static_cast<uint16_t>(value);
            break;
        case QzOd::RecentCount:
            mru = static_cast<uint16_t>(value);
            break;
        case QzOd::ShowLog:
            showLog = static_cast<uint16_t>(value);
            break;
        case QzOd::FileWipe:
            fileWipe = value;
            break;
        case QzOd::AvScan:
            virusScan.flags = value ? virusScan.flags | QzVirusScanFlag::Scan
                                    : virusScan.flags & ~QzVirusScanFlag::Scan;
            break;
        case QzOd::OfficeFlags:
            officeFlags = (value & QzOfficeFlag::Kinds) ? value | QzOfficeFlag::AnyKind
                                                        : value & ~QzOfficeFlag::AnyKind;
            break;
        case QzOd::AttachFlags:
            if (mailAttach) mailAttach->setFlags(value);
            break;
    }
}

unsigned int GUIOptionData::getInt32(unsigned int id, uint32_t* value) {
    if (!isOwnNumber(id)) {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->getInt32(id, value);
        if (status & QzOptionStatus::NotHandled) return status;
        return status | lockStatus(id);
    }
    uint32_t v = 0;
    Status status = 0;
    if (Switch const* s = findSwitch(kFlagSwitches, id)) {
        v = readSwitch(*s, flags);
        if (v) status |= QzOptionStatus::On;
        if (v == readSwitch(*s, kDefaultFlags)) status |= QzOptionStatus::Default;
    } else if (Switch const* m = findSwitch(kMailSwitches, id)) {
        if (!mailAttach) {
            if (value) *value = 0;
            return lockStatus(id);
        }
        v = readSwitch(*m, mailAttach->getFlags());
        if (v == readSwitch(*m, kDefaultMailFlags)) status |= QzOptionStatus::Default;
    } else if (NumberRow const* row = findRow(kNumbers, id)) {
        if (row->inMail && !mailAttach) {
            if (value) *value = 0;
            return lockStatus(id);
        }
        v = ownNumber(id);
        if (v == row->byDefault) status |= QzOptionStatus::Default;
        if (row->onWhenSet && v) status |= QzOptionStatus::On;
    }
    if (value) *value = v;
    return status | lockStatus(id);
}

unsigned int GUIOptionData::setInt32(unsigned int id, uint32_t value) {
    if (!isOwnNumber(id)) {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setInt32(id, value);
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    if (Switch const* s = findSwitch(kFlagSwitches, id)) {
        flags = writeSwitch(*s, flags, value);
    } else if (Switch const* m = findSwitch(kMailSwitches, id)) {
        if (mailAttach) {
            bool const set = (value != 0) != m->reversed;
            mailAttach->setFlags(set ? m->bit : 0, m->bit);
        }
    } else {
        putNumber(id, value);
    }
    dirty = true;
    return 0;
}

unsigned int GUIOptionData::getInt64(unsigned int id, uint64_t* value) {
    if (id == QzOd::AttachMinSize) {
        uint64_t const size = mailAttach ? mailAttach->getMinSize() : 0;
        if (value) *value = size;
        Status const status = mailAttach && size == 0 ? QzOptionStatus::Default : 0u;
        return status | lockStatus(id);
    }
    if (!common) return QzOptionStatus::NotHandled;
    Status status = common->getInt64(id, value);
    if (status & QzOptionStatus::NotHandled) return status;
    return status | lockStatus(id);
}

unsigned int GUIOptionData::setInt64(unsigned int id, uint64_t value) {
    if (id == QzOd::AttachMinSize) {
        if (mailAttach) mailAttach->setMinSize(value);
        return 0;
    }
    return common ? common->setInt64(id, value) : QzOptionStatus::NotHandled;
}

// ---- texts --------------------------------------------------------------------

wchar_t const* GUIOptionData::ownText(unsigned int id) {
    switch (id) {
        case QzOd::Temp:
            return textOf(tempPath);
        case QzOd::AvProgram:
            return textOf(virusScan.program);
        case QzOd::AvArguments:
            return textOf(virusScan.programArguments);
        case QzOd::AvDescription:
            return textOf(virusScan.description);
        case QzOd::OfficeFilter:
            return textOf(officeFilter);
        case QzOd::CertExpireThreshold:
            return textOf(certExpireThreshold);
        case QzOd::AttachCompressPattern:
            return mailAttach->getCompressPattern();
        case QzOd::AttachExtension:
            return textOf(mailAttach->extension);
        case QzOd::AttachName:
            return textOf(mailAttach->name);
        case QzOd::AttachSkipPattern:
            return mailAttach->getSkipPattern();
        case QzOd::AttachCompressDomains:
            return mailAttach->getFilter(Qz_MAIL_COMPRESS_DOMAIN);
        case QzOd::AttachSkipDomains:
            return mailAttach->getFilter(Qz_MAIL_SKIP_DOMAIN);
    }
    return nullptr;
}

void GUIOptionData::putText(unsigned int id, wchar_t const* text) {
    switch (id) {
        case QzOd::Temp:
            setText(tempPath, text);
            break;
        case QzOd::AvProgram:
            setText(virusScan.program, text);
            if (!text) virusScan.flags &= ~QzVirusScanFlag::ProgramOn;
            break;
        case QzOd::AvArguments:
            setText(virusScan.programArguments, text);
            break;
        case QzOd::AvDescription:
            setText(virusScan.description, text);
            break;
        case QzOd::OfficeFilter:
            setText(officeFilter, text);
            break;
        case QzOd::CertExpireThreshold:
            setText(certExpireThreshold, text);
            break;
        case QzOd::AttachCompressPattern:
            mailAttach->setCompressPattern(text);
            break;
        case QzOd::AttachExtension:
            setText(mailAttach->extension, text);
            break;
        case QzOd::AttachName:
            setText(mailAttach->name, text);
            break;
        case QzOd::AttachSkipPattern:
            mailAttach->setSkipPattern(text);
            break;
        case QzOd::AttachCompressDomains:
            mailAttach->setFilter(Qz_MAIL_COMPRESS_DOMAIN, text);
            break;
        case QzOd::AttachSkipDomains:
            mailAttach->setFilter(Qz_MAIL_SKIP_DOMAIN, text);
            break;
    }
}

unsigned int GUIOptionData::getString(unsigned int id, wchar_t const** text) {
    if (TextRow const* row = findRow(kTexts, id)) {
        if (row->inMail && !mailAttach) throw QzException(QzErr::MissingObject);
        wchar_t const* t = ownText(id);
        if (text) *text = t;
        Status status =
            row->hasDefault && isDefaultText(t, row->byDefault) ? QzOptionStatus::Default : 0u;
        if (id == QzOd::AvProgram && (virusScan.flags & QzVirusScanFlag::ProgramOn))
            status |= QzOptionStatus::On;
        if (id == QzOd::OfficeFilter && (officeFlags & QzOfficeFlag::FilterOn))
            status |= QzOptionStatus::On;
        return status | lockStatus(id);
    }
    if (!common) return QzOptionStatus::NotHandled;
    Status status = common->getString(id, text);
    if (status & QzOptionStatus::NotHandled) return status;
    return status | lockStatus(id);
}

unsigned int GUIOptionData::setString(unsigned int id, wchar_t const* text) {
    TextRow const* row = findRow(kTexts, id);
    if (!row) {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setString(id, text);
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    if (row->inMail && !mailAttach) throw QzException(QzErr::MissingObject);
    putText(id, text);
    dirty = true;
    return 0;
}

QzOptionObject GUIOptionData::objectKind(unsigned int id) {
    return common ? common->objectKind(id) : QzOptionObject::None;
}

unsigned int GUIOptionData::getObject(unsigned int id, void** object) {
    return common ? common->getObject(id, object) : QzOptionStatus::NotHandled;
}

unsigned int GUIOptionData::setObject(unsigned int id, void* object) {
    if (!common) return QzOptionStatus::NotHandled;
    Status status = common->setObject(id, object);
    if (!(status & QzOptionStatus::NotHandled)) dirty = true;
    return status;
}

// ---- status -------------------------------------------------------------------

void GUIOptionData::restoreDefault(unsigned int id) {
    if (Switch const* s = findSwitch(kFlagSwitches, id)) {
        flags = (flags & ~s->bit) | (kDefaultFlags & s->bit);
        return;
    }
    if (Switch const* m = findSwitch(kMailSwitches, id)) {
        if (mailAttach) mailAttach->setFlags(kDefaultMailFlags & m->bit, m->bit);
        return;
    }
    if (NumberRow const* row = findRow(kNumbers, id)) {
        if (!row->inMail || mailAttach) putNumber(id, row->byDefault);
        return;
    }
    if (TextRow const* row = findRow(kTexts, id)) {
        if (!row->inMail || mailAttach) putText(id, row->byDefault);
        return;
    }
    if (id == QzOd::AttachMinSize && mailAttach) mailAttach->setMinSize(0);
}

unsigned int GUIOptionData::setStatus(unsigned int id, unsigned int status, unsigned int mask) {
    Status result = 0;
    if (isOwnNumber(id) || findRow(kTexts, id) || id == QzOd::AttachMinSize) {
        if (id == QzOd::AvProgram) {
            if (mask & QzOptionStatus::On) virusScan.flags &= ~QzVirusScanFlag::ProgramOn;
            if (status & QzOptionStatus::On) virusScan.flags |= QzVirusScanFlag::ProgramOn;
        }
        if (Switch const* m = findSwitch(kMailSwitches, id); m && mailAttach) {
            if (mask & QzOptionStatus::On) mailAttach->setFlags(0, m->bit);
            if (status & QzOptionStatus::On) mailAttach->setFlags(m->bit, m->bit);
        }
        if (status & QzOptionStatus::Default) restoreDefault(id);
    } else {
        if (!common) return QzOptionStatus::NotHandled;
        result = common->setStatus(id, status, mask);
        if (result & QzOptionStatus::NotHandled) return result;
    }
    if ((status & (QzOptionStatus::On | QzOptionStatus::Default)) || (mask & QzOptionStatus::On))
        dirty = true;
    if (policyInForce) policyInForce->setLockStatus(id, status, mask);
    return result;
}

// ---- reset, dirty, folders --------------------------------------------------------

void GUIOptionData::reset() {
    certExpireThreshold = kDefaultThresholds;
    flags = kDefaultFlags;
    fileWipe = 0;
    mru = kDefaultMru;
    showLog = 0;
    tempDelete = 0;
    tempPath.truncate(0);
    for (Folder& f : folders) {
        f.path.truncate(0);
        f.mode = 2;
    }
    officeFlags = kDefaultOfficeFlags;
    officeFilter = kDefaultOfficeFilter;
    if (common) common->reset();
    if (mailAttach)
        mailAttach->reset();
    else
        mailAttach = MailAttachData::create();
    if (view)
        view->reset();
    else
        view = ViewOptionData::create();
    virusScan.reset();
}

bool GUIOptionData::isDirty() {
    return dirty || (common && common->isModified()) || (mailAttach && mailAttach->isDirty()) ||
           (view && view->isDirty());
}

GUIOptionData::Folder* GUIOptionData::folder(Qz_PATH_TYPE type) {
    if (type > Qz_PATH_SECURE_SAVE || type == 4) return nullptr;
    return &folders[type];
}

unsigned int GUIOptionData::getPathMode(Qz_PATH_TYPE type) {
    Folder const* f = folder(type);
    return f ? f->mode : 2u;
}

void GUIOptionData::setPathMode(Qz_PATH_TYPE type, unsigned int mode) {
    Folder* f = folder(type);
    if (!f) throw QzException(QzErr::InvalidArgument);
    f->mode = mode;
    dirty = true;
}

wchar_t const* GUIOptionData::getPath(Qz_PATH_TYPE type) {
    Folder const* f = folder(type);
    return f && !f->path.isEmpty() ? f->path.c_str() : nullptr;
}

void GUIOptionData::setPath(Qz_PATH_TYPE type, wchar_t const* path) {
    Folder* f = folder(type);
    if (!f) throw QzException(QzErr::InvalidArgument);
    setText(f->path, path);
    dirty = true;
}

// ---- the options of an operation --------------------------------------------------

void GUIOptionData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                unsigned int callFlags) {
    constexpr unsigned int kAttachment = 0x4;
    if (mailAttach && (callFlags & kAttachment)) {
        uint32_t const mail = mailAttach->getFlags();
        if (mail & QzAttachFlag::Encrypt) callFlags |= QzInitOptions::Encrypt;
        if (mail & QzAttachFlag::Sign) callFlags |= QzInitOptions::Sign;
    }
    if (common) {
        common->setSessionFlags();
        common->initOptions(archive, item, callFlags);
    }
    QzArchiveOptionsCD* directory = nullptr;
    if (archive) {
        directory = qzQuery<QzArchiveOptionsCD>(*archive);
        archive->setFileWipe(static_cast<Qz_FILE_WIPE>(fileWipe));
        archive->setTempPath(tempPath.isEmpty() ? nullptr : tempPath.c_str());
        unsigned int const archiveFlags = archive->getFlags();
        constexpr unsigned int kReopenShareNone = 0x20;  // of the archive flag word
        archive->setFlags((flags & QzWindowFlag::ReopenExclusive)
                              ? archiveFlags | kReopenShareNone
                              : archiveFlags & ~kReopenShareNone);
    }
    if ((callFlags & QzInitOptions::Create) && item && policyInForce &&
        (policyInForce->getLockFlags() & 0x1))
        item->setOptionFlags(static_cast<unsigned short>(item->getOptionFlags() | 0x100));
    if (mailAttach && (callFlags & kAttachment)) {
        uint32_t const mail = mailAttach->getFlags();
        if (!(mail & QzAttachFlag::Encrypt)) {
            if (directory) {
                directory->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
                directory->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(0), 0, 0);
            }
            if (item) item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
        }
        if (!(mail & QzAttachFlag::Sign)) {
            if (archive) archive->setAuthMethod(0);
            if (item) item->setAuthMethod(0);
        }
    }
}

// ---- members of the common option data ------------------------------------------------

void GUIOptionData::addFilter(QzItemFilter* filter, unsigned int kind) {
    requireCommon().addFilter(filter, kind);
}
QzPtr<QzItemFilter> GUIOptionData::findFilter(wchar_t const* name, unsigned int kind) {
    return requireCommon().findFilter(name, kind);
}
unsigned int GUIOptionData::getFilterCount(unsigned int kind) {
    return requireCommon().getFilterCount(kind);
}
QzPtr<QzItemFilter> GUIOptionData::getFilter(unsigned int index, unsigned int kind) {
    return requireCommon().getFilter(index, kind);
}
void GUIOptionData::removeFilter(QzItemFilter* filter, unsigned int kind) {
    requireCommon().removeFilter(filter, kind);
}
void GUIOptionData::addCompressProfile(QzCompressProfile* profile) {
    requireCommon().addCompressProfile(profile);
}
QzPtr<QzCompressProfile> GUIOptionData::findCompressProfile(wchar_t const* name) {
    return requireCommon().findCompressProfile(name);
}
unsigned int GUIOptionData::getCompressProfileCount() {
    return requireCommon().getCompressProfileCount();
}
QzPtr<QzCompressProfile> GUIOptionData::getCompressProfile(unsigned int index) {
    return requireCommon().getCompressProfile(index);
}
void GUIOptionData::removeCompressProfile(QzCompressProfile* profile) {
    requireCommon().removeCompressProfile(profile);
}
QzPtr<QzCompressProfile> GUIOptionData::getDefaultCompressProfile() {
    return requireCommon().getDefaultCompressProfile();
}
void GUIOptionData::setDefaultCompressProfile(QzCompressProfile* profile) {
    requireCommon().setDefaultCompressProfile(profile);
}
bool GUIOptionData::isCreateOptionEnabled(unsigned int option) {
    return requireCommon().isCreateOptionEnabled(option);
}
void GUIOptionData::verifyCertificates() {
    requireCommon().verifyCertificates();
}

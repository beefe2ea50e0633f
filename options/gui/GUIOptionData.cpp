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
    {86, 0x1, false},     {88, 0x100, false},   {89, 0x200, false},   {90, 0x400, false},
    {91, 0x800, false},   {92, 0x1000, false},  {93, 0x2000, false},  {94, 0x4000, false},
    {95, 0x8000, false},  {96, 0x10000, false}, {97, 0x20000, false}, {137, 0x4, true},
    {140, 0x40000, true}, {143, 0x8, true},     {144, 0x10, false},   {177, 0x1000000, false},
};

constexpr Switch kMailSwitches[] = {
    {164, 0x8, false},   {165, 0x1, false},    {166, 0x200, true}, {167, 0x10, false},
    {168, 0x100, false}, {169, 0x1000, false}, {170, 0x4, false},  {171, 0x80, false},
    {172, 0x20, false},  {173, 0x2, false},    {174, 0x40, false},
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

// Options 146 to 150, 203 and 204: the mail-attachment texts and size.
bool isMailText(unsigned int id) {
    return (id >= 146 && id <= 148) || id == 150 || id == 203 || id == 204;
}

bool isOwnString(unsigned int id) {
    return id == 129 || (id >= 130 && id <= 132) || id == 138 || id == 157 || isMailText(id);
}

bool isOwnNumber(unsigned int id) {
    return id == 87 || id == 98 || id == 99 || id == 128 || id == 133 || id == 139 || id == 145 ||
           findSwitch(kFlagSwitches, id) || findSwitch(kMailSwitches, id);
}

void setText(QzString& field, wchar_t const* text) {
    field.truncate(0);
    if (text) field = text;
}

Status textStatus(QzString const& field, wchar_t const* byDefault) {
    if (!byDefault) return field.isEmpty() ? QzOptionStatus::Default : 0u;
    return QzString::compare(field.c_str(), byDefault, QZ_COUNT_ALL) == 0 ? QzOptionStatus::Default
                                                                          : 0u;
}

}  // namespace

QzPtr<GUIOptionData> qzCreateGUIOptionData(QzSession* session) {
    return GUIOptionData::create(session);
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
    } else {
        struct Number {
            unsigned int id;
            uint32_t current;
            uint32_t byDefault;
        } const numbers[] = {
            {87, tempDelete, 0},
            {98, mru, kDefaultMru},
            {99, showLog, 0},
            {128, fileWipe, 0},
            {133, (virusScan.flags & 0x2) ? 1u : 0u, 0},
            {139, officeFlags, kDefaultOfficeFlags},
            {145, mailAttach ? mailAttach->getFlags() : 0u, kDefaultMailFlags},
        };
        for (Number const& n : numbers) {
            if (n.id != id) continue;
            if (id == 145 && !mailAttach) {
                if (value) *value = 0;
                return lockStatus(id);
            }
            v = n.current;
            if (v == n.byDefault) status |= QzOptionStatus::Default;
            if (id == 133 && v) status |= QzOptionStatus::On;
        }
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
        switch (id) {
            case 87:
                tempDelete = static_cast<uint16_t>(value);
                break;
            case 98:
                mru = static_cast<uint16_t>(value);
                break;
            case 99:
                showLog = static_cast<uint16_t>(value);
                break;
            case 128:
                fileWipe = value;
                break;
            case 133:
                virusScan.flags = value ? virusScan.flags | 0x2 : virusScan.flags & ~0x2u;
                break;
            case 139:
                officeFlags = (value & 0xE0) ? value | 0x2 : value & ~0x2u;
                break;
            case 145:
                if (mailAttach) mailAttach->setFlags(value);
                break;
        }
    }
    dirty = true;
    return 0;
}

unsigned int GUIOptionData::getInt64(unsigned int id, uint64_t* value) {
    if (id == 149) {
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
    if (id == 149) {
        if (mailAttach) mailAttach->setMinSize(value);
        return 0;
    }
    return common ? common->setInt64(id, value) : QzOptionStatus::NotHandled;
}

// ---- texts --------------------------------------------------------------------

unsigned int GUIOptionData::ownString(unsigned int id, wchar_t const** text) {
    auto answer = [&](QzString const& field, Status status) {
        if (text) *text = field.isEmpty() ? nullptr : field.c_str();
        return status;
    };
    if (isMailText(id) && !mailAttach) throw QzException(QzErr::MissingObject);
    auto mailText = [&](wchar_t const* t, Status status) {
        if (text) *text = t;
        return status;
    };
    switch (id) {
        case 129:
            return answer(tempPath, tempPath.isEmpty() ? QzOptionStatus::Default : 0u);
        case 130:
            return answer(virusScan.program,
                          (virusScan.flags & 0x1 ? QzOptionStatus::On : 0u) |
                              (virusScan.program.isEmpty() ? QzOptionStatus::Default : 0u));
        case 131:
            return answer(virusScan.programArguments,
                          textStatus(virusScan.programArguments, nullptr));
        case 132:
            return answer(virusScan.description, textStatus(virusScan.description, nullptr));
        case 138:
            return answer(officeFilter, officeFlags & 0x1 ? QzOptionStatus::On : 0u);
        case 157:
            return answer(certExpireThreshold, textStatus(certExpireThreshold, kDefaultThresholds));
        case 147:
            return answer(mailAttach->extension,
                          textStatus(mailAttach->extension, kDefaultExtension));
        case 148:
            return answer(mailAttach->name, textStatus(mailAttach->name, kDefaultAttachName));
        case 146: {
            wchar_t const* t = mailAttach->getCompressPattern();
            return mailText(t, !t || !*t ? QzOptionStatus::Default : 0u);
        }
        case 150: {
            wchar_t const* t = mailAttach->getSkipPattern();
            bool const same = QzString::compare(t, kDefaultSkip, QZ_COUNT_ALL) == 0;
            return mailText(t, same ? QzOptionStatus::Default : 0u);
        }
        case 203:
        case 204: {
            wchar_t const* t =
                mailAttach->getFilter(id == 203 ? Qz_MAIL_COMPRESS_DOMAIN : Qz_MAIL_SKIP_DOMAIN);
            return mailText(t, !t || !*t ? QzOptionStatus::Default : 0u);
        }
    }
    return QzOptionStatus::NotHandled;
}

unsigned int GUIOptionData::getString(unsigned int id, wchar_t const** text) {
    if (isOwnString(id)) return ownString(id, text) | lockStatus(id);
    if (!common) return QzOptionStatus::NotHandled;
    Status status = common->getString(id, text);
    if (status & QzOptionStatus::NotHandled) return status;
    return status | lockStatus(id);
}

unsigned int GUIOptionData::setString(unsigned int id, wchar_t const* text) {
    if (!isOwnString(id)) {
        if (!common) return QzOptionStatus::NotHandled;
        Status status = common->setString(id, text);
        if (!(status & QzOptionStatus::NotHandled)) dirty = true;
        return status;
    }
    if (isMailText(id) && !mailAttach) throw QzException(QzErr::MissingObject);
    switch (id) {
        case 129:
            setText(tempPath, text);
            break;
        case 130:
            setText(virusScan.program, text);
            if (!text) virusScan.flags &= ~0x1u;
            break;
        case 131:
            setText(virusScan.programArguments, text);
            break;
        case 132:
            setText(virusScan.description, text);
            break;
        case 138:
            setText(officeFilter, text);
            break;
        case 157:
            setText(certExpireThreshold, text);
            break;
        case 146:
            mailAttach->setCompressPattern(text);
            break;
        case 147:
            setText(mailAttach->extension, text);
            break;
        case 148:
            setText(mailAttach->name, text);
            break;
        case 150:
            mailAttach->setSkipPattern(text);
            break;
        case 203:
            mailAttach->setFilter(Qz_MAIL_COMPRESS_DOMAIN, text);
            break;
        case 204:
            mailAttach->setFilter(Qz_MAIL_SKIP_DOMAIN, text);
            break;
    }
    dirty = true;
    return 0;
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
    if (isMailText(id) || id == 145 || id == 149)
        if (!mailAttach) return;
    switch (id) {
        case 87:
            tempDelete = 0;
            break;
        case 98:
            mru = kDefaultMru;
            break;
        case 99:
            showLog = 0;
            break;
        case 128:
            fileWipe = 0;
            break;
        case 133:
            virusScan.flags &= ~0x2u;
            break;
        case 139:
            officeFlags = kDefaultOfficeFlags;
            break;
        case 129:
            tempPath.truncate(0);
            break;
        case 130:
            virusScan.program.truncate(0);
            virusScan.flags &= ~0x1u;
            break;
        case 131:
            virusScan.programArguments.truncate(0);
            break;
        case 132:
            virusScan.description.truncate(0);
            break;
        case 138:
            officeFilter = kDefaultOfficeFilter;
            break;
        case 157:
            certExpireThreshold = kDefaultThresholds;
            break;
        case 145:
            mailAttach->setFlags(kDefaultMailFlags);
            break;
        case 146:
            mailAttach->setCompressPattern(L"");
            break;
        case 147:
            mailAttach->extension = kDefaultExtension;
            break;
        case 148:
            mailAttach->name = kDefaultAttachName;
            break;
        case 149:
            mailAttach->setMinSize(0);
            break;
        case 150:
            mailAttach->setSkipPattern(kDefaultSkip);
            break;
        case 203:
            mailAttach->setFilter(Qz_MAIL_COMPRESS_DOMAIN, L"");
            break;
        case 204:
            mailAttach->setFilter(Qz_MAIL_SKIP_DOMAIN, L"");
            break;
    }
}

unsigned int GUIOptionData::setStatus(unsigned int id, unsigned int status, unsigned int mask) {
    Status result = 0;
    if (isOwnNumber(id) || isOwnString(id) || id == 149) {
        if (id == 130) {
            if (mask & QzOptionStatus::On) virusScan.flags &= ~0x1u;
            if (status & QzOptionStatus::On) virusScan.flags |= 0x1u;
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
        if (mail & 0x10) callFlags |= QzInitOptions::Encrypt;
        if (mail & 0x20) callFlags |= QzInitOptions::Sign;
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
        archive->setFlags((flags & 0x10) ? archiveFlags | 0x20 : archiveFlags & ~0x20u);
    }
    if ((callFlags & QzInitOptions::Create) && item && policyInForce &&
        (policyInForce->getLockFlags() & 0x1))
        item->setOptionFlags(static_cast<unsigned short>(item->getOptionFlags() | 0x100));
    if (mailAttach && (callFlags & kAttachment)) {
        uint32_t const mail = mailAttach->getFlags();
        if (!(mail & 0x10)) {
            if (directory) {
                directory->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
                directory->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(0), 0, 0);
            }
            if (item) item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
        }
        if (!(mail & 0x20)) {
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

// The create profile of the option data.
#include "options/profiles/CreateProfileData.h"

#include <cwchar>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"

namespace {
// Holds the settings for adding items to an archive, carries them to and from XML, and applies
// them to archive and item options. The plain values go through one field table, while the
// compression profile and the filters are stored as names and looked up in the common option data.
// A load first resets to defaults, then overlays what the element holds; initOptions later turns
// the members into option calls, with the compatibility rules applied last. getAddFileFilter and
// getAddFileFlags derive the file selection from the same members.
constexpr _NAME_CODE kModes[] = {{"all", 0},     {"freshen", 1},     {"update", 4},
                                 {"archive", 5}, {"incremental", 2}, {"-incremental", 3},
                                 {nullptr, 0}};
constexpr _NAME_CODE kArchiveDates[] = {
    {"current", 0}, {"newest", 1}, {"oldest", 2}, {"original", 3}, {nullptr, 0}};
constexpr _NAME_CODE kDiskFormats[] = {
    {"none", 0}, {"format", 1}, {"quick", 2}, {"wipe", 3}, {nullptr, 0}};
constexpr _NAME_CODE kEols[] = {{"none", 0}, {"dos", 1}, {"mac", 2},
                                {"unix", 3}, {"os", 4},  {nullptr, 0}};
constexpr _NAME_CODE kNameConverts[] = {{"none", 0}, {"dos", 1}, {"os2", 2}, {nullptr, 0}};
constexpr _NAME_CODE kOpenWrites[] = {{"never", 0}, {"prompt", 1}, {"all", 2}, {nullptr, 0}};
// Shared by the overwrite and archive_each_overwrite fields, so a name added here becomes valid
// for both. The numbers are cast straight to Qz_OVERWRITE in initOptions and must match that type.
constexpr _NAME_CODE kOverwrites[] = {
    {"prompt", 4}, {"all", 3}, {"never", 0}, {"increment", 6}, {nullptr, 0}};
constexpr _NAME_CODE kPathStorages[] = {
    {"none", 0}, {"relative", 1}, {"specify", 2}, {"full", 3}, {nullptr, 0}};

// The plain settings, in the order the option file has them.
using Field = QzXMLField<CreateProfileData>;
// Reset, load and save all walk this table, so a new row takes part in all three. The default
// depends on the option type: overwrite starts at 3 (all) for CLI and 4 (prompt) otherwise, and
// only the GUI flags include Recurse.
constexpr Field kFields[] = {
    {.attribute = "mode",
     .codec = Field::Name,
     .number = &CreateProfileData::addMode,
     .names = kModes},
    {.attribute = "alt_stream",
     .codec = Field::Decimal,
     .number = &CreateProfileData::altStream,
     .keep = 1},
    {.attribute = "archive_date",
     .codec = Field::Name,
     .number = &CreateProfileData::archiveDate,
     .names = kArchiveDates},
    {.attribute = "attribute_add", .codec = Field::Hex, .number = &CreateProfileData::attributeAdd},
    {.attribute = "attribute_mask",
     .codec = Field::Hex,
     .number = &CreateProfileData::attributeMask,
     .defaultCLI = 0xFFFFFFFF,
     .defaultGUI = 0xFFFFFFFF},
    {.attribute = "disk_format",
     .codec = Field::Name,
     .number = &CreateProfileData::diskFormat,
     .names = kDiskFormats},
    {.attribute = "eol",
     .codec = Field::Name,
     .number = &CreateProfileData::eolMode,
     .names = kEols},
    {.attribute = "name_convert",
     .codec = Field::Name,
     .number = &CreateProfileData::nameConvert,
     .names = kNameConverts},
    {.attribute = "open_write",
     .codec = Field::Name,
     .number = &CreateProfileData::openWrite,
     .names = kOpenWrites,
     .keep = 3},
    {.attribute = "overwrite",
     .codec = Field::Name,
     .number = &CreateProfileData::overwrite,
     .names = kOverwrites,
     .defaultCLI = 3,
     .defaultGUI = 4},
    {.attribute = "archive_each_overwrite",
     .codec = Field::Name,
     .number = &CreateProfileData::archiveEachOverwrite,
     .names = kOverwrites,
     .defaultCLI = 6,
     .defaultGUI = 6},
    {.attribute = "path_storage",
     .codec = Field::Name,
     .number = &CreateProfileData::pathStorage,
     .names = kPathStorages,
     .defaultGUI = 1},
    {.attribute = "segment_size", .codec = Field::Wide, .wide = &CreateProfileData::segmentSize},
    {.attribute = "flags",
     .codec = Field::Hex,
     .number = &CreateProfileData::flags,
     .defaultCLI = QzCreateFlag::Recurse2 | QzCreateFlag::Utf8 | QzCreateFlag::NoExtended,
     .defaultGUI = QzCreateFlag::Recurse | QzCreateFlag::Recurse2 | QzCreateFlag::Utf8 |
                   QzCreateFlag::NoExtended},
};

// All three values must match; the compatibility step uses this to recognise the exact settings it
// lets through.
bool sameMethod(QzCompressMethod const& m, unsigned int id, unsigned int level,
                unsigned int options) {
    return m.getMethodID() == id && m.getLevel() == level && m.getOptions() == options;
}
}  // namespace

std::span<QzXMLField<CreateProfileData> const> CreateProfileData::fields() noexcept {
    return kFields;
}

CreateProfileData::CreateProfileData(Qz_OPTION_TYPE type) : optionType(type) {
    // With no common data yet, the plain settings get their defaults while the profile and filters
    // stay null until a reset or load supplies them.
    reset(nullptr);
}

void* CreateProfileData::getInterface(unsigned int id) {
    // The profile and item filter ids are answered by the held objects, or with null when there is
    // none. For the item filter id that is the select filter, not the ASCII or binary one.
    if (id == QzIid::CompressProfile)
        return compressProfile ? compressProfile->getInterface(id) : nullptr;
    if (id == QzIid::ItemFilter) return selectFilter ? selectFilter->getInterface(id) : nullptr;
    return qzAnswer<CreateProfileData>(this, id);
}

void CreateProfileData::reset(QzCommonOptionData* common) {
    // Every type other than CLI takes the GUI defaults.
    qzResetFields(*this, kFields, optionType != Qz_OPTION_CLI);
    compressProfile = nullptr;
    asciiFilter = nullptr;
    binaryFilter = nullptr;
    selectFilter = nullptr;
    if (common) {
        compressProfile = common->getDefaultCompressProfile();
        asciiFilter = common->findFilter(L"{1508-ascii}", QzFilterKind::Text);
        binaryFilter = common->findFilter(L"{1510-binary}", QzFilterKind::Binary);
        selectFilter = common->findFilter(L"{1504-standard}", QzFilterKind::Add);
        // Has to come after qzResetFields, which sets flags from the table and would drop this
        // bit. It is added only when common data is given, so a newly constructed object lacks it.
        flags |= QzCreateFlag::KeepEncryption;
    }
}

bool CreateProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    // Runs before the fields are read so that defaults are in place underneath them.
    reset(common);
    element = e;
    qzLoadFields(e, *this, kFields);
    QzString name;
    if (qzReadTextAttribute(e, "compress_profile_ref", name))
        compressProfile = common->findCompressProfile(name);
    // A profile reference that is missing or finds nothing falls back to the default profile. The
    // filters below have no such fallback: without a select_filter attribute selectFilter ends up
    // null, even though reset had just found the standard one.
    if (!compressProfile) compressProfile = common->getDefaultCompressProfile();
    asciiFilter = nullptr;
    if (qzReadTextAttribute(e, "ascii_filter", name))
        asciiFilter = common->findFilter(name, QzFilterKind::Text);
    binaryFilter = nullptr;
    if (qzReadTextAttribute(e, "binary_filter", name))
        binaryFilter = common->findFilter(name, QzFilterKind::Binary);
    selectFilter = nullptr;
    if (qzReadTextAttribute(e, "select_filter", name))
        selectFilter = common->findFilter(name, QzFilterKind::Add);
    return true;
}

void CreateProfileData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzRememberElement(element, e, saveFlags);
    // The name, the description and the encrypt and sign references are written as fixed text, and
    // loadXML reads none of them back.
    e->addAttribute("name", "{1544-default}");
    e->addAttribute("description", "{1545-default}");
    qzSaveFields(e, *this, kFields);
    if (compressProfile)
        qzWriteTextAttribute(e, "compress_profile_ref", compressProfile->getName());
    e->addAttribute("encrypt_profile_ref", "{1540-default}");
    e->addAttribute("sign_profile_ref", "{1542-default}");
    qzWriteTextAttribute(e, "ascii_filter", asciiFilter ? asciiFilter->getName() : nullptr);
    qzWriteTextAttribute(e, "binary_filter", binaryFilter ? binaryFilter->getName() : nullptr);
    qzWriteTextAttribute(e, "select_filter", selectFilter ? selectFilter->getName() : nullptr);
}

void CreateProfileData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                    unsigned int callFlags) {
    // Either pointer may be null, and each block tests the one it uses. Order matters: the
    // conflict check runs before any setter, so its exception leaves both option sets unchanged,
    // and the compatibility block runs last because it overrides values set before it.
    uint32_t const p = flags;
    auto* cd = qzQuery<QzArchiveOptionsCD>(archive);
    QzCompressMethod method =
        compressProfile ? compressProfile->getCompressMethod() : QzCompressMethod();

    // The compatibility setting allows traditional encryption only; AES or
    // strong encryption already chosen is a conflict, never quietly weakened.
    if ((p & QzCreateFlag::Compat204) && item &&
        (p & QzCreateFlag::KeepEncryption || callFlags & QzInitOptions::Encrypt) &&
        item->getEncryptMethod(nullptr, nullptr) > 1) {
        // Reached only when encryption would survive this call, through KeepEncryption or the
        // caller's Encrypt flag. Without either, the method is reset to none further down and
        // there is no conflict. Method 1 passes; anything above it throws.
        wchar_t text[160];
        // The size argument counts wide characters, not bytes, hence the division.
        std::swprintf(
            text, sizeof text / sizeof text[0],
            L"the compatibility setting (create flag 0x1) allows only traditional encryption, "
            L"not encryption method 0x%x",
            static_cast<unsigned int>(item->getEncryptMethod(nullptr, nullptr)));
        throw QzException(QzErr::InvalidArgument, text);
    }

    if (archive) {
        archive->setArchiveDate(static_cast<Qz_ARCHIVE_DATE>(archiveDate));
        // The base value is 1, or 5 with NoExtended, and compatibility adds 2: neither flag gives
        // 1, compatibility alone 3, NoExtended alone 5, both 7.
        archive->setExtraData(static_cast<unsigned short>(
            ((p & QzCreateFlag::NoExtended) ? 5 : 1) | ((p & QzCreateFlag::Compat204) ? 0x2 : 0)));
        archive->setSegmentSize(segmentSize);
        archive->setFormatOption(static_cast<Qz_DISK_FMT>(diskFormat));
        // Only bit 0x10 follows the Utf8 flag; the archive's other flags are read back and kept.
        archive->setFlags((p & QzCreateFlag::Utf8) ? (archive->getFlags() | 0x10)
                                                   : (archive->getFlags() & ~0x10u));
    }
    if (item) {
        namespace F = QzItemOptionFlags;
        // Clears the bits this profile decides before setting them again, so a bit left from an
        // earlier call cannot linger. Bits outside the list pass through.
        unsigned int o =
            item->getOptionFlags() & ~(F::FolderEntries | F::UpperCaseNames | F::FollowLinks |
                                       F::HardLinks | F::RestoreUser | F::RestoreGroup);
        // Folder entries depend on the select filter including folders, not on a create flag; with
        // no filter the bit stays off.
        if (selectFilter && (selectFilter->getIncludeFileTypes() & QZ_FILTER_TYPE_FOLDER))
            o |= F::FolderEntries;
        if (p & QzCreateFlag::Compat204) o |= F::UpperCaseNames;
        if (p & QzCreateFlag::FollowLinks) o |= F::FollowLinks;
        if (p & QzCreateFlag::HardLinks) o |= F::HardLinks;
        o |= F::RestoreUser | F::RestoreGroup;
        item->setOptionFlags(static_cast<unsigned short>(o));
        item->setAttributeAdd(attributeAdd);
        item->setAttributeMask(attributeMask);
        item->setContentType(Qz_CONTENT_DETECT);
        item->setEOLMode(static_cast<Qz_EOL>(eolMode));
        item->setNameConvert(static_cast<Qz_NAME_CONVERT>(nameConvert));
        item->setOverwrite(static_cast<Qz_OVERWRITE>(overwrite));
        item->setPathStorage(static_cast<Qz_PATH_STORE>(pathStorage));
        namespace A = QzItemSaveActions;
        unsigned int actions =
            item->getSaveActions() & ~(A::ArchiveMode | A::Move | A::MoveEncrypted);
        if (p & QzCreateFlag::Move) actions |= A::Move;
        if (p & QzCreateFlag::MoveEncrypted) actions |= A::MoveEncrypted;
        // Modes 2 (incremental) and 5 (archive) turn this on; mode 3 (-incremental) does not.
        if (addMode == 2 || addMode == 5) actions |= A::ArchiveMode;
        // Translates between two numberings: freshen 1 stays 1, update 4 becomes 2, and every
        // other mode gives 0.
        unsigned int process = addMode == 1 ? 1 : addMode == 4 ? 2 : 0;
        item->setProcessMode(static_cast<Qz_PROCESS_MODE>(process));
        item->setSaveActions(static_cast<unsigned short>(actions));
        if (compressProfile) item->setCompressProfile(compressProfile.get());
    }
    // Either the profile's keep bit or the caller's flag is enough to leave the encryption already
    // chosen in place. Signing follows the same rule below with its own pair of flags.
    if (!(p & QzCreateFlag::KeepEncryption) && !(callFlags & QzInitOptions::Encrypt)) {
        if (cd) cd->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
        if (item) item->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
    }
    if (!(p & QzCreateFlag::KeepSigning) && !(callFlags & QzInitOptions::Sign)) {
        if (archive) archive->setAuthMethod(0);
        if (item) item->setAuthMethod(0);
    }
    // Signing is switched off here even if KeepSigning or the caller's Sign flag spared it above.
    if (p & QzCreateFlag::Compat204) {
        if (archive) {
            archive->setAuthMethod(0);
            archive->setItemLimit(16383);
            // The same size limit is put on the add filter in getAddFileFilter; change the two
            // together.
            archive->setItemSizeLimit(2147483647);
        }
        if (cd) {
            cd->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
            cd->setCompressMethodID(Qz_COMPRESS_STORE, 0, 0);
        }
        if (item) {
            item->setAuthMethod(0);
            // Only store 0/0 and deflate 5/0 are left alone. Deflate at level 9, or any lzma
            // setting, is replaced by deflate 0/0.
            if (!sameMethod(method, Qz_COMPRESS_STORE, 0, 0) &&
                !sameMethod(method, Qz_COMPRESS_DEFLATE, 5, 0))
                item->setCompressMethod(Qz_COMPRESS_DEFLATE, 0, 0);
            // Undoes the setCompressProfile call made earlier in this method, so it must stay
            // after it.
            item->setCompressProfile(nullptr);
            // Replaces the whole flag word instead of merging, so the folder, link, user and group
            // bits set above are gone and UpperCaseNames is the only one left.
            item->setOptionFlags(QzItemOptionFlags::UpperCaseNames);
            // Value 1 is "dos" in kNameConverts, and it overrides the profile's own nameConvert.
            item->setNameConvert(static_cast<Qz_NAME_CONVERT>(1));
        }
    }
}

QzItemFilter* CreateProfileData::getAddFileFilter() {
    // The result is rebuilt on each call and held by this member, so a caller keeping the raw
    // pointer must expect the next call to replace it. It is null when there is neither a select
    // filter nor the compatibility flag.
    addFileFilter = nullptr;
    if (selectFilter) {
        QzPtr<QzItemFilter> made = qzCreateItemFilter();
        if (!made) throw QzException(QzErr::MissingObject);
        addFileFilter = made;
        // Merging into a new filter keeps the size limit below off selectFilter, which comes from
        // the common option data.
        addFileFilter->merge(selectFilter.get(), 0xFFFFFFFF);
    }
    if (flags & QzCreateFlag::Compat204) {
        // Compatibility needs a filter to carry the size limit even when nothing was selected.
        if (!addFileFilter) {
            addFileFilter = qzCreateItemFilter();
            if (!addFileFilter) return nullptr;
        }
        addFileFilter->setMaxSize(2147483647);
    }
    return addFileFilter.get();
}

unsigned int CreateProfileData::getAddFileFlags() const noexcept {
    // With Recurse, altStream 1 and openWrite 1 (prompt) the result is 0x15 | 0x20 | 0x40 = 0x75;
    // with none of them it is 0x04. Only altStream 1 counts, whereas any nonzero openWrite does.
    unsigned int result = (flags & QzCreateFlag::Recurse) ? 0x15 : 0x04;
    if (altStream == 1) result |= 0x20;
    if (openWrite != 0) result |= 0x40;
    return result;
}

// The extract profile of the option data.
#include "options/profiles/ExtractProfileData.h"

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"

namespace {
// Keeps the settings of an extract, moves them between memory and their option-file element, and
// applies them to the archive and item options. One field table drives reset, loadXML and saveXML
// for the plain settings, while the select filter is handled apart because it is found by name in
// the common option data. initOptions passes on the settings that the option objects hold. The
// caller gets the file selection and its flag word separately, from getExtractFileFilter and
// getExtractFileFlags.
constexpr _NAME_CODE kModes[] = {{"all", 0}, {"freshen", 1}, {"update", 2}, {nullptr, 0}};
// initOptions casts these codes unchanged to Qz_EOL, as it does the other two tables' codes to
// their enums, so the numbers here must stay equal to the enum values.
constexpr _NAME_CODE kEols[] = {{"none", 0},        {"dos", 1},         {"mac", 2},
                                {"unix", 3},        {"os", 4},          {"EBCDIC_NL", 5},
                                {"EBCDIC_LF", 6},   {"EBCDIC_CRLF", 7}, {"EBCDIC_LFCR", 8},
                                {"EBCDIC_CRNL", 9}, {nullptr, 0}};
constexpr _NAME_CODE kOverwrites[] = {
    {"prompt", 4}, {"all", 3}, {"never", 0}, {"increment", 6}, {nullptr, 0}};

// The plain settings, in the order the option file has them.
using Field = QzXMLField<ExtractProfileData>;
// A row added here takes part in reset, load and save at once. timeMask uses the narrow pointer in
// place of number because it goes through the 16-bit codec.
constexpr Field kFields[] = {
    {.attribute = "mode",
     .codec = Field::Name,
     .number = &ExtractProfileData::processMode,
     .names = kModes},
    {.attribute = "alt_stream",
     .codec = Field::Decimal,
     .number = &ExtractProfileData::altStream,
     .keep = 3,
     .defaultCLI = 1,
     .defaultGUI = 1},
    {.attribute = "attribute_add",
     .codec = Field::Hex,
     .number = &ExtractProfileData::attributeAdd},
    {.attribute = "attribute_mask",
     .codec = Field::Hex,
     .number = &ExtractProfileData::attributeMask,
     .defaultCLI = 0xF1FFFFFF,
     .defaultGUI = 0xF1FFFFFF},
    {.attribute = "eol",
     .codec = Field::Name,
     .number = &ExtractProfileData::eolMode,
     .names = kEols},
    {.attribute = "extended_attrib",
     .codec = Field::Decimal,
     .number = &ExtractProfileData::extendedAttributes,
     .keep = 1,
     .defaultCLI = 1,
     .defaultGUI = 1},
    {.attribute = "overwrite",
     .codec = Field::Name,
     .number = &ExtractProfileData::overwrite,
     .names = kOverwrites,
     .defaultCLI = 4,
     .defaultGUI = 4},
    {.attribute = "time_mask",
     .codec = Field::Hex16,
     .defaultCLI = 7,
     .defaultGUI = 7,
     .narrow = &ExtractProfileData::timeMask},
    {.attribute = "flags",
     .codec = Field::Hex,
     .number = &ExtractProfileData::flags,
     .defaultCLI = QzExtractFlag::KeepPaths,
     .defaultGUI = QzExtractFlag::KeepPaths},
};

// The item option-flag bits that follow profile flag bits.
struct FlagBit {
    // The bit to change in the item's option word; the other member is the bit tested in the
    // profile's flags.
    unsigned int item;
    uint32_t profile;
};
// The two words number their bits independently, so each pair is translated, not copied. Item bits
// that are not listed here keep their value in initOptions.
constexpr FlagBit kItemFlags[] = {{QzItemOptionFlags::LowerCaseNames, QzExtractFlag::LowerCase},
                                  {QzItemOptionFlags::UpperCaseNames, QzExtractFlag::UpperCase},
                                  {QzItemOptionFlags::RestoreUser, QzExtractFlag::RestoreUser},
                                  {QzItemOptionFlags::RestoreGroup, QzExtractFlag::RestoreGroup},
                                  {QzItemOptionFlags::FollowLinks, QzExtractFlag::FollowLinks},
                                  {QzItemOptionFlags::HardLinks, QzExtractFlag::HardLinks}};
}  // namespace

std::span<QzXMLField<ExtractProfileData> const> ExtractProfileData::fields() noexcept {
    return kFields;
}

// optionType is set before reset runs, because reset picks the defaults by it. With null common
// data no select filter is found yet.
ExtractProfileData::ExtractProfileData(Qz_OPTION_TYPE type) : optionType(type) {
    reset(nullptr);
}

void* ExtractProfileData::getInterface(unsigned int id) {
    // The filter answers for its own interface; without a select filter the caller gets null.
    if (id == QzIid::ItemFilter) return selectFilter ? selectFilter->getInterface(id) : nullptr;
    return qzAnswer<ExtractProfileData>(this, id);
}

void ExtractProfileData::reset(QzCommonOptionData* common) {
    // The last argument picks the windowed defaults for every type other than the command line.
    qzResetFields(*this, kFields, optionType != Qz_OPTION_CLI);
    selectFilter = nullptr;
    // Only a command line profile with common option data starts with a filter; in the other cases
    // the null set above stays.
    if (optionType == Qz_OPTION_CLI && common)
        selectFilter = common->findFilter(L"{1506-advanced}", QzFilterKind::Extract);
}

bool ExtractProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    // Settings missing from the element end up at their defaults, not at what an earlier load
    // left.
    reset(common);
    element = e;
    qzLoadFields(e, *this, kFields);
    // Drops the filter reset may just have chosen, so an element without "select_filter" selects
    // nothing instead of falling back on the command line default.
    selectFilter = nullptr;
    QzString name;
    if (qzReadTextAttribute(e, "select_filter", name))
        selectFilter = common->findFilter(name, QzFilterKind::Extract);
    return true;
}

void ExtractProfileData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzRememberElement(element, e, saveFlags);
    // Both texts are fixed, and loadXML does not read them back.
    e->addAttribute("name", "{1546-default}");
    e->addAttribute("description", "{1547-default}");
    qzSaveFields(e, *this, kFields);
    // Only the filter's name is written. Its contents belong to the common option data, where
    // loadXML looks the name up again.
    qzWriteTextAttribute(e, "select_filter", selectFilter ? selectFilter->getName() : nullptr);
}

void ExtractProfileData::initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int) {
    if (archive) {
        // Changes bit 0x4 and keeps the rest: with extended attributes on, 0x3 becomes 0x7, and
        // with them off, 0x7 becomes 0x3. Bit 0x100 of the archive flags is treated the same way
        // below.
        unsigned int extra = archive->getExtraData();
        extra = extendedAttributes ? (extra | 0x4) : (extra & ~0x4u);
        archive->setExtraData(static_cast<unsigned short>(extra));
        unsigned int f = archive->getFlags();
        archive->setFlags((flags & QzExtractFlag::UsePGPName) ? (f | 0x100) : (f & ~0x100u));
    }
    if (item) {
        unsigned int o = item->getOptionFlags();
        // Clears as well as sets, so an item used before with another profile does not keep that
        // profile's bits.
        for (FlagBit const& b : kItemFlags)
            o = (flags & b.profile) ? (o | b.item) : (o & ~b.item);
        item->setOptionFlags(static_cast<unsigned short>(o));
        item->setAttributeAdd(attributeAdd);
        item->setAttributeMask(attributeMask);
        item->setEOLMode(static_cast<Qz_EOL>(eolMode));
        item->setTimeMask(timeMask);
        item->setProcessMode(static_cast<Qz_PROCESS_MODE>(processMode));
        item->setOverwrite(static_cast<Qz_OVERWRITE>(overwrite));
    }
}

QzItemFilter* ExtractProfileData::getExtractFileFilter() {
    // Releases the profile's hold on the previous result, so a pointer from an earlier call must
    // not be used after this one.
    extractFilter = nullptr;
    if (selectFilter) {
        // The select filter is merged into a new filter, so the one from the common option data is
        // not itself handed out. The profile owns the new filter and the caller only borrows it.
        QzPtr<QzItemFilter> made = qzCreateItemFilter();
        if (!made) throw QzException(QzErr::MissingObject);
        extractFilter = made;
        extractFilter->merge(selectFilter.get(), 0xFFFFFFFF);
    }
    return extractFilter.get();
}

// With the defaults, a windowed profile gives 0x1, 0x2 and 0x20, together 0x23, and a command line
// one gives 0x1, 0x4 and 0x20, together 0x25. An altStream of 0 or 3 adds neither 0x20 nor 0x40.
unsigned int ExtractProfileData::getExtractFileFlags() const noexcept {
    unsigned int result = 0;
    if (flags & QzExtractFlag::KeepPaths) result |= 0x1;
    if ((flags & QzExtractFlag::Bit3) || optionType == Qz_OPTION_GUI) result |= 0x2;
    if (optionType == Qz_OPTION_CLI) result |= 0x4;
    if (altStream == 1) result |= 0x20;
    if (altStream == 2) result |= 0x40;
    return result;
}

#pragma once
// The create settings of the option data: which files an add processes and
// how, written as the default create profile, and applied to the archive and
// item options of an add.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLRecordFields.h"

// The bits of the create profile's flag word ("flags" in the option file).
namespace QzCreateFlag {
constexpr uint32_t Compat204 = 0x1;  // items any old reader can take
constexpr uint32_t Recurse = 0x2;
constexpr uint32_t Recurse2 = 0x4;
constexpr uint32_t Utf8 = 0x8;
constexpr uint32_t NoExtended = 0x10;
constexpr uint32_t CDFirst = 0x20;
constexpr uint32_t CDEncrypt = 0x40;
constexpr uint32_t SpanForce = 0x80;
constexpr uint32_t Move = 0x100;           // delete each added source file
constexpr uint32_t MoveEncrypted = 0x200;  // only when its item is encrypted
constexpr uint32_t KeepEncryption = 0x1000;
constexpr uint32_t KeepSigning = 0x2000;
constexpr uint32_t FollowLinks = 0x4000;
constexpr uint32_t HardLinks = 0x8000;
constexpr uint32_t Bit16 = 0x10000;
constexpr uint32_t Armour = 0x20000;
}  // namespace QzCreateFlag

class CreateProfileData final : public QzOptionMember {
  public:
    static constexpr QzIidOf<CreateProfileData> kIid{QzIid::CreateProfileDataClass};

    explicit CreateProfileData(Qz_OPTION_TYPE type);
    ~CreateProfileData() = default;

    // 40 the compression profile, 39 the select filter, 2102 the profile.
    void* getInterface(unsigned int id) override;

    // The defaults; with common option data its default compression profile
    // and standard filters, and flag 0x1000.
    void reset(QzCommonOptionData* common);
    // Null element or common option data: 104.
    bool loadXML(QzXMLElement* element, QzCommonOptionData* common, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);
    // The plain settings: what reset, loadXML and saveXML go by, and where
    // the option store finds their members and defaults.
    static std::span<QzXMLField<CreateProfileData> const> fields() noexcept;
    // Either pointer may be null. Flags 0x100 and 0x200 keep the encryption
    // and the signing already set. The compatibility setting (flags 0x1)
    // with AES or strong encryption already set throws 104 naming both.
    void initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int flags);
    // Borrowed until the next call; null when there is nothing to select.
    QzItemFilter* getAddFileFilter();
    unsigned int getAddFileFlags() const noexcept;

    uint32_t flags = 0;
    uint32_t addMode = 0;
    uint32_t archiveDate = 0;
    uint32_t attributeAdd = 0;
    uint32_t attributeMask = 0xFFFFFFFF;
    uint32_t diskFormat = 0;
    uint32_t eolMode = 0;
    uint32_t nameConvert = 0;
    uint32_t overwrite = 3;
    uint32_t archiveEachOverwrite = 6;
    uint32_t pathStorage = 0;
    uint64_t segmentSize = ~0ull;
    uint32_t altStream = 0;  // 1 bit
    uint32_t openWrite = 0;  // 2 bits
    QzPtr<QzCompressProfile> compressProfile;
    QzPtr<QzItemFilter> asciiFilter;
    QzPtr<QzItemFilter> binaryFilter;
    QzPtr<QzItemFilter> selectFilter;

    Qz_OPTION_TYPE getOptionType() const noexcept { return optionType; }
    // The element it was loaded from or last saved into.
    QzXMLElement* getElement() const noexcept { return element.get(); }

  private:
    QzPtr<QzXMLElement> element;
    Qz_OPTION_TYPE optionType;
    QzPtr<QzItemFilter> addFileFilter;
};

#pragma once
// The extract settings of the option data, written as the default extract
// profile and applied to the archive and item options of an extract.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLRecordFields.h"

// The bits of the extract profile's flag word ("flags" in the option file).
namespace QzExtractFlag {
constexpr uint32_t KeepPaths = 0x1;
constexpr uint32_t LowerCase = 0x2;
constexpr uint32_t UpperCase = 0x4;
constexpr uint32_t Bit3 = 0x8;
constexpr uint32_t RestoreUser = 0x10;
constexpr uint32_t RestoreGroup = 0x20;
constexpr uint32_t Crl = 0x40;
constexpr uint32_t CaseWhenUncapitalised = 0x80;  // the case change only for names without capitals
constexpr uint32_t Authenticate = 0x200;
constexpr uint32_t FollowLinks = 0x4000;
constexpr uint32_t HardLinks = 0x8000;
constexpr uint32_t UsePGPName = 0x10000;
}  // namespace QzExtractFlag

class ExtractProfileData final : public QzOptionMember {
  public:
    static constexpr QzIidOf<ExtractProfileData> kIid{QzIid::ExtractProfileDataClass};

    explicit ExtractProfileData(Qz_OPTION_TYPE type);
    ~ExtractProfileData() = default;

    // 39 the select filter, 2104 the profile.
    void* getInterface(unsigned int id) override;

    // The defaults; a command-line profile with common option data selects
    // with its "{1506-advanced}" filter of kind 4.
    void reset(QzCommonOptionData* common);
    // Null element or common option data: 104.
    bool loadXML(QzXMLElement* element, QzCommonOptionData* common, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);
    // The plain settings: what reset, loadXML and saveXML go by, and where
    // the option store finds their members and defaults.
    static std::span<QzXMLField<ExtractProfileData> const> fields() noexcept;
    // Either pointer may be null.
    void initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int flags);
    // A fresh copy of the select filter, borrowed until the next call; null
    // without one.
    QzItemFilter* getExtractFileFilter();
    unsigned int getExtractFileFlags() const noexcept;

    uint32_t flags = 1;
    uint32_t attributeMask = 0xF1FFFFFF;
    uint32_t attributeAdd = 0;
    uint32_t eolMode = 0;
    uint32_t processMode = 0;
    uint32_t overwrite = 4;
    QzPtr<QzItemFilter> selectFilter;
    uint16_t timeMask = 7;
    uint32_t altStream = 1;           // 2 bits
    uint32_t extendedAttributes = 1;  // 1 bit

    Qz_OPTION_TYPE getOptionType() const noexcept { return optionType; }
    // The element it was loaded from or last saved into.
    QzXMLElement* getElement() const noexcept { return element.get(); }

  private:
    QzPtr<QzXMLElement> element;
    Qz_OPTION_TYPE optionType;
    QzPtr<QzItemFilter> extractFilter;
};

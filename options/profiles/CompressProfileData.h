#pragma once
// The persistent form of one compression profile: its name, description and
// default method, and its compression filters, each naming an item filter of
// kind 1 of the common option data.
#include "archive/options/QzCompressProfile.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLValueCodecs.h"

class CompressProfileData final : public QzImplements<QzObject> {
  public:
    static constexpr QzIidOf<CompressProfileData> kIid{QzIid::CompressProfileDataClass};

    // A null profile gets a new empty one.
    static QzPtr<CompressProfileData> create(QzCompressProfile* profile);

    // 40 the profile, 2101 the record.
    void* getInterface(unsigned int id) override;

    // Null element or common option data: 104. A compression filter whose
    // item filter cannot be found is dropped.
    bool loadXML(QzXMLElement* element, QzCommonOptionData* common, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

    // "alg" (a name; deflate when absent or unknown), "level" and "options".
    static void loadMethod(QzXMLElement* element, QzCompressMethod& method);
    static void saveMethod(QzXMLElement* element, QzCompressMethod const& method);
    static _NAME_CODE const* methodNames() noexcept;

    QzCompressProfile* getProfile() const noexcept { return profile.get(); }
    QzXMLElement* getElement() const noexcept { return element.get(); }

  private:
    explicit CompressProfileData(QzCompressProfile* p) : profile(p) {}
    ~CompressProfileData() override = default;

    QzPtr<QzCompressProfile> profile;
    QzPtr<QzXMLElement> element;
};

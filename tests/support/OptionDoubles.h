#pragma once
// A common option data for the option records' tests: a filter list with
// kinds and a list of compression profiles, the first of which is the
// default.
#include <utility>
#include <vector>

#include "archive/ItemFilter.h"
#include "foundation/QzString.h"
#include "options/profiles/QzCommonOptionData.h"

namespace testsupport {

class FakeCommonOptionData final : public QzImplements<QzCommonOptionData> {
  public:
    static QzPtr<FakeCommonOptionData> create(Qz_OPTION_TYPE type = Qz_OPTION_CLI) {
        QzPtr<FakeCommonOptionData> made(new FakeCommonOptionData);
        made->type = type;
        return made;
    }
    void* getInterface(unsigned int) override { return nullptr; }

    // A new named filter of that kind, appended to the list.
    QzPtr<QzItemFilter> addFilter(wchar_t const* name, unsigned int kind) {
        QzPtr<QzItemFilter> filter = qzCreateItemFilter();
        filter->setName(name);
        filters.emplace_back(filter, kind);
        return filter;
    }
    QzPtr<QzCompressProfile> addProfile(wchar_t const* name,
                                        QzCompressMethod const& method = QzCompressMethod()) {
        QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
        profile->setName(name);
        profile->setCompressMethod(method);
        profiles.push_back(profile);
        return profile;
    }

    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override {
        for (auto const& [filter, k] : filters)
            if (k == kind && QzString::compare(filter->getName(), name) == 0) return filter;
        return {};
    }
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override {
        for (auto const& profile : profiles)
            if (QzString::compare(profile->getName(), name) == 0) return profile;
        return {};
    }
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override {
        return profiles.empty() ? QzPtr<QzCompressProfile>() : profiles.front();
    }
    Qz_OPTION_TYPE getOptionType() override { return type; }

    std::vector<std::pair<QzPtr<QzItemFilter>, unsigned int>> filters;
    std::vector<QzPtr<QzCompressProfile>> profiles;
    Qz_OPTION_TYPE type = Qz_OPTION_CLI;

  private:
    FakeCommonOptionData() = default;
    ~FakeCommonOptionData() override = default;
};

}  // namespace testsupport

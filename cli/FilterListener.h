#pragma once
// The command line's answer to the library's filter question: whether a
// file a search found is added (the include patterns, the 2 GiB limit of
// the compatible format, a rename rule's name that would lead outside),
// the owner the run gives, and the name a rename rule makes of an entry
// being extracted. Extraction asks its replacement question of the filter
// listener, so this one answers that too (cli/ReplaceListener.h).
#include <cstdint>

#include "cli/ReplaceListener.h"
#include "foundation/QzArchiveContext.h"

class FilterListener final : public QzItemFilterListener2, public ReplaceListener {
  public:
    FilterListener() = default;
    ~FilterListener() = default;
    FilterListener(FilterListener const&) = delete;
    FilterListener& operator=(FilterListener const&) = delete;

    // The contexts that hold it take references that do not count: the
    // driver that holds it alone ends it.
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void* getInterface(unsigned int id) override;

    unsigned int onFilterItem(QzArchiveRootFolder* root, wchar_t const* name, QzStat& stat,
                              FILTER_ACTION action) override;
    unsigned int onFilterItem2(QzArchiveRootFolder* root, QzString& name, QzStat& stat,
                               FILTER_ACTION action) override;

    // Files a search offered for adding: a pattern that offers none
    // matched nothing.
    uint32_t offeredCount() const { return m_offeredCount; }
    void resetOfferedCount() { m_offeredCount = 0; }

  private:
    uint32_t m_offeredCount = 0;
};

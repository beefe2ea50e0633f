#pragma once
// The item filter object: selects files and archive items by name patterns,
// file types, sizes and dates.
#include <cstdint>
#include <vector>

#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

class ItemFilter final : public QzImplements<QzItemFilter> {
    friend struct QzMaker;

  public:
    // Empty name and description, reset.
    static QzPtr<ItemFilter> create();

    void* getInterface(unsigned int id) override;

    // The record, little-endian: version 1 (16 bits), usage mask, filter
    // flags, the include and the exclude block (each a 16-bit byte length,
    // then every pattern as UTF-32 units and a zero unit, a zero unit that
    // ends the list and 4 zero bytes), include and exclude types, minimum
    // and maximum size, the six dates as FILETIMEs (modification, creation,
    // access; minimum before maximum; an unset date as 1970-01-01) and the
    // six spans in seconds (modification, creation, access; newer before
    // older). Exactly 134 bytes plus the two blocks.
    unsigned int sizeMax(unsigned int flags) const override;
    // Resets, then reads. An unknown version, a record shorter than its
    // fields, a block longer than the rest, or a block that is not a whole
    // list of patterns throws 104 (the filter is then reset, with what was
    // read so far).
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    // Throws 104 for a buffer shorter than sizeMax and for a pattern list
    // too long for its 16-bit block length.
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

    unsigned int getUsageMask() override { return usageMask; }
    void setUsageMask(unsigned int mask) override { usageMask = mask; }
    void setUsageMask(unsigned int bits, unsigned int select) override {
        usageMask = (usageMask & ~select) | bits;
    }
    unsigned int getFilterFlags() override { return filterFlags; }
    void setFilterFlags(unsigned int flags) override { filterFlags = flags; }
    void setFilterFlags(unsigned int bits, unsigned int select) override {
        filterFlags = (filterFlags & ~select) | bits;
    }
    wchar_t const* getName() override;
    void setName(wchar_t const* text) override;
    wchar_t const* getDescription() override;
    void setDescription(wchar_t const* text) override;
    wchar_t const* getIncludePattern() override;
    void addIncludePattern(wchar_t const* pattern) override;
    void removeIncludePattern(wchar_t const* pattern) override;
    void setIncludePattern(wchar_t const* patterns) override;
    wchar_t const* getExcludePattern() override;
    void addExcludePattern(wchar_t const* pattern) override;
    void removeExcludePattern(wchar_t const* pattern) override;
    void setExcludePattern(wchar_t const* patterns) override;
    unsigned int getIncludeFileTypes() override { return includeTypes; }
    void setIncludeFileTypes(unsigned int types) override;
    unsigned int getExcludeFileTypes() override { return excludeTypes; }
    void setExcludeFileTypes(unsigned int types) override;
    unsigned long long getMinSize() override { return minSize; }
    void setMinSize(unsigned long long size) override;
    unsigned long long getMaxSize() override { return maxSize; }
    void setMaxSize(unsigned long long size) override;
    QzDate getMinDate(Qz_DATE_TYPE type) override;
    void setMinDate(QzDate const& date, Qz_DATE_TYPE type) override;
    QzDate getMaxDate(Qz_DATE_TYPE type) override;
    void setMaxDate(QzDate const& date, Qz_DATE_TYPE type) override;
    QzDateSpan getNewerDate(Qz_DATE_TYPE type) override;
    void setNewerDate(QzDateSpan const& span, Qz_DATE_TYPE type) override;
    QzDateSpan getOlderDate(Qz_DATE_TYPE type) override;
    void setOlderDate(QzDateSpan const& span, Qz_DATE_TYPE type) override;
    QzDate getRelativeDate() override { return referenceDate; }
    void setRelativeDate(QzDate const& date) override;
    bool isMatch(QzStat const& stat) override;
    bool isNameMatch(wchar_t const* name) override;
    void reset() override;
    void merge(QzItemFilter* source, unsigned int mask) override;

  private:
    // The date criteria of one kind, indexed by kindIndex.
    struct DateLimits {
        QzDate minimum;
        QzDate maximum;
        QzDateSpan newer;
        QzDateSpan older;
    };
    enum Kind { Modification = 0, Creation = 1, Access = 2 };
    using PatternList = std::vector<QzString>;

    ItemFilter() = default;
    ~ItemFilter() override = default;

    static Kind kindOf(Qz_DATE_TYPE type) noexcept;
    static bool isSettableKind(Qz_DATE_TYPE type) noexcept;
    QzString normalised(wchar_t const* pattern) const;
    void addPattern(PatternList& list, unsigned int usageBit, wchar_t const* pattern);
    void removePattern(PatternList& list, unsigned int usageBit, wchar_t const* pattern);
    void setPatterns(PatternList& list, unsigned int usageBit, wchar_t const* patterns);
    static wchar_t const* packPatterns(PatternList const& list, QzBuffer& buffer);
    bool dateMatches(QzDate date, Qz_DATE_TYPE type) const noexcept;
    static bool anyMatches(PatternList const& list, wchar_t const* name);

    QzString name;
    QzString description;
    uint32_t usageMask = 0;
    uint32_t filterFlags = QZ_FILTER_CASE_SENSITIVE;
    QzBuffer includeBuffer;
    QzBuffer excludeBuffer;
    PatternList includes;
    PatternList excludes;
    uint32_t includeTypes = 0;
    uint32_t excludeTypes = 0;
    uint64_t minSize = 0;
    uint64_t maxSize = ~uint64_t{0};
    DateLimits dates[3];
    QzDate referenceDate;
    QzDate referenceDayStart;
    QzDate referenceDayEnd;
};

// A new filter (one reference); 101 without memory.
QzPtr<QzItemFilter> qzCreateItemFilter();
// Gives the foundation's file search this factory for its working filters;
// called once at start-up (qzRegisterFormats).
void qzRegisterItemFilterFactory();

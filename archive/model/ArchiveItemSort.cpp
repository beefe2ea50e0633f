#include "archive/model/ArchiveItemSort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>

#include "archive/model/ArchiveIterator.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzBoundedString.h"

namespace {

// Names and full names: three-way comparisons of NUL-terminated texts.
using TextOrder = int (*)(wchar_t const* a, wchar_t const* b);

int plainOrder(wchar_t const* a, wchar_t const* b) {
    int const r = std::wcscmp(a, b);
    return (r > 0) - (r < 0);
}
int icaseOrder(wchar_t const* a, wchar_t const* b) {
    return wcsicmp(a, b);
}
int localeOrder(wchar_t const* a, wchar_t const* b) {
    int const r = std::wcscoll(a, b);
    return (r > 0) - (r < 0);
}

// Extensions and comments: the null-safe comparisons (a null text first).
using NullableOrder = int (*)(wchar_t const* a, wchar_t const* b, unsigned int n);

int collateAll(wchar_t const* a, wchar_t const* b, unsigned int) {
    return QzString::compareCollate(a, b);
}

wchar_t const* nameOf(QzArchiveItem* item) {
    wchar_t const* name = item->getName();
    return name ? name : L"";
}

bool lessByName(QzArchiveItem* a, QzArchiveItem* b, TextOrder order) {
    return order(nameOf(a), nameOf(b)) < 0;
}

// The full name of an entry cut into its components in place: every "/"
// becomes a NUL, so that each component can go to a TextOrder as it is.
// The "/" that ends a folder's name is no component of its own.
struct Components {
    QzString text;
    unsigned int length = 0;  // cells that hold components and their separators

    explicit Components(QzArchiveItem* item) {
        item->getFullName(text, nullptr, true);
        length = text.length();
        wchar_t* cells = text.getBuffer();
        bool const folderEnd =
            length > 0 && cells[length - 1] == L'/' && (item->getFlags() & QzItemFlag::Folder);
        for (unsigned int i = 0; i < length; ++i)
            if (cells[i] == L'/') cells[i] = L'\0';
        if (folderEnd) --length;
    }
};

// Component by component; a path that runs out first (a folder against what
// it holds) sorts first. Each component order is a strict weak order, so
// this lexicographic one is too - which comparing the joined texts is not:
// "a/" > "a#/q" by their characters while the folder a sorts before the
// file a! and a! before a#/q.
int componentOrder(QzArchiveItem* a, QzArchiveItem* b, TextOrder order) {
    Components const left(a);
    Components const right(b);
    wchar_t const* const l = left.text.c_str();
    wchar_t const* const r = right.text.c_str();
    unsigned int i = 0;
    unsigned int j = 0;
    for (;;) {
        bool const leftDone = i >= left.length;
        bool const rightDone = j >= right.length;
        if (leftDone || rightDone) return rightDone - leftDone;
        if (int const c = order(l + i, r + j)) return c;
        i += static_cast<unsigned int>(std::wcslen(l + i)) + 1;
        j += static_cast<unsigned int>(std::wcslen(r + j)) + 1;
    }
}

bool lessByFullName(QzArchiveItem* a, QzArchiveItem* b, TextOrder order) {
    // Entries of one folder share every component but the last, so their
    // names decide - as long as a name is one component.
    QzArchiveFolder* const parent = a->getParentFolder();
    if (parent && parent == b->getParentFolder() && !std::wcschr(nameOf(a), L'/') &&
        !std::wcschr(nameOf(b), L'/'))
        return lessByName(a, b, order);
    return componentOrder(a, b, order) < 0;
}

// After the last "."; null when the name has none.
wchar_t const* extensionOf(QzArchiveItem* item) {
    wchar_t const* dot = std::wcsrchr(nameOf(item), L'.');
    return dot ? dot + 1 : nullptr;
}

bool lessByExtension(QzArchiveItem* a, QzArchiveItem* b, NullableOrder compare, TextOrder order) {
    wchar_t const* const ea = extensionOf(a);
    wchar_t const* const eb = extensionOf(b);
    if (!eb && ea) return false;
    if (eb && !ea) return true;
    if (ea) {
        if (int const c = compare(ea, eb, QZ_COUNT_ALL)) return c < 0;
    }
    return lessByName(a, b, order);
}

bool lessByComment(QzArchiveItem* a, QzArchiveItem* b, NullableOrder compare, TextOrder order) {
    wchar_t const* const ca = a->getComment();
    wchar_t const* const cb = b->getComment();
    if (ca || cb) {
        if (int const c = compare(ca, cb, QZ_COUNT_ALL)) return c < 0;
    }
    return lessByName(a, b, order);
}

// Value keys: the smaller value first, equal values by collated name.
template <class T>
bool lessByValue(T va, T vb, QzArchiveItem* a, QzArchiveItem* b) {
    if (va != vb) return va < vb;
    return lessByName(a, b, localeOrder);
}

// The ratio times 10000 in single precision, truncated. Out-of-range and NaN
// ratios are pinned first, so that every entry has a key and the order stays
// a strict weak one.
int32_t ratioKey(QzArchiveItem* item) {
    double const ratio = item->getCompressRatio();
    if (std::isnan(ratio)) return 0;
    float const scaled = static_cast<float>(std::clamp(ratio, -1e30, 1e30)) * 10000.0f;
    if (scaled >= 2147483648.0f) return INT32_MAX;
    if (scaled <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

}  // namespace

bool qzArchiveItemLessName(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByName(a, b, plainOrder);
}
bool qzArchiveItemLessNameICase(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByName(a, b, icaseOrder);
}
bool qzArchiveItemLessNameLocale(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByName(a, b, localeOrder);
}

bool qzArchiveItemLessFullName(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByFullName(a, b, plainOrder);
}
bool qzArchiveItemLessFullNameICase(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByFullName(a, b, icaseOrder);
}
bool qzArchiveItemLessFullNameLocale(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByFullName(a, b, localeOrder);
}

bool qzArchiveItemLessExtension(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByExtension(a, b, QzString::compare, plainOrder);
}
bool qzArchiveItemLessExtensionICase(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByExtension(a, b, QzString::compareIgnoreCase, icaseOrder);
}
bool qzArchiveItemLessExtensionLocale(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByExtension(a, b, collateAll, localeOrder);
}

bool qzArchiveItemLessComment(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByComment(a, b, QzString::compare, plainOrder);
}
bool qzArchiveItemLessCommentICase(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByComment(a, b, QzString::compareIgnoreCase, icaseOrder);
}
bool qzArchiveItemLessCommentLocale(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByComment(a, b, collateAll, localeOrder);
}

bool qzArchiveItemLessFileSize(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByValue<uint64_t>(a->getSize(), b->getSize(), a, b);
}
bool qzArchiveItemLessCompressSize(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByValue<uint64_t>(a->getCompressSize(), b->getCompressSize(), a, b);
}
bool qzArchiveItemLessModifyDate(QzArchiveItem* a, QzArchiveItem* b) {
    auto const count = [](QzArchiveItem* item) {
        return static_cast<uint64_t>(item->getDate(Qz_DATE_MODIFY).getStdTime64());
    };
    return lessByValue<uint64_t>(count(a), count(b), a, b);
}
bool qzArchiveItemLessCompressRatio(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByValue<int32_t>(ratioKey(a), ratioKey(b), a, b);
}
bool qzArchiveItemLessCompressMethodID(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByValue<int32_t>(static_cast<int32_t>(a->getCompressMethodID()),
                                static_cast<int32_t>(b->getCompressMethodID()), a, b);
}
bool qzArchiveItemLessCheckSum(QzArchiveItem* a, QzArchiveItem* b) {
    return lessByValue<uint32_t>(a->getCheckSum(), b->getCheckSum(), a, b);
}
bool qzArchiveItemLessPosition(QzArchiveItem* a, QzArchiveItem* b) {
    uint32_t const sa = a->getStreamSegment(0);
    uint32_t const sb = b->getStreamSegment(0);
    if (sa != sb) return sa < sb;
    return lessByValue<uint64_t>(a->getStreamOffset(0), b->getStreamOffset(0), a, b);
}

namespace {

struct SortKeyRow {
    uint32_t key;
    QzArchiveItemLess less;
};

// The keys (without DESCENDING) that sort; any other keeps the walk order.
constexpr SortKeyRow kSortKeys[] = {
    {0x0001, qzArchiveItemLessName},
    {0x4001, qzArchiveItemLessNameICase},
    {0x2001, qzArchiveItemLessNameLocale},
    {0x1001, qzArchiveItemLessFullName},
    {0x5001, qzArchiveItemLessFullNameICase},
    {0x3001, qzArchiveItemLessFullNameLocale},
    {0x0002, qzArchiveItemLessExtension},
    {0x4002, qzArchiveItemLessExtensionICase},
    {0x2002, qzArchiveItemLessExtensionLocale},
    {0x0009, qzArchiveItemLessComment},
    {0x4009, qzArchiveItemLessCommentICase},
    {0x2009, qzArchiveItemLessCommentLocale},
    {0x0003, qzArchiveItemLessFileSize},
    {0x0004, qzArchiveItemLessModifyDate},
    {0x0005, qzArchiveItemLessCompressSize},
    {0x0006, qzArchiveItemLessCompressRatio},
    {0x0007, qzArchiveItemLessCompressMethodID},
    {0x0008, qzArchiveItemLessCheckSum},
    {0x000A, qzArchiveItemLessPosition},
};

}  // namespace

QzArchiveItemLess qzArchiveItemLessFor(uint32_t key) noexcept {
    for (SortKeyRow const& row : kSortKeys)
        if (row.key == key) return row.less;
    return nullptr;
}

/*
 * Builds, edits, searches and compares wide-character text kept in one QzBuffer. No length is
 * stored: length() rescans the cells up to the first NUL, so an edit measures once at its start
 * and works from that number. An edit that needs a larger block sizes it with storageBytes, gets
 * it zero-filled from freshStorage, fills it and only then moves it into storage; until that move
 * the old text is untouched and may still be read. Before storage exists c_str() is null, which
 * the helpers and the raw-text functions allow for. SimpleSecureString is the same string with its
 * buffer marked secure from construction.
 */
#include "foundation/object/QzString.h"

#include <cstring>
#include <cwctype>
#include <utility>

#include "foundation/object/QzException.h"

static_assert(sizeof(wchar_t) == 4, "QzString cells are 4-byte wchar_t");

namespace {

constexpr uint32_t kCell = sizeof(wchar_t);

// Bytes of storage for n characters and the terminator; 32 bits at most.
uint32_t storageBytes(uint64_t n) {
    // The sum is done in 64 bits so that an oversized request is seen rather than wrapped. For n =
    // 3 this gives 3 * 4 + 4 = 16 bytes; the largest n accepted is 1073741822, since one more
    // needs exactly 2^32 bytes.
    uint64_t bytes = n * kCell + kCell;
    if (bytes > 0xFFFFFFFFu) throw QzException(QzErr::OutOfMemory);
    return static_cast<uint32_t>(bytes);
}

// Gives null for a buffer without data, so callers must not touch a cell unless they know the
// length or capacity is above 0.
wchar_t* cellsOf(QzBuffer& b) noexcept {
    return reinterpret_cast<wchar_t*>(b.getData());
}

// Copies of n cells that tolerate n 0 with null pointers.
void copyCells(wchar_t* to, wchar_t const* from, uint32_t n) noexcept {
    if (n) std::wmemcpy(to, from, n);
}
// For ranges that may overlap, such as shifting a tail within one block; copyCells needs separate
// ranges.
void moveCells(wchar_t* to, wchar_t const* from, uint32_t n) noexcept {
    if (n) std::wmemmove(to, from, n);
}

int sign(long long v) noexcept {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The null rules shared by the comparisons: true when they decide, with the
// result in result.
bool compareNulls(wchar_t const* a, wchar_t const* b, int& result) noexcept {
    // Equal pointers cover both two nulls and one text compared with itself, so a null that gets
    // past this test has a non-null partner and sorts before it.
    if (a == b) {
        result = 0;
        return true;
    }
    if (!a || !b) {
        result = a ? 1 : -1;
        return true;
    }
    return false;
}

}  // namespace

// ---- construction and ownership ----------------------------------------------

QzString::QzString(wchar_t const* text) {
    append(text);
}

// The new string takes over the secure flag, then copies only the text up to the NUL, not the
// spare capacity of other.
QzString::QzString(QzString const& other) : storage(other.storage.isSecure()) {
    append(other.c_str());
}

QzString::QzString(QzString&& other) noexcept : storage(std::move(other.storage)) {}

QzString::QzString(char const* text, unsigned int count, unsigned int codePage) {
    qzCode2Unicode(storage, text, count, codePage);
}

QzString& QzString::operator=(QzString const& other) {
    if (this == &other) return *this;
    // Must come before the text is copied, because freshStorage reads this flag when it makes the
    // new block. The flag only ever turns on here: assigning an ordinary string to a secure one
    // leaves it secure.
    storage.secure = storage.secure || other.storage.secure;
    return *this = other.c_str();
}

QzString& QzString::operator=(QzString&& other) noexcept {
    storage = std::move(other.storage);
    return *this;
}

QzString& QzString::operator=(wchar_t const* text) {
    uint32_t n = length(text);
    // Null and empty text both give up the storage instead of keeping a block with a lone
    // terminator.
    if (n == 0) {
        storage.release();
        return *this;
    }
    // Built aside first: text may lie in the storage it replaces.
    QzBuffer fresh = freshStorage(storageBytes(n));
    copyCells(cellsOf(fresh), text, n);
    storage = std::move(fresh);
    return *this;
}

QzString& QzString::operator=(char const* text) {
    truncate(0);
    return append(text, QZ_COUNT_ALL, QZ_CP_LOCALE);
}

// Each replacement block is made here so that it inherits the secure flag; a plain QzBuffer in its
// place would let secret text move into an unmarked block.
QzBuffer QzString::freshStorage(unsigned int bytes) const {
    QzBuffer fresh(storage.secure);
    fresh.allocate(bytes, true);
    return fresh;
}

// True when p points anywhere into the allocated block, cells after the terminator included.
// Editing methods ask this before they overwrite cells that an argument may still be read from.
bool QzString::aliases(wchar_t const* p) const noexcept {
    auto const* bytes = reinterpret_cast<unsigned char const*>(p);
    unsigned char const* begin = storage.getData();
    return begin && bytes >= begin && bytes < begin + storage.getSize();
}

wchar_t const* QzString::c_str() const noexcept {
    return reinterpret_cast<wchar_t const*>(storage.getData());
}

wchar_t* QzString::getBuffer() noexcept {
    return cellsOf(storage);
}

QzString::operator wchar_t const*() const noexcept {
    wchar_t const* text = c_str();
    return text ? text : L"";
}

// The scan stops at the end of the block, so an attached block without a NUL is not overrun: 16
// bytes hold 4 cells, and the result is then 4 at most.
unsigned int QzString::length() const noexcept {
    wchar_t const* text = c_str();
    return text ? static_cast<unsigned int>(wcsnlen(text, storage.getSize() / kCell)) : 0;
}

QzString& QzString::attach(void* block, unsigned int size) {
    storage.assign(block, size, false);
    return *this;
}

void* QzString::detach() noexcept {
    return storage.detach();
}

// ---- capacity ------------------------------------------------------------------

QzString& QzString::reallocate(unsigned int n) {
    // n counts characters, without the terminator. The capacity only grows here; a smaller n
    // returns at the next line with nothing changed.
    uint32_t bytes = storageBytes(n);
    if (storage.getSize() >= bytes) return *this;
    QzBuffer fresh = freshStorage(bytes);  // zero-filled: the first cell is NUL
    if (length() != 0) std::memcpy(fresh.getData(), storage.getData(), storage.getSize());
    storage = std::move(fresh);
    return *this;
}

void QzString::truncate(unsigned int n) noexcept {
    // Writes only if cell n exists, so a string without storage stays as it is. An n beyond the
    // current length changes nothing visible. The block keeps its size, and the cells after n keep
    // their old contents.
    if (uint64_t{n} * kCell + kCell <= storage.getSize()) getBuffer()[n] = 0;
}

// ---- editing -----------------------------------------------------------------

QzString& QzString::append(wchar_t const* text, unsigned int count) {
    if (!text) return *this;
    // Measured before any cell is written: text may be this very string, whose terminator the copy
    // overwrites. With an explicit count, text must have that many readable cells, since they are
    // copied without looking for a NUL.
    if (count == QZ_COUNT_ALL) count = length(text);
    if (count == 0) return *this;
    uint32_t const len = length();
    // Added in 64 bits: two 32-bit lengths could wrap to a small number and pass the capacity
    // check.
    uint64_t const total = uint64_t{len} + count;
    uint32_t const bytes = storageBytes(total);
    if (storage.getSize() >= bytes) {
        wchar_t* cells = getBuffer();
        moveCells(cells + len, text, count);  // text may lie in our own storage
        cells[total] = 0;
        return *this;
    }
    // As reallocate: the whole old storage moves over. The old block stays
    // alive until the copy is made, so text may lie in it.
    QzBuffer fresh = freshStorage(bytes);
    if (storage.getData()) std::memcpy(fresh.getData(), storage.getData(), storage.getSize());
    wchar_t* cells = cellsOf(fresh);
    copyCells(cells + len, text, count);
    cells[total] = 0;
    storage = std::move(fresh);
    return *this;
}

QzString& QzString::append(char const* text, unsigned int count, unsigned int codePage) {
    // With no text to preserve, the conversion can write straight into storage. Otherwise it goes
    // to a buffer of its own and is appended as wide text; a null result leaves the string
    // unchanged.
    if (length() == 0) {
        qzCode2Unicode(storage, text, count, codePage);
        return *this;
    }
    QzBuffer converted(storage.secure);  // the text may be a passphrase
    if (wchar_t const* wide = qzCode2Unicode(converted, text, count, codePage)) append(wide);
    return *this;
}

QzString& QzString::insert(unsigned int pos, wchar_t const* text, unsigned int count) {
    if (!text) return *this;
    if (count == QZ_COUNT_ALL) count = length(text);
    if (count == 0) return *this;
    uint32_t const len = length();
    // pos equal to len is allowed and inserts at the end.
    if (pos > len) throw QzException(QzErr::InvalidArgument);
    // text may be shorter than count; the gap is then filled with NULs. Inserting "x" with count 3
    // at position 1 of "abcd" gives given = 1 and the cells a, x, NUL, NUL, b, c, d, after which
    // length() reports 2.
    uint32_t const given = static_cast<uint32_t>(wcsnlen(text, count));
    if (aliases(text)) {
        // The tail moves before the text is read: insert from a copy.
        QzString copy(storage.secure);
        copy.append(text, given);
        return insert(pos, copy.c_str(), count);
    }
    uint64_t const total = uint64_t{len} + count;
    uint32_t const bytes = storageBytes(total);
    if (storage.getSize() < bytes) {
        QzBuffer fresh = freshStorage(bytes);  // zero-filled: NUL padding and terminator
        wchar_t* cells = cellsOf(fresh);
        wchar_t const* old = c_str();
        copyCells(cells, old, pos);
        copyCells(cells + pos, text, given);
        // old is null only when there is no storage; len and pos are then 0 and nothing is copied.
        copyCells(cells + pos + count, old ? old + pos : nullptr, len - pos);
        storage = std::move(fresh);
        return *this;
    }
    wchar_t* cells = getBuffer();
    // The extra cell carries the terminator along. This move has to precede the copy below, which
    // overwrites the place where the tail began.
    moveCells(cells + pos + count, cells + pos, len - pos + 1);
    copyCells(cells + pos, text, given);
    if (count > given) std::wmemset(cells + pos + given, 0, count - given);
    return *this;
}

QzString& QzString::findAndReplace(wchar_t const* find, wchar_t const* replace) {
    uint32_t const len = length();
    uint32_t const findLength = length(find);
    if (len == 0 || findLength == 0) return *this;
    uint32_t const replaceLength = length(replace);
    if (aliases(find) || aliases(replace)) {
        // Replacing in place would change the texts being searched for.
        QzString findCopy(storage.secure), replaceCopy(storage.secure);
        findCopy.append(find);
        replaceCopy.append(replace);
        return findAndReplace(findCopy.c_str(), replaceCopy.c_str());
    }
    wchar_t* cells = getBuffer();
    // Equal lengths need no new block. Stepping over each replacement keeps it from being searched
    // again, so a replacement that contains the searched text cannot match twice.
    if (replaceLength == findLength) {
        for (uint32_t i = 0; i + findLength <= len;) {
            if (std::wmemcmp(cells + i, find, findLength) == 0) {
                copyCells(cells + i, replace, findLength);
                i += findLength;
            } else {
                ++i;
            }
        }
        return *this;
    }
    // First pass: counts matches that do not overlap, so "aa" is found once in "aaa". The building
    // loop below must step in the same way, or its output would not fit the block sized from this
    // count.
    uint64_t hits = 0;
    for (uint32_t i = 0; i + findLength <= len;) {
        if (std::wmemcmp(cells + i, find, findLength) == 0) {
            ++hits;
            i += findLength;
        } else {
            ++i;
        }
    }
    if (hits == 0) return *this;
    // The result is built in a block of exactly its size.
    uint64_t const resultLength = len - hits * findLength + hits * replaceLength;
    // For "a-b-c" with "-" replaced by "--", the length is 5 - 2 + 4 = 7 and the block 32 bytes.
    // The loop writes no terminator; the zero fill supplies it.
    QzBuffer fresh = freshStorage(storageBytes(resultLength));
    wchar_t* out = cellsOf(fresh);
    uint32_t i = 0;
    while (i < len) {
        if (i + findLength <= len && std::wmemcmp(cells + i, find, findLength) == 0) {
            copyCells(out, replace, replaceLength);
            out += replaceLength;
            i += findLength;
        } else {
            *out++ = cells[i++];
        }
    }
    storage = std::move(fresh);
    return *this;
}

// The loop ends before the terminator, so searching for NUL changes nothing, while replacing with
// NUL cuts the text at the first match.
QzString& QzString::findAndReplace(wchar_t find, wchar_t replace) {
    uint32_t const len = length();
    wchar_t* cells = getBuffer();
    for (uint32_t i = 0; i < len; ++i)
        if (cells[i] == find) cells[i] = replace;
    return *this;
}

QzString& QzString::trim() {
    uint32_t const len = length();
    if (len == 0) return *this;
    wchar_t* cells = getBuffer();
    uint32_t begin = 0, end = len;
    while (begin < end && std::iswspace(static_cast<wint_t>(cells[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(cells[end - 1])))
        --end;
    // For "  ab " begin is 2 and end is 4: two cells move to the front and the NUL goes to cell 2.
    // Text that is all white space leaves begin equal to end and becomes empty, with its storage
    // kept.
    moveCells(cells, cells + begin, end - begin);
    cells[end - begin] = 0;
    return *this;
}

// Maps cell by cell under the current C locale, so the length never changes.
QzString& QzString::toLower() {
    uint32_t const len = length();
    wchar_t* cells = getBuffer();
    for (uint32_t i = 0; i < len; ++i)
        cells[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(cells[i])));
    return *this;
}

QzString& QzString::toUpper() {
    uint32_t const len = length();
    wchar_t* cells = getBuffer();
    for (uint32_t i = 0; i < len; ++i)
        cells[i] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(cells[i])));
    return *this;
}

// ---- queries -----------------------------------------------------------------

QzString& QzString::mid(QzString& out, unsigned int start, unsigned int count) const {
    // Appends to out and does not clear it first. An empty source throws even for start 0, whereas
    // start equal to the length adds nothing. From "hello", start 3 and count 10 are cut to the
    // remaining 2, giving "lo".
    uint32_t const len = length();
    if (len == 0) throw QzException(QzErr::WrongKind);
    if (start > len) throw QzException(QzErr::InvalidArgument);
    uint32_t const rest = len - start;
    if (count == QZ_COUNT_ALL || count > rest) count = rest;
    if (count != 0) out.append(c_str() + start, count);
    return out;
}

bool QzString::startsWith(wchar_t const* text, unsigned int count) const {
    if (!c_str() || !text) return false;
    if (count == QZ_COUNT_ALL) count = length(text);
    return count <= length() && std::wcsncmp(c_str(), text, count) == 0;
}

bool QzString::endsWith(wchar_t const* text, unsigned int count) const {
    if (!c_str() || !text) return false;
    if (count == QZ_COUNT_ALL) count = length(text);
    uint32_t const len = length();
    // The length test comes first because len - count would wrap for a longer text. The comparison
    // runs to the terminators: "lo" against "hello" starts at cell 3.
    return count <= len && std::wcscmp(c_str() + (len - count), text) == 0;
}

bool QzString::startsWith(wchar_t ch) const {
    return length() != 0 && c_str()[0] == ch;
}

bool QzString::endsWith(wchar_t ch) const {
    uint32_t const len = length();
    return len != 0 && c_str()[len - 1] == ch;
}

char const* QzString::convertToMultiByte(QzBuffer& out, unsigned int* outLength,
                                         unsigned int codePage) const {
    return qzUnicode2Code(out, c_str(), QZ_COUNT_ALL, outLength, codePage);
}

char const* QzString::convertToAnsi(QzBuffer& out, unsigned int* outLength) const {
    return convertToMultiByte(out, outLength, QZ_CP_LOCALE);
}

// ---- raw texts -----------------------------------------------------------------

unsigned int QzString::length(wchar_t const* s) noexcept {
    return s ? static_cast<unsigned int>(std::wcslen(s)) : 0;
}

// Only the sign of the result has meaning; the size of a non-zero value is whatever the C library
// returns.
int QzString::compare(wchar_t const* a, wchar_t const* b, unsigned int n) {
    int result;
    if (compareNulls(a, b, result)) return result;
    return n == QZ_COUNT_ALL ? std::wcscmp(a, b) : std::wcsncmp(a, b, n);
}

int QzString::compareIgnoreCase(wchar_t const* a, wchar_t const* b, unsigned int n) {
    int result;
    if (compareNulls(a, b, result)) return result;
    // A count of 0 still compares one character. "Abc" and "abD" give 0 for n = 2, and -1 without
    // a limit because C sorts before D.
    uint64_t const limit = n == QZ_COUNT_ALL ? UINT64_MAX : (n == 0 ? 1 : n);
    for (uint64_t i = 0; i < limit; ++i) {
        wint_t ca = std::towupper(static_cast<wint_t>(a[i]));
        wint_t cb = std::towupper(static_cast<wint_t>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) break;
    }
    return 0;
}

int QzString::compareCollate(wchar_t const* a, wchar_t const* b) {
    int result;
    if (compareNulls(a, b, result)) return result;
    return sign(std::wcscoll(a, b));
}

int QzString::indexOf(wchar_t const* s, wchar_t ch, unsigned int start) {
    uint32_t const len = length(s);
    if (!s || start > len) return -1;
    for (uint32_t i = start; i < len; ++i)
        if (s[i] == ch) return static_cast<int>(i);
    return -1;
}

// An empty sub matches at start itself, even when start is the length of s.
int QzString::indexOf(wchar_t const* s, wchar_t const* sub, unsigned int start) {
    if (!s || !sub) return -1;
    uint32_t const len = length(s);
    if (start > len) return -1;
    wchar_t const* hit = std::wcsstr(s + start, sub);
    return hit ? static_cast<int>(hit - s) : -1;
}

int QzString::lastIndexOf(wchar_t const* s, wchar_t ch, unsigned int start, unsigned int end) {
    if (!s) return -1;
    uint32_t const len = length(s);
    if (end > len) end = len;  // QZ_COUNT_ALL included; never read past the NUL
    if (start >= end) return -1;
    // end is exclusive. The test uses i before the decrement, so the unsigned index cannot wrap
    // when start is 0. In "a.b.c" with end 3, cells 2 and 1 are tried and a search for '.' gives
    // 1.
    for (uint32_t i = end; i-- > start;)
        if (s[i] == ch) return static_cast<int>(i);
    return -1;
}

int QzString::tokenIndex(wchar_t const* s, wchar_t const* delims, unsigned int start) {
    if (!s || !delims) return -1;
    uint32_t const len = length(s);
    if (start != 0 && start >= len) return -1;
    // Stopping before the terminator matters: wcschr finds a NUL at the end of delims and would
    // report it as a delimiter.
    for (uint32_t i = start; i < len; ++i)
        if (std::wcschr(delims, s[i])) return static_cast<int>(i);
    return -1;
}

int QzString::lastTokenIndex(wchar_t const* s, wchar_t const* delims, unsigned int start,
                             unsigned int end) {
    if (!s || !delims || end == 0) return -1;
    uint32_t const len = length(s);
    if (end > len) end = len;
    if (end <= start) return -1;
    for (uint32_t i = end; i-- > start;)
        if (std::wcschr(delims, s[i])) return static_cast<int>(i);
    return -1;
}

// ---- SimpleSecureString ----------------------------------------------------------

SimpleSecureString::SimpleSecureString() noexcept : QzString(true) {}

// The base is made secure before the append, so the first block that receives the text is already
// marked.
SimpleSecureString::SimpleSecureString(wchar_t const* text) : QzString(true) {
    append(text);
}

SimpleSecureString::SimpleSecureString(SimpleSecureString const& other) : QzString(true) {
    append(other.c_str());
}

// The base assignment never clears the secure flag, so the copy stays secure.
SimpleSecureString& SimpleSecureString::operator=(SimpleSecureString const& other) {
    QzString::operator=(other);
    return *this;
}

SimpleSecureString& SimpleSecureString::operator=(wchar_t const* text) {
    QzString::operator=(text);
    return *this;
}

// The storage is secure: releasing it wipes every cell, the terminator too.
SimpleSecureString::~SimpleSecureString() {
    storage.release();
}

#include "foundation/fs/QzFileName.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string_view>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzBoundedString.h"

namespace {

using View = std::wstring_view;
constexpr size_t kNone = View::npos;
// Folders of a path that qzFileNameTrimName keeps without a heap block.
constexpr size_t kShortPathFolders = 32;

void require(bool ok) {
    if (!ok) throw QzException(QzErr::InvalidArgument);
}

bool hasDosBits(Qz_OS os) {
    return (os & Qz_OS_DOS_FAMILY) != 0;
}
bool hasUnixBits(Qz_OS os) {
    return (os & Qz_OS_UNIX_FAMILY) != 0;
}

bool isDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Whether p points into s's storage (s's own text, or past its end but inside
// its block).
bool pointsInto(QzString const& s, wchar_t const* p) {
    wchar_t const* begin = s.c_str();
    if (!begin || !p) return false;
    auto const at = reinterpret_cast<std::uintptr_t>(p);
    auto const lo = reinterpret_cast<std::uintptr_t>(begin);
    return at >= lo && at < lo + s.capacityBytes();
}

// A result text built in a QzString of its own, so that the inputs may be
// the text of the string the result goes to. QzString grows only to exactly
// what it is asked for; this grows geometrically.
class TextBuilder {
  public:
    explicit TextBuilder(size_t reserve = 0) {
        if (reserve) grow(reserve);
    }

    void add(View s) {
        if (s.empty()) return;
        grow(size_t{len} + s.size());
        wchar_t* cells = text.getBuffer();
        std::wmemcpy(cells + len, s.data(), s.size());
        len += static_cast<uint32_t>(s.size());
        cells[len] = 0;
    }
    void add(wchar_t c) { add(View(&c, 1)); }
    // Keeps the first n characters (n at most the size).
    void truncate(uint32_t n) {
        if (n < len) text.getBuffer()[len = n] = 0;
    }

    uint32_t size() const { return len; }
    bool endsWith(wchar_t c) const { return len && text.c_str()[len - 1] == c; }
    View view() const { return len ? View(text.c_str(), len) : View(); }
    wchar_t* cells() { return text.getBuffer(); }

    void moveTo(QzString& out) {
        out = std::move(text);
        len = 0;
    }

  private:
    // Room for need characters and the NUL; beyond 32 bits QzString throws 101.
    void grow(size_t need) {
        size_t const have = text.capacityBytes() / sizeof(wchar_t);
        if (need < have) return;
        size_t want = std::max(need, size_t{len} * 2 + 15);
        if (want > 0x3FFFFFFE) want = need;
        if (want > 0xFFFFFFFEu) throw QzException(QzErr::OutOfMemory);
        text.reallocate(static_cast<uint32_t>(want));
    }

    QzString text;
    uint32_t len = 0;
};

View head(View s, size_t n) {
    return s.substr(0, std::min(n, s.size()));
}

// ---- short names ---------------------------------------------------------------

// A component split for the short forms: trailing dots gone, base before the
// last remaining ".", extension after it.
struct SplitName {
    View whole;
    View base;
    View ext;
};

SplitName splitAtLastDot(View s) {
    while (!s.empty() && s.back() == L'.')
        s.remove_suffix(1);
    size_t const dot = s.rfind(L'.');
    if (dot == kNone) return {s, s, View()};
    return {s, s.substr(0, dot), s.substr(dot + 1)};
}

// One component of the DOS form. A component followed by "/" carries it, so
// that "/" counts toward the base or extension: a long folder name loses it,
// and the joining puts it back.
void appendShortDos(TextBuilder& out, View component) {
    TextBuilder cleaned(component.size());
    bool changed = false;
    for (wchar_t c : component) {
        if (c == L' ') {
            changed = true;
        } else if (View(L"[]:;=,").find(c) != kNone) {
            cleaned.add(L'_');
            changed = true;
        } else {
            cleaned.add(c);
        }
    }
    SplitName const parts = splitAtLastDot(cleaned.view());
    View base = parts.base;
    View const ext = parts.ext;
    if (base.empty()) changed = true;
    TextBuilder undotted;
    if (base.find(L'.') != kNone) {
        for (wchar_t c : base)
            if (c != L'.') undotted.add(c);
        base = undotted.view();
        changed = true;
    }
    if (ext.size() <= 3) {
        if (base.size() <= 8 && !changed) {
            out.add(parts.whole);
            return;
        }
        out.add(base.empty() ? ext : head(base, 6));
        out.add(L"~1");
        if (!ext.empty()) {
            out.add(L'.');
            out.add(ext);
        }
        return;
    }
    out.add(head(base, 6));
    if (base.size() < 3) out.add(head(ext, 6 - base.size()));
    out.add(L"~1");
    out.add(L'.');
    out.add(head(ext, 3));
}

void appendShortOs2(TextBuilder& out, View component) {
    TextBuilder cleaned(component.size());
    for (wchar_t c : component) {
        if (c == L' ')
            cleaned.add(L'_');
        else if (View(L"[]:;=,").find(c) != kNone)
            cleaned.add(L'!');
        else
            cleaned.add(c);
    }
    SplitName const parts = splitAtLastDot(cleaned.view());
    View const base = parts.base.substr(0, parts.base.find(L'.'));
    out.add(head(base, 8));
    if (!parts.ext.empty()) {
        out.add(L'.');
        out.add(head(parts.ext, 3));
    }
}

// The frame both short forms share: leading separators as "\", the rest
// upper-cased and cut after each "/", the components joined by one "/".
void makeShort(QzString& out, wchar_t const* path, void (*appendComponent)(TextBuilder&, View)) {
    require(path != nullptr && !pointsInto(out, path));
    TextBuilder result;
    while (*path == L'/' || *path == L'\\') {
        result.add(L'\\');
        ++path;
    }
    if (*path == 0) {
        result.moveTo(out);
        return;
    }
    QzString rest(path);
    rest.toUpper();
    View const text(rest.c_str(), rest.length());
    // Each component runs to and includes the next "/", so a doubled "/"
    // yields a component "/" of its own rather than repeating what follows.
    bool first = true;
    for (size_t start = 0; start < text.size();) {
        size_t const slash = text.find(L'/', start);
        size_t const end = slash == kNone ? text.size() : slash + 1;
        if (!first && !result.endsWith(L'/')) result.add(L'/');
        appendComponent(result, text.substr(start, end - start));
        first = false;
        start = end;
    }
    result.moveTo(out);
}

// ---- in-place edits --------------------------------------------------------------

// Opens count cells at pos of a NUL-terminated text of length len (the
// caller has checked the room).
void openGap(wchar_t* text, size_t len, size_t pos, size_t count) {
    std::wmemmove(text + pos + count, text + pos, len - pos + 1);
}

// ---- trimming --------------------------------------------------------------------

struct ComponentLimits {
    uint32_t folderMax, folderCut, nameMax, nameCut;
};

ComponentLimits limitsFor(Qz_OS target) {
    if (hasDosBits(target)) return {254, 251, 254, 251};
    if (hasUnixBits(target)) return {255, 252, 255, 252};
    return {65535, 65532, 65535, 65532};
}

bool isDrivePrefix(View c) {
    if (c.size() != 2 || c[1] != L':') return false;
    wchar_t const letter = c[0];
    return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

// The trimmed path written over the path it is made from. Every piece kept
// lands at or before the place it is read from (components are only
// dropped, cut, or have characters replaced one for one, and each is
// followed by at least one "/" in the path for the one "/" written), so
// pieces written front to back never overwrite text still to be read.
class InPlaceText {
  public:
    explicit InPlaceText(wchar_t* cells) noexcept : cells(cells) {}

    void add(View s) noexcept {
        std::wmemmove(cells + len, s.data(), s.size());
        len += s.size();
    }
    void add(wchar_t c) noexcept { cells[len++] = c; }
    void dropLast() noexcept { --len; }
    bool endsWith(wchar_t c) const noexcept { return len && cells[len - 1] == c; }
    size_t size() const noexcept { return len; }
    wchar_t* at(size_t i) noexcept { return cells + i; }

  private:
    wchar_t* cells;
    size_t len = 0;
};

// Appends a folder component or the name, cut and cleaned as asked.
void appendTrimmed(InPlaceText& out, View component, uint32_t max, uint32_t cut, Qz_OS target,
                   uint32_t flags, uint32_t& report) {
    if ((flags & QZ_TRIM_SHORTEN) && component.size() > max) {
        component = component.substr(0, cut);
        report |= QZ_TRIM_SHORTEN;
    }
    size_t const start = out.size();
    out.add(component);
    if ((flags & QZ_TRIM_INVALID_CHARS) &&
        qzFileNameReplaceInvalid(out.at(start), static_cast<uint32_t>(component.size()), target) !=
            0)
        report |= QZ_TRIM_INVALID_CHARS;
}

}  // namespace

// ---- attributes ------------------------------------------------------------------

uint32_t qzFileNameConvertAttributes(uint32_t attributes, Qz_OS from, Qz_OS to) {
    if (from == to) return attributes;
    if (hasDosBits(from) && hasUnixBits(to)) {
        bool const readOnly = (attributes & 0x01) != 0;
        if (attributes & 0x10) return readOnly ? 0x416D : 0x41FF;
        // The DOS "normal file" bit marks a regular file. It is not added to
        // a folder, where it would make the type a socket.
        uint32_t const mode = readOnly ? 0x0124 : 0x01B6;
        return (attributes & 0x80) ? (mode | 0x8000) : mode;
    }
    if (hasUnixBits(from) && hasDosBits(to)) {
        uint32_t result = 0;
        if ((attributes & 0xF000) == 0x4000)
            result = 0x10;
        else if (attributes & 0x8000)
            result = 0x80;
        if ((attributes & 0x92) == 0) result |= 0x01;
        return result;
    }
    return attributes;
}

// ---- short names -------------------------------------------------------------------

void qzFileNameMakeShortDOS(QzString& out, wchar_t const* path) {
    makeShort(out, path, appendShortDos);
}

void qzFileNameMakeShortOS2(QzString& out, wchar_t const* path) {
    makeShort(out, path, appendShortOs2);
}

void qzFileNameConvertPath(QzString& path, Qz_NAME_CONVERT convert) {
    require(path.c_str() != nullptr);
    if (convert == Qz_NAME_CONVERT_DOS || convert == Qz_NAME_CONVERT_OS2) {
        QzString const copy(path);
        wchar_t const* text = copy;
        if (convert == Qz_NAME_CONVERT_DOS) {
            qzFileNameMakeShortDOS(path, text);
        } else {
            if (text[0] != 0 && text[1] == L':' && text[2] == L'\\') text += 3;
            qzFileNameMakeShortOS2(path, text);
        }
    }
    path.findAndReplace(L'\\', L'/');
}

// ---- numbering ----------------------------------------------------------------------

void qzFileNameIncrementShortName(wchar_t* name, Qz_NAME_CONVERT convert) {
    require(name != nullptr);
    bool const dos = convert == Qz_NAME_CONVERT_DOS;
    size_t len = std::wcslen(name);
    bool const trailingSlash = len != 0 && name[len - 1] == L'/';
    if (trailingSlash) name[--len] = 0;

    // The extension's dot lies among the last four characters, and not
    // before a "/": a dot in a folder name is not the name's extension.
    size_t baseEnd = len;
    for (size_t i = len; i > 0 && len - i < 4; --i) {
        if (name[i - 1] == L'/') break;
        if (name[i - 1] == L'.') {
            baseEnd = i - 1;
            break;
        }
    }
    size_t baseStart = baseEnd;
    while (baseStart > 0 && name[baseStart - 1] != L'/')
        --baseStart;
    size_t const baseLen = baseEnd - baseStart;

    size_t runStart = baseEnd;
    while (runStart > baseStart && baseEnd - runStart < 5 && isDigit(name[runStart - 1]))
        --runStart;
    bool const hasTail =
        runStart < baseEnd && (!dos || (runStart > baseStart && name[runStart - 1] == L'~'));
    if (hasTail) {
        uint32_t number = 0;
        for (size_t i = runStart; i < baseEnd; ++i)
            number = number * 10 + static_cast<uint32_t>(name[i] - L'0');
        wchar_t digits[65];
        qz_ui32tow(number + 1, digits, 10);
        wchar_t tail[67];
        size_t tailLen = 0;
        if (dos) tail[tailLen++] = L'~';
        for (wchar_t const* d = digits; *d; ++d)
            tail[tailLen++] = *d;
        // The tail is written right-aligned at the end of the base, over the
        // characters to its left; only a tail that outgrows the whole base
        // (one more digit) pushes the extension right.
        size_t at = baseEnd - std::min(tailLen, baseLen);
        if (tailLen > baseLen) {
            openGap(name, len, baseEnd, tailLen - baseLen);
            len += tailLen - baseLen;
        }
        std::wmemcpy(name + at, tail, tailLen);
    } else if (dos) {
        if (baseLen > 7) {
            name[baseEnd - 2] = L'~';
            name[baseEnd - 1] = L'1';
        } else if (baseLen == 7) {
            name[baseEnd - 1] = L'~';
            openGap(name, len, baseEnd, 1);
            name[baseEnd] = L'1';
            ++len;
        } else {
            openGap(name, len, baseEnd, 2);
            name[baseEnd] = L'~';
            name[baseEnd + 1] = L'1';
            len += 2;
        }
    } else if (convert == Qz_NAME_CONVERT_OS2) {
        if (baseLen == 8) {
            name[baseEnd - 1] = L'1';
        } else {
            openGap(name, len, baseEnd, 1);
            name[baseEnd] = L'1';
            ++len;
        }
    }
    if (trailingSlash) {
        name[len++] = L'/';
        name[len] = 0;
    }
}

void qzFileNameIncrementLongName(wchar_t* name, uint32_t capacity) {
    require(name != nullptr && capacity != 0 && name[0] != 0);
    size_t const len = qzwcsnlen_s(name, capacity);
    require(len < capacity);

    // The extension's dot: scanning back to the second character (a leading
    // dot starts a name, not an extension) and not past a "/".
    size_t baseEnd = len;
    for (size_t i = len - 1; i >= 1; --i) {
        if (name[i] == L'/') break;
        if (name[i] == L'.') {
            baseEnd = i;
            break;
        }
    }

    // An existing counter "(digits)" or "()" ends the base; its "(" must lie
    // inside the buffer.
    size_t counterAt = baseEnd;
    uint64_t next = 1;
    if (baseEnd >= 2 && name[baseEnd - 1] == L')') {
        size_t digitsStart = baseEnd - 1;
        while (digitsStart > 0 && isDigit(name[digitsStart - 1]))
            --digitsStart;
        if (digitsStart > 0 && name[digitsStart - 1] == L'(') {
            uint64_t value = 0;
            for (size_t i = digitsStart; i < baseEnd - 1 && value <= 0xFFFFFFFFu; ++i)
                value = value * 10 + static_cast<uint64_t>(name[i] - L'0');
            // A counter past 32 bits cannot go up: a fresh "(1)" follows it,
            // still a name not produced before.
            if (value < 0xFFFFFFFFu) {
                counterAt = digitsStart - 1;
                next = value + 1;
            }
        }
    }
    wchar_t counter[68] = L"(";
    qz_ui32tow(static_cast<uint32_t>(next), counter + 1, 10);
    size_t counterLen = std::wcslen(counter);
    counter[counterLen++] = L')';
    counter[counterLen] = 0;
    // The counter must fit with the NUL; the extension is cut to what is left.
    require(counterAt + counterLen < capacity);

    QzString const extension(name + baseEnd);
    std::wmemcpy(name + counterAt, counter, counterLen);
    size_t const extAt = counterAt + counterLen;
    qzwcsncpy_s(name + extAt, static_cast<uint32_t>(capacity - extAt),
                static_cast<wchar_t const*>(extension), QZ_COUNT_ALL);
}

void qzFileNameIncrementName(wchar_t* name, uint32_t capacity, Qz_NAME_CONVERT convert) {
    if (convert == Qz_NAME_CONVERT_NONE) {
        qzFileNameIncrementLongName(name, capacity);
        return;
    }
    // A short tail grows the name by at most two characters.
    require(name != nullptr && capacity != 0);
    require(size_t{qzwcsnlen_s(name, capacity)} + 2 < capacity);
    qzFileNameIncrementShortName(name, convert);
}

// ---- joining and splitting ---------------------------------------------------------

void qzFileNameMakePath(QzString& out, wchar_t const* folder, wchar_t const* name) {
    require(folder != nullptr && name != nullptr);
    View const f(folder);
    View const n(name);
    TextBuilder result(f.size() + n.size() + 1);
    result.add(f);
    if (!f.empty() && f.back() != L'/') result.add(L'/');
    result.add(n);
    result.moveTo(out);
}

wchar_t const* qzFileNameFindName(wchar_t const* path, uint32_t length) {
    require(path != nullptr && length != 0);
    size_t const len = qzwcsnlen_s(path, length);
    for (size_t i = len; i-- > 0;)
        if (path[i] == L'/' && i + 1 != len) return path + i + 1;
    return path[0] == L'/' ? path + 1 : path;
}

uint32_t qzFileNameGetPathComponentCount(wchar_t const* path) {
    require(path != nullptr);
    View const p(path);
    if (p.empty()) return 0;
    auto const inner = std::count(p.begin(), p.end() - 1, L'/');
    return 1 + static_cast<uint32_t>(inner);
}

bool qzFileNameGetPathComponent(QzString& out, wchar_t const* path, uint32_t index) {
    require(path != nullptr);
    View const p(path);
    size_t start = 0;
    for (uint32_t i = 0; i < index; ++i) {
        size_t const slash = p.find(L'/', start);
        if (slash == kNone) {
            out = QzString();
            return false;
        }
        start = slash + 1;
    }
    View rest = p.substr(start);
    if (rest.size() > 1) {
        size_t const slash = rest.find(L'/', 1);
        if (slash != kNone) rest = rest.substr(0, slash + 1);
    }
    TextBuilder result(rest.size());
    result.add(rest);
    result.moveTo(out);
    return true;
}

bool qzFileNameGetPathComponents(QzString& out, wchar_t const* path, uint32_t count) {
    require(path != nullptr);
    View p(path);
    if (count != qzFileNameGetPathComponentCount(path)) {
        size_t end = 0;
        for (uint32_t i = 0; i < count; ++i) {
            size_t const slash = p.find(L'/', end);
            if (slash == kNone) {
                out = QzString();
                return false;
            }
            end = slash + 1;
        }
        p = p.substr(0, end);
    }
    TextBuilder result(p.size());
    result.add(p);
    result.moveTo(out);
    return true;
}

QzString& qzFileNameGetNameWithoutExtension(QzString& out, wchar_t const* name, uint32_t length,
                                            bool bareNameHasExtension) {
    require(name != nullptr);
    View const n(name, qzwcsnlen_s(name, length));
    size_t const dot = n.rfind(L'.');
    size_t const slash = n.rfind(L'/');
    size_t cut = n.size();
    if (dot != kNone) {
        if (slash != kNone ? dot > slash : bareNameHasExtension) cut = dot;
    }
    TextBuilder result(cut);
    result.add(n.substr(0, cut));
    result.moveTo(out);
    return out;
}

uint32_t qzFileNameReplaceInvalid(wchar_t* name, uint32_t length, Qz_OS target) {
    if (!hasDosBits(target)) return 0;
    require(name != nullptr && length != 0);
    uint32_t replaced = 0;
    for (uint32_t i = 0; i < length && name[i] != 0; ++i) {
        if (View(L"<>:\"*?|").find(name[i]) != kNone) {
            name[i] = L'_';
            ++replaced;
        }
    }
    return replaced;
}

// ---- stored form ----------------------------------------------------------------------

namespace {

bool isDot(View c) noexcept {
    return c.size() == 1 && c[0] == L'.';
}
bool isDotDot(View c) noexcept {
    return c.size() == 2 && c[0] == L'.' && c[1] == L'.';
}

// Whether p is already in its stored form, so that trimming leaves it as it
// is but for a trailing "/": no leading "/", no empty, "." or ".."
// component, nothing to replace or drop, nothing to cut, and no more folders
// than are kept.
bool alreadyTrimmed(View p, uint32_t flags, ComponentLimits const& limits) {
    if (p.empty() || p[0] == L'/' || (flags & (QZ_TRIM_INVALID_CHARS | QZ_TRIM_DRIVE)))
        return false;
    bool const shorten = (flags & QZ_TRIM_SHORTEN) != 0;
    size_t folders = 0;
    for (size_t start = 0;;) {
        size_t const slash = p.find(L'/', start);
        if (slash == kNone) {
            View const name = p.substr(start);  // empty after a trailing "/"
            return !isDot(name) && !isDotDot(name) && !(shorten && name.size() > limits.nameMax);
        }
        View const folder = p.substr(start, slash - start);
        if (folder.empty() || isDot(folder) || isDotDot(folder)) return false;
        if ((shorten && folder.size() > limits.folderMax) || ++folders > QZ_TRIM_MAX_FOLDERS)
            return false;
        start = slash + 1;
    }
}

}  // namespace

uint32_t qzFileNameTrimNameInPlace(wchar_t* path, uint32_t& length, Qz_OS target, uint32_t flags) {
    require(path != nullptr);
    if (hasDosBits(target)) flags |= QZ_TRIM_INVALID_CHARS;
    ComponentLimits const limits = limitsFor(target);
    View const p(path, length);

    // The usual stored name is kept as it is but for a trailing "/".
    if (alreadyTrimmed(p, flags, limits)) {
        bool const trailing = p.back() == L'/';
        if (trailing && (flags & QZ_TRIM_TRAILING_SLASH)) path[--length] = 0;
        return trailing ? QZ_TRIM_TRAILING_SLASH : 0;
    }

    // First the folders kept, as views into path; nothing is written until
    // the path is known to be taken, so a refused one stays as it was. ".."
    // takes back the last folder or, with none left, is counted as a climb
    // and dropped. A path has no more folders than slashes: the stack is
    // sized for this path, so the usual short one costs no clearing of room
    // for the longest.
    size_t const room = std::min<size_t>(std::count(p.begin(), p.end(), L'/'), QZ_TRIM_MAX_FOLDERS);
    std::array<View, kShortPathFolders> shortFolders;
    std::vector<View> longFolders;
    View* folders = shortFolders.data();
    if (room > shortFolders.size()) {
        longFolders.resize(room);
        folders = longFolders.data();
    }
    size_t folderCount = 0;
    uint32_t climbs = 0;
    uint32_t report = 0;
    auto const resolve = [&](View c) {
        if (c.empty() || isDot(c)) return;
        if (isDotDot(c)) {
            if (folderCount != 0) {
                --folderCount;
            } else {
                ++climbs;
                report |= QZ_TRIM_CLIMBED;
            }
            return;
        }
        // Too deep a path is refused whole: a cut one would name another
        // entry (its last folder taking the place of the file).
        if (folderCount == QZ_TRIM_MAX_FOLDERS) qzfs::throwError(ENAMETOOLONG, path);
        folders[folderCount++] = c;
    };

    View name;
    for (size_t start = 0;;) {
        size_t const slash = p.find(L'/', start);
        if (slash == kNone) {
            name = p.substr(start);
            break;
        }
        resolve(p.substr(start, slash - start));
        start = slash + 1;
    }
    // A ".." in the last place is a folder step like any other: a stored
    // name must not end by climbing out of its base.
    if (isDotDot(name)) {
        resolve(name);
        name = View();
    }

    InPlaceText result(path);
    if (!p.empty() && p[0] == L'/') {
        if (flags & QZ_TRIM_LEADING_SLASH)
            report |= QZ_TRIM_LEADING_SLASH;
        else
            result.add(L'/');
    }
    for (size_t i = 0; i < folderCount; ++i) {
        View const folder = folders[i];
        if (i == 0 && isDrivePrefix(folder)) {
            if (flags & QZ_TRIM_DRIVE) {
                report |= QZ_TRIM_DRIVE;
                continue;
            }
            result.add(folder);
        } else {
            appendTrimmed(result, folder, limits.folderMax, limits.folderCut, target, flags,
                          report);
        }
        result.add(L'/');
    }
    if (!name.empty())
        appendTrimmed(result, name, limits.nameMax, limits.nameCut, target, flags, report);
    if (result.endsWith(L'/')) {
        report |= QZ_TRIM_TRAILING_SLASH;
        if (flags & QZ_TRIM_TRAILING_SLASH) result.dropLast();
    }
    length = static_cast<uint32_t>(result.size());
    path[length] = 0;
    return std::min<uint32_t>(climbs, 0xFFFF) << 16 | report;
}

uint32_t qzFileNameTrimName(QzString& out, wchar_t const* path, Qz_OS target, uint32_t flags) {
    require(path != nullptr && !pointsInto(out, path));
    // The rule runs on a copy in the result's own block: out is set only
    // once the path is taken.
    View const p(path);
    TextBuilder result(p.size());
    result.add(p);
    uint32_t length = result.size();
    uint32_t const report =
        length ? qzFileNameTrimNameInPlace(result.cells(), length, target, flags) : 0;
    result.truncate(length);
    result.moveTo(out);
    return report;
}

void qzFileNameTrimPath(QzString& out, Qz_PATH_STORE store, wchar_t const* base,
                        wchar_t const* path) {
    require(path != nullptr);
    View const p(path);
    wchar_t const* text = path;
    if (store == Qz_PATH_STORE_NONE) {
        text = qzFileNameFindName(path, QZ_COUNT_ALL);
    } else if ((store == Qz_PATH_STORE_CURRENT || store == Qz_PATH_STORE_SPECIFY) && base &&
               *base) {
        // base covers path only up to a component boundary: "/home/u" is no
        // folder of "/home/user/x". Its trailing "/" does not count, so
        // "/home/u/" and "/home/u" are the same base.
        View b(base);
        while (!b.empty() && b.back() == L'/')
            b.remove_suffix(1);
        if (p.substr(0, b.size()) == b && (p.size() == b.size() || p[b.size()] == L'/'))
            text = path + b.size();
    }
    if (*text == 0) {
        out = QzString();
        return;
    }
    // path may be out's own text.
    QzString const copy(text);
    qzFileNameTrimName(out, copy, Qz_OS_NONE, QZ_TRIM_LEADING_SLASH | QZ_TRIM_INVALID_CHARS);
}

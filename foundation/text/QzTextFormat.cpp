// The template formatter and the C-style wrappers of the locale formatter.
#include "foundation/text/QzTextFormat.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include "foundation/object/QzException.h"
#include "foundation/text/QzBoundedString.h"

namespace {

enum class Value : uint8_t { WideText, NarrowText, Number };
enum class Print : uint8_t { Text, Decimal, Hex8, Hex8Upper, Hex16, Hex32, Hex64 };

// One conversion of the template language: what it reads and how it prints.
struct Conversion {
    wchar_t const* letters;
    Value value;
    bool wide64;      // reads 64 bits (else 32)
    bool signExtend;  // a 32-bit value widened as signed
    Print print;
};

// Longest letters first: the parser takes the first row that matches.
constexpr Conversion kConversions[] = {
    {L"llu", Value::Number, true, false, Print::Decimal},
    {L"llx", Value::Number, true, false, Print::Hex64},
    {L"ll", Value::Number, true, false, Print::Decimal},
    {L"lu", Value::Number, false, false, Print::Decimal},
    {L"lx", Value::Number, false, false, Print::Hex32},
    {L"l", Value::Number, false, false, Print::Decimal},
    {L"s", Value::WideText, false, false, Print::Text},
    {L"t", Value::NarrowText, false, false, Print::Text},
    {L"u", Value::Number, false, true, Print::Decimal},
    {L"x", Value::Number, false, false, Print::Hex16},
    {L"b", Value::Number, false, false, Print::Hex8},
    {L"B", Value::Number, false, false, Print::Hex8Upper},
};
// An insert without letters is a wide text.
constexpr Conversion kNoLetters = {L"", Value::WideText, false, false, Print::Text};

constexpr unsigned int kMaxInsert = 9;

struct InsertLayout {
    Conversion const* conversion = nullptr;  // null: the number is not used
    uint32_t width = 0;
    bool left = false;
    bool zero = false;
};

bool isInsertDigit(wchar_t c) noexcept {
    return c >= L'1' && c <= L'9';
}

// The character after letters when p starts with them, else null.
wchar_t const* afterLetters(wchar_t const* p, wchar_t const* letters) noexcept {
    for (; *letters; ++letters, ++p)
        if (*p != *letters) return nullptr;
    return p;
}

// Parses the insert whose number is at p (just after its "%"). Returns the
// character after its closing "!", or null when it is malformed or asks for
// a width above kQzTextMaxWidth.
wchar_t const* parseInsert(wchar_t const* p, unsigned int& number, InsertLayout& layout) noexcept {
    if (!isInsertDigit(*p)) return nullptr;
    number = static_cast<unsigned int>(*p++ - L'0');
    if (*p++ != L'!') return nullptr;
    layout = InsertLayout{};
    if (*p == L'-') {
        layout.left = true;
        ++p;
    }
    layout.zero = *p == L'0';
    // Digits beyond the limit are still consumed, so that the insert is
    // refused as a whole; the width never overflows.
    bool tooWide = false;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        layout.width = layout.width * 10 + static_cast<uint32_t>(*p - L'0');
        if (layout.width > kQzTextMaxWidth) {
            tooWide = true;
            layout.width = kQzTextMaxWidth;
        }
    }
    if (tooWide) return nullptr;
    layout.conversion = &kNoLetters;
    for (Conversion const& c : kConversions) {
        if (wchar_t const* after = afterLetters(p, c.letters)) {
            layout.conversion = &c;
            p = after;
            break;
        }
    }
    if (*p++ != L'!') return nullptr;
    return p;
}

// The value of one insert, fetched and checked against its conversion.
struct InsertValue {
    wchar_t const* wide = nullptr;
    char const* narrow = nullptr;
    uint64_t number = 0;
};

// False when the insert's kind does not fit the conversion: texts for text
// conversions of their own width of character, numbers for numbers, and a
// 64-bit number only where 64 bits are read or the value prints in decimal.
bool fetch(Conversion const& c, QzTextInsert const& insert, InsertValue& value) noexcept {
    using Kind = QzTextInsert::Kind;
    Kind const kind = insert.getKind();
    switch (c.value) {
        case Value::WideText:
            value.wide = insert.getWide();
            return kind == Kind::WideText;
        case Value::NarrowText:
            value.narrow = insert.getNarrow();
            return kind == Kind::NarrowText;
        case Value::Number:
            break;
    }
    if (kind == Kind::Int32 || kind == Kind::UInt32) {
        // Where 64 bits are read, a 32-bit value widens by its own sign (as
        // it was built); else the conversion says how its 32 bits widen.
        auto const word = static_cast<uint32_t>(insert.getNumber());
        if (c.wide64)
            value.number = insert.getNumber();
        else if (c.signExtend)
            value.number = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
        else
            value.number = word;
        return true;
    }
    if (kind == Kind::Int64 || kind == Kind::UInt64) {
        // A decimal insert shows any integer whole, so that a size or count
        // passed at 64 bits never empties a line; a hex insert has the
        // width its letters give and takes no wider value.
        value.number = insert.getNumber();
        return c.wide64 || c.print == Print::Decimal;
    }
    return false;
}

// The output text, built in scratch storage that grows geometrically and is
// never zero-filled; take() hands it over in a string of exactly its size,
// so a short line costs no large zeroed block.
class OutputText {
  public:
    // Room for the template and a line's worth of inserts to begin with; a
    // template too long to leave 1,024 cells beside it is refused, as it
    // always was.
    explicit OutputText(uint64_t templateLength) {
        if (templateLength + 1024 > kMaxCells) throw QzException(QzErr::OutOfMemory);
        cells.reserve(static_cast<size_t>(templateLength + kFirstRoom));
    }
    void append(wchar_t const* p, uint32_t n) {
        if (n == 0) return;
        check(n);
        cells.append(p, n);
    }
    void repeat(wchar_t c, uint32_t n) {
        if (n == 0) return;
        check(n);
        cells.append(n, c);
    }
    // Always with storage, "" at least, as the text had before.
    QzString take() {
        QzString text;
        auto const used = static_cast<unsigned int>(cells.size());
        text.reallocate(used);
        if (used) std::wmemcpy(text.getBuffer(), cells.data(), used);
        return text;
    }

  private:
    static constexpr uint64_t kMaxCells = 0x3FFFFFFEu;
    static constexpr uint64_t kFirstRoom = 128;
    void check(uint32_t n) const {
        if (uint64_t{cells.size()} + n > kMaxCells) throw QzException(QzErr::OutOfMemory);
    }

    std::wstring cells;
};

// The text of one value, before padding: a wide text that needs no
// escaping is used where it lies; any other value is made in scratch.
std::wstring_view formatValue(QzStringFormat const* formatter, Conversion const& c,
                              InsertValue const& v, QzString& scratch) {
    auto inScratch = [&scratch] { return std::wstring_view(scratch, scratch.length()); };
    switch (c.value) {
        // Inserts carry names and texts from outside: their controls are
        // shown, never sent to the terminal.
        case Value::WideText: {
            if (!v.wide) return L"(NULL)";
            uint32_t const length = QzString::length(v.wide);
            if (qzIsShowableAsIs(v.wide, length)) return std::wstring_view(v.wide, length);
            scratch = qzShowableText(v.wide, length);
            return inScratch();
        }
        case Value::NarrowText:
            if (!v.narrow) return L"(NULL)";
            scratch = qzShowableText(QzString(v.narrow, QZ_COUNT_ALL, QZ_CP_LOCALE).c_str());
            return inScratch();
        case Value::Number:
            break;
    }
    if (!formatter) {
        wchar_t digits[65];
        scratch = qz_ui64tow(v.number, digits, 10);
        return inScratch();
    }
    switch (c.print) {
        case Print::Decimal:
            formatter->toString(scratch, static_cast<unsigned long long>(v.number));
            break;
        case Print::Hex8:
        case Print::Hex8Upper:
            formatter->toHexString(scratch, static_cast<unsigned char>(v.number),
                                   c.print == Print::Hex8Upper);
            break;
        case Print::Hex16:
            formatter->toHexString(scratch, static_cast<unsigned short>(v.number), false);
            break;
        case Print::Hex32:
            formatter->toHexString(scratch, static_cast<unsigned int>(v.number), false);
            break;
        case Print::Hex64:
            formatter->toHexString(scratch, static_cast<unsigned long long>(v.number), false);
            break;
        case Print::Text:
            break;
    }
    return inScratch();
}

int formatTemplate(QzStringFormat const* formatter, QzString& out, wchar_t const* templ,
                   std::span<QzTextInsert const> inserts) {
    if (!templ) {
        out.truncate(0);
        return kQzTextFailed;
    }
    uint64_t const templLength = std::wcslen(templ);
    // Built aside: the template or an insert may lie in out.
    OutputText result(templLength);
    if (templLength == 0) {
        out = result.take();
        return kQzTextOk;
    }

    // The check: every insert well formed; the last insert of a number sets
    // its conversion, width and padding.
    InsertLayout layouts[kMaxInsert + 1];
    bool anyInsert = false;
    for (wchar_t const* p = templ; *p;) {
        if (*p++ != L'%') continue;
        if (*p == L'%' || *p == L'!') {
            ++p;
            continue;
        }
        unsigned int number = 0;
        InsertLayout layout;
        p = parseInsert(p, number, layout);
        if (!p) {
            out.truncate(0);
            return kQzTextFailed;
        }
        layouts[number] = layout;
        anyInsert = true;
    }
    if (!anyInsert) {
        result.append(templ, static_cast<uint32_t>(templLength));
        out = result.take();
        return kQzTextOk;
    }

    // Values for the numbers up to the first one not used; the later ones
    // stay null or 0. A number beyond the inserts given is never read.
    InsertValue values[kMaxInsert + 1];
    bool fetching = true;
    for (unsigned int n = 1; n <= kMaxInsert; ++n) {
        if (!layouts[n].conversion) {
            fetching = false;
            continue;
        }
        if (n > inserts.size() ||
            (fetching && !fetch(*layouts[n].conversion, inserts[n - 1], values[n]))) {
            out.truncate(0);
            return kQzTextFailed;
        }
    }

    QzString scratch;
    for (wchar_t const* p = templ; *p;) {
        wchar_t const* literal = p;
        while (*p && *p != L'%')
            ++p;
        result.append(literal, static_cast<uint32_t>(p - literal));
        if (!*p) break;
        ++p;
        if (*p == L'%') {
            result.append(L"%", 1);
            ++p;
            continue;
        }
        unsigned int number = 0;
        InsertLayout ignored;
        wchar_t const* next = parseInsert(p, number, ignored);
        if (!next) {
            out = result.take();
            return kQzTextFailed;
        }
        p = next;
        InsertLayout const& layout = layouts[number];
        std::wstring_view const value =
            formatValue(formatter, *layout.conversion, values[number], scratch);
        auto const length = static_cast<uint32_t>(value.size());
        uint32_t const pad = layout.width > length ? layout.width - length : 0;
        bool const isNumber = layout.conversion->value == Value::Number;
        if (!layout.left) result.repeat(layout.zero && isNumber ? L'0' : L' ', pad);
        result.append(value.data(), length);
        if (layout.left) result.repeat(L' ', pad);
    }
    out = result.take();
    return kQzTextOk;
}

QzStringFormat const* formatterOf(void* handle) noexcept {
    return static_cast<QzStringFormat const*>(handle);
}

// Runs a conversion of the formatter on a handle with the wrappers' rules.
template <class Op>
int convert(void* handle, Op op) noexcept {
    QzStringFormat const* formatter = formatterOf(handle);
    if (!formatter) return kQzTextFailed;
    try {
        op(*formatter);
        return kQzTextOk;
    } catch (...) {
        return kQzTextFailed;
    }
}

}  // namespace

void* qzTextInitFormatter() noexcept {
    try {
        return new (std::nothrow) QzStringFormat();
    } catch (...) {
        return nullptr;
    }
}

void qzTextEndFormatter(void* handle) noexcept {
    // The handle owns its formatter: it came from qzTextInitFormatter.
    std::unique_ptr<QzStringFormat const> formatter(formatterOf(handle));
}

int qzTextVFormat(void* handle, QzString& out, wchar_t const* format,
                  std::span<QzTextInsert const> inserts) noexcept {
    try {
        return formatTemplate(formatterOf(handle), out, format, inserts);
    } catch (...) {
        out.truncate(0);
        return kQzTextFailed;
    }
}

uint32_t qzTextGetDateFormat(void* handle) noexcept {
    QzStringFormat const* formatter = formatterOf(handle);
    return formatter ? formatter->getDateOrder() : 0;
}

uint32_t qzTextGetTimeFormat(void* handle) noexcept {
    QzStringFormat const* formatter = formatterOf(handle);
    return formatter ? formatter->getIs24Hour() : 0;
}

int qzTextToString(void* handle, QzString& out, QzDate const& date, unsigned short flags) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toString(out, date, flags); });
}

int qzTextToString(void* handle, QzString& out, unsigned short value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toString(out, value); });
}

int qzTextToString(void* handle, QzString& out, unsigned int value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toString(out, value); });
}

int qzTextToString(void* handle, QzString& out, unsigned long long value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toString(out, value); });
}

int qzTextToHexString(void* handle, QzString& out, unsigned short value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toHexString(out, value, false); });
}

int qzTextToHexString(void* handle, QzString& out, unsigned int value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toHexString(out, value, false); });
}

int qzTextToHexString(void* handle, QzString& out, unsigned long long value) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.toHexString(out, value, false); });
}

int qzTextAttributeToString(void* handle, QzString& out, unsigned int attributes,
                            unsigned short flags) noexcept {
    return convert(handle,
                   [&](QzStringFormat const& f) { f.attributeToString(out, attributes, flags); });
}

int qzTextSizeToString(void* handle, QzString& out, unsigned long long size,
                       unsigned short flags) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.sizeToString(out, size, flags); });
}

int qzTextRatioToString(void* handle, QzString& out, unsigned long long reference,
                        unsigned long long part) noexcept {
    return convert(handle, [&](QzStringFormat const& f) { f.ratioToString(out, reference, part); });
}

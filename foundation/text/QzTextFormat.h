#pragma once
// Message templates and the C-style handle around the locale formatter.
//
// A template is a wide text with numbered inserts:
//     "%" n "!" ["-"] [width] conversion "!"
// n is one digit 1 to 9; "-" pads after the value instead of before it;
// width is the minimum number of characters, and a first width digit "0"
// pads numbers with "0" (strings, and left-justified numbers, always with
// blanks); the conversion is one of
//     "s" or none  wide text ("(NULL)" for a null pointer)
//     "t"          narrow text in the locale's code set ("(NULL)" for null)
//     "u"          32-bit integer, sign-extended, as unsigned decimal
//     "lu", "l"    32-bit unsigned decimal
//     "llu", "ll"  64-bit unsigned decimal
//     (a 64-bit insert is shown whole by every decimal conversion)
//     "x"          4 hex digits of the low 16 bits of a 32-bit integer
//     "lx", "llx"  8 or 16 hex digits of a 32- or 64-bit integer
//     "b", "B"     2 lower- or upper-case hex digits of the low 8 bits
// "%%" is one "%". Decimals are grouped by the formatter; without one every
// number, hex included, is plain unsigned decimal. When a number occurs in
// several inserts, the last of them sets the conversion for all. Inserts
// are numbered from 1 without gaps: after the first number the template
// does not use, the numbers get a null or 0 value.
//
// Only the template is ever interpreted. Inserts are values and come out as
// they are: a file name or comment from outside passes as an insert, never
// as a template, and a "%" in it is just a "%". Their control characters
// come out escaped (qzShowableText), so that no insert drives the terminal
// or starts a line of its own.
//
// The functions never throw: they return 0 on success and 4 on failure (a
// bad template, a width above kQzTextMaxWidth, an insert number beyond the
// inserts given, an insert of the wrong kind for its conversion, a null
// handle where one is needed, or an exception such as lack of memory).
#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzStringFormat.h"

constexpr int kQzTextOk = 0;
constexpr int kQzTextFailed = 4;
// Widest field a template may ask for.
constexpr uint32_t kQzTextMaxWidth = 1024;

template <class T>
concept QzTextInsertInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
    !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
    !std::same_as<T, char32_t>;

// One insert value, tagged with its kind so that the formatter can tell it
// from what the conversion expects. Built implicitly from wide and narrow
// texts, QzString, integers (characters and bool are refused at compile
// time) and enumerations (as their underlying integer). It only points to
// texts: it must not outlive them.
class QzTextInsert {
  public:
    enum class Kind : uint8_t { WideText, NarrowText, Int32, UInt32, Int64, UInt64 };

    constexpr QzTextInsert(wchar_t const* text) noexcept : kind(Kind::WideText), wide(text) {}
    // An empty string is "", not a null text.
    QzTextInsert(QzString const& text) noexcept
        : kind(Kind::WideText), wide(static_cast<wchar_t const*>(text)) {}
    constexpr QzTextInsert(char const* text) noexcept : kind(Kind::NarrowText), narrow(text) {}
    template <QzTextInsertInteger T>
    constexpr QzTextInsert(T value) noexcept
        : kind(sizeof(T) <= 4 ? (std::is_signed_v<T> ? Kind::Int32 : Kind::UInt32)
                              : (std::is_signed_v<T> ? Kind::Int64 : Kind::UInt64)),
          number(static_cast<uint64_t>(value)) {}
    template <class E>
    requires std::is_enum_v<E>
    constexpr QzTextInsert(E value) noexcept
        : QzTextInsert(static_cast<std::underlying_type_t<E>>(value)) {}
    // Which kind of null text is meant: pass a typed null pointer.
    QzTextInsert(std::nullptr_t) = delete;

    constexpr Kind getKind() const noexcept { return kind; }
    constexpr wchar_t const* getWide() const noexcept {
        return kind == Kind::WideText ? wide : nullptr;
    }
    constexpr char const* getNarrow() const noexcept {
        return kind == Kind::NarrowText ? narrow : nullptr;
    }
    // The value converted to 64 bits (signed kinds sign-extended); 0 for texts.
    constexpr uint64_t getNumber() const noexcept {
        return kind == Kind::WideText || kind == Kind::NarrowText ? 0 : number;
    }

  private:
    Kind kind;
    union {
        wchar_t const* wide;
        char const* narrow;
        uint64_t number;
    };
};

// Creates a formatter for the locale as it is now and returns it as a
// handle; null on any failure.
void* qzTextInitFormatter() noexcept;
// Destroys a formatter; null is ignored.
void qzTextEndFormatter(void* handle) noexcept;

// Holds a formatter handle and ends it.
struct QzTextFormatterDeleter {
    void operator()(void* handle) const noexcept { qzTextEndFormatter(handle); }
};
using QzTextFormatterPtr = std::unique_ptr<void, QzTextFormatterDeleter>;

// Formats the template into out through the formatter (null: none). On a
// template error out is empty; on an error found while writing (a "%" before
// "!") out holds the text before it. The inserts must outlive the call.
int qzTextVFormat(void* handle, QzString& out, wchar_t const* format,
                  std::span<QzTextInsert const> inserts) noexcept;

// The same with the inserts as arguments:
//     qzTextFormat(handle, out, L"%1!s!: %2!lu! files", name, count);
template <class... Args>
int qzTextFormat(void* handle, QzString& out, wchar_t const* format, Args const&... args) noexcept {
    std::array<QzTextInsert, sizeof...(Args)> const inserts{QzTextInsert(args)...};
    return qzTextVFormat(handle, out, format, inserts);
}

// The formatter's date order (Qz_DATE_ORDER_*) and 24-hour flag; 0 for a
// null handle.
uint32_t qzTextGetDateFormat(void* handle) noexcept;
uint32_t qzTextGetTimeFormat(void* handle) noexcept;

// The formatter's conversions (QzStringFormat); hex in lower case. A null
// handle gives 4 and leaves out untouched.
int qzTextToString(void* handle, QzString& out, QzDate const& date, unsigned short flags) noexcept;
int qzTextToString(void* handle, QzString& out, unsigned short value) noexcept;
int qzTextToString(void* handle, QzString& out, unsigned int value) noexcept;
int qzTextToString(void* handle, QzString& out, unsigned long long value) noexcept;
int qzTextToHexString(void* handle, QzString& out, unsigned short value) noexcept;
int qzTextToHexString(void* handle, QzString& out, unsigned int value) noexcept;
int qzTextToHexString(void* handle, QzString& out, unsigned long long value) noexcept;
int qzTextAttributeToString(void* handle, QzString& out, unsigned int attributes,
                            unsigned short flags) noexcept;
int qzTextSizeToString(void* handle, QzString& out, unsigned long long size,
                       unsigned short flags) noexcept;
int qzTextRatioToString(void* handle, QzString& out, unsigned long long reference,
                        unsigned long long part) noexcept;

#pragma once
// Wide strings of 4-byte wchar_t cells held in one QzBuffer, the locale
// start-up and the two code-page conversions (0 or 1: the locale's code set,
// 65001: UTF-8) through which narrow text enters and leaves the system.
#include <cwchar>

#include "foundation/QzBuffer.h"

constexpr unsigned int QZ_COUNT_ALL = 0xFFFFFFFFu;  // "up to the terminator"
constexpr unsigned int QZ_CP_LOCALE = 0;
constexpr unsigned int QZ_CP_UTF8 = 65001;

class QzString {
public:
    QzString() noexcept = default;
    QzString(wchar_t const* text);
    QzString(QzString const& other);
    QzString(QzString&& other) noexcept;
    QzString(char const* text, unsigned int count, unsigned int codePage);
    QzString& operator=(QzString const& other);
    QzString& operator=(QzString&& other) noexcept;
    QzString& operator=(wchar_t const* text);
    QzString& operator=(char const* text);  // from code page 0
    ~QzString() = default;

    // The text, or null while the string has no storage.
    wchar_t const* c_str() const noexcept;
    wchar_t* getBuffer() noexcept;
    // The text, or "" while the string has no storage.
    operator wchar_t const*() const noexcept;
    unsigned int length() const noexcept;
    bool isEmpty() const noexcept { return length() == 0; }
    // Capacity in bytes of the storage.
    unsigned int capacityBytes() const noexcept { return storage.getSize(); }

    QzString& attach(void* block, unsigned int size);
    void* detach() noexcept;

    QzString& reallocate(unsigned int n);
    void truncate(unsigned int n) noexcept;

    QzString& append(wchar_t const* text, unsigned int count = QZ_COUNT_ALL);
    QzString& append(char const* text, unsigned int count, unsigned int codePage);
    QzString& insert(unsigned int pos, wchar_t const* text, unsigned int count = QZ_COUNT_ALL);
    QzString& findAndReplace(wchar_t const* find, wchar_t const* replace);
    QzString& findAndReplace(wchar_t find, wchar_t replace);
    QzString& trim();
    QzString& toLower();
    QzString& toUpper();

    QzString& mid(QzString& out, unsigned int start, unsigned int count) const;
    bool startsWith(wchar_t const* text, unsigned int count = QZ_COUNT_ALL) const;
    bool endsWith(wchar_t const* text, unsigned int count = QZ_COUNT_ALL) const;
    bool startsWith(wchar_t ch) const;
    bool endsWith(wchar_t ch) const;
    char const* convertToMultiByte(QzBuffer& out, unsigned int* outLength,
                                   unsigned int codePage) const;
    char const* convertToAnsi(QzBuffer& out, unsigned int* outLength) const;

    static unsigned int length(wchar_t const* s) noexcept;
    static int compare(wchar_t const* a, wchar_t const* b, unsigned int n = QZ_COUNT_ALL);
    static int compareIgnoreCase(wchar_t const* a, wchar_t const* b,
                                 unsigned int n = QZ_COUNT_ALL);
    static int compareCollate(wchar_t const* a, wchar_t const* b);
    static int indexOf(wchar_t const* s, wchar_t ch, unsigned int start = 0);
    static int indexOf(wchar_t const* s, wchar_t const* sub, unsigned int start = 0);
    static int lastIndexOf(wchar_t const* s, wchar_t ch, unsigned int start = 0,
                           unsigned int end = QZ_COUNT_ALL);
    static int tokenIndex(wchar_t const* s, wchar_t const* delims, unsigned int start = 0);
    static int lastTokenIndex(wchar_t const* s, wchar_t const* delims, unsigned int start = 0,
                              unsigned int end = QZ_COUNT_ALL);

protected:
    explicit QzString(bool secureStorage) noexcept : storage(secureStorage) {}

    QzBuffer storage;
};

// A QzString whose storage is wiped whenever it is given up.
class SimpleSecureString : public QzString {
public:
    SimpleSecureString() noexcept;
    SimpleSecureString(wchar_t const* text);
    SimpleSecureString(SimpleSecureString const& other);
    SimpleSecureString& operator=(SimpleSecureString const& other);
    SimpleSecureString& operator=(wchar_t const* text);
    ~SimpleSecureString();
};

// Runs the locale start-up once per process; returns true when the locale's
// code set is UTF-8. When the code set cannot be converted to and from UTF-8,
// writes its message to standard error and ends the process with status 1.
bool qzInitLocale(bool protect);
bool qzIsUTF8Locale() noexcept;

// Wide to narrow; returns the narrow text (out's block) or null.
char* qzUnicode2Code(QzBuffer& out, wchar_t const* text, unsigned int count,
                     unsigned int* outLength, unsigned int codePage);
// Narrow to wide; returns the wide text (out's block) or null.
wchar_t* qzCode2Unicode(QzBuffer& out, char const* text, unsigned int count,
                        unsigned int codePage);

unsigned int qzMultiStringDecode(wchar_t* out, wchar_t const* packed, wchar_t separator);
unsigned int qzMultiStringEncode(wchar_t* out, wchar_t const* list, wchar_t separator);

#pragma once
// Wide strings of 4-byte wchar_t cells held in one QzBuffer, the locale
// start-up and the two code-page conversions (0 or 1: the locale's code set,
// 65001: UTF-8) through which narrow text enters and leaves the system.
#include <pthread.h>

#include <atomic>
#include <cwchar>

#include "foundation/object/QzBuffer.h"

constexpr unsigned int QZ_COUNT_ALL = 0xFFFFFFFFu;  // "up to the terminator"
constexpr unsigned int QZ_CP_LOCALE = 0;
constexpr unsigned int QZ_CP_UTF8 = 65001;
// Added to the code page of qzCode2Unicode: a byte from 0x80 up that is no
// character of the code page becomes the cell U+DC00 + byte (a lone low
// surrogate, which no decoded text holds) instead of "?", so that names of
// other systems keep their bytes; qzUnicode2Code turns such cells back into
// their bytes whatever the code page.
constexpr unsigned int QZ_CP_KEEP_BYTES = 0x80000000u;
// Added to code page 0 for the names of files, which are bytes on this
// system whatever the locale says: a sequence the locale cannot decode is
// taken as UTF-8 when it is a character the locale could not encode, else
// its bytes are kept (as QZ_CP_KEEP_BYTES); on the way out a character the
// locale cannot encode is written in UTF-8. Both ways give back the bytes
// they were given, so that no two names of files meet in one text.
constexpr unsigned int QZ_CP_FILE_NAMES = 0x40000000u;

// One cell per character (no surrogate pairs), ended by a NUL cell; the
// length is the number of cells before the first NUL. Storage of size bytes
// holds size / 4 - 1 characters; it grows only to exactly what is asked and
// shrinks only when replaced or released. An empty string has no storage or
// a NUL first cell. Counts are in characters; QZ_COUNT_ALL means up to the
// terminator. Copies are deep; not for use by two threads at once.
class QzString {
  public:
    QzString() noexcept = default;
    QzString(wchar_t const* text);  // null or empty: no storage
    QzString(QzString const& other);
    QzString(QzString&& other) noexcept;
    // The conversion's buffer becomes the storage.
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

    // Takes a heap block of size bytes holding a NUL-terminated wide text.
    QzString& attach(void* block, unsigned int size);
    // Hands the storage to the caller, who frees it; the string is empty.
    void* detach() noexcept;

    // Makes room for n characters and the NUL (4n + 4 bytes, exactly).
    // Beyond 32 bits of storage throws 101.
    QzString& reallocate(unsigned int n);
    // Writes a NUL at cell n when that cell lies in the storage.
    void truncate(unsigned int n) noexcept;

    // Copies exactly count cells of text behind the current text. text may
    // lie in this string.
    QzString& append(wchar_t const* text, unsigned int count = QZ_COUNT_ALL);
    // Converts count bytes of text from codePage and appends the result.
    QzString& append(char const* text, unsigned int count, unsigned int codePage);
    // Inserts count cells at pos (beyond the length: 104): the cells of text
    // up to its NUL, the rest of count filled with NUL.
    QzString& insert(unsigned int pos, wchar_t const* text, unsigned int count = QZ_COUNT_ALL);
    // Every occurrence, left to right, without overlap; a null or empty
    // replace deletes them.
    QzString& findAndReplace(wchar_t const* find, wchar_t const* replace);
    QzString& findAndReplace(wchar_t find, wchar_t replace);
    QzString& trim();  // white space by iswspace in the current locale
    QzString& toLower();
    QzString& toUpper();

    // Appends characters start .. start + count - 1 (cut to what is there)
    // to out, which is not cleared. An empty string throws 103, a start
    // beyond the length 104.
    QzString& mid(QzString& out, unsigned int start, unsigned int count) const;
    // False without storage or for a null text. startsWith compares count
    // characters; endsWith compares the last count characters with the whole
    // of text.
    bool startsWith(wchar_t const* text, unsigned int count = QZ_COUNT_ALL) const;
    bool endsWith(wchar_t const* text, unsigned int count = QZ_COUNT_ALL) const;
    bool startsWith(wchar_t ch) const;
    bool endsWith(wchar_t ch) const;
    char const* convertToMultiByte(QzBuffer& out, unsigned int* outLength,
                                   unsigned int codePage) const;
    char const* convertToAnsi(QzBuffer& out, unsigned int* outLength) const;

    // Raw texts; null pointers are allowed. A null text sorts before any
    // other, the same pointer (both null included) is equal. Indexes are -1
    // when nothing is found; an end beyond the length means the length.
    static unsigned int length(wchar_t const* s) noexcept;
    static int compare(wchar_t const* a, wchar_t const* b, unsigned int n = QZ_COUNT_ALL);
    // By towupper, -1, 0 or 1; n 0 still compares the first characters.
    static int compareIgnoreCase(wchar_t const* a, wchar_t const* b, unsigned int n = QZ_COUNT_ALL);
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

  private:
    // A zero-filled block of the given size, secure when this string is.
    QzBuffer freshStorage(unsigned int bytes) const;
    // Whether p points into this string's storage.
    bool aliases(wchar_t const* p) const noexcept;
};

// A QzString whose storage is wiped whenever it is given up (it is secure,
// see QzBuffer).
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
// protect (at any call) switches on the locale lock for good.
bool qzInitLocale(bool protect);
bool qzIsUTF8Locale() noexcept;

// While set, every use of the C library's locale-dependent conversions and
// formats holds g_localeMutex (take it through QzLocaleLock). Set once by
// qzInitLocale(true), never cleared.
extern std::atomic<bool> g_bProtectLocale;
extern pthread_mutex_t g_localeMutex;

// Holds g_localeMutex for its scope while protection is on; else nothing.
class QzLocaleLock {
  public:
    QzLocaleLock() noexcept : locked(g_bProtectLocale.load()) {
        if (locked) pthread_mutex_lock(&g_localeMutex);
    }
    QzLocaleLock(QzLocaleLock const&) = delete;
    QzLocaleLock& operator=(QzLocaleLock const&) = delete;
    ~QzLocaleLock() {
        if (locked) pthread_mutex_unlock(&g_localeMutex);
    }

  private:
    bool locked;
};

// The conversions. Code page 0 or 1 goes through the locale's code set;
// 65001 is UTF-8, converted directly and losslessly in any locale. Before
// the locale start-up they throw 103, for another code page 104. Malformed
// input never fails: an invalid or incomplete sequence becomes one "?" and
// consumes one byte (with QZ_CP_KEEP_BYTES its first byte's cell), a
// character the target cannot hold becomes "?". A NUL ends the text. text
// may lie in out's block.

// Whether text (null: none) holds a cell that QZ_CP_KEEP_BYTES made of a
// byte, which no UTF-8 text can carry.
bool qzHoldsKeptBytes(wchar_t const* text) noexcept;

// Wide to narrow; returns the narrow text (out's block) or null, and the
// number of bytes before its NUL at outLength.
char* qzUnicode2Code(QzBuffer& out, wchar_t const* text, unsigned int count,
                     unsigned int* outLength, unsigned int codePage);
// Narrow (count bytes) to wide; returns the wide text (out's block) or null.
wchar_t* qzCode2Unicode(QzBuffer& out, char const* text, unsigned int count, unsigned int codePage);

// Packed form: elements joined by separator, a separator inside an element
// doubled. The list: NUL-terminated elements and one more NUL. Both return
// the cells written, NULs included; a null out only counts. A null input or
// a zero separator throws 104.
unsigned int qzMultiStringDecode(wchar_t* out, wchar_t const* packed, wchar_t separator);
unsigned int qzMultiStringEncode(wchar_t* out, wchar_t const* list, wchar_t separator);

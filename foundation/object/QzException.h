#pragma once
// The two exception types of the system. Plain values: not counted objects and
// not derived from std::exception. Thrown by value, caught as QzException&.
#include <cstdint>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzString.h"

class QzException {
  public:
    // Never throws: a text that cannot be stored is dropped (hasText stays 0).
    QzException(unsigned int code, wchar_t const* text = nullptr) noexcept;
    QzException(QzException const& other);
    QzException& operator=(QzException const& other);
    virtual ~QzException();

    // Records the raising source file (narrow, locale code set) and line;
    // a failed conversion is dropped and leaves the line unchanged.
    void setSource(char const* file, long line) noexcept;
    wchar_t const* getSourceFile() const { return sourceFile.c_str(); }
    int32_t getSourceLine() const { return sourceLine; }
    wchar_t const* getText() const { return text.c_str(); }

    uint32_t code;
    uint16_t hasText;
    QzString text;  // for a QzFileException: the file name
    QzString sourceFile;
    int32_t sourceLine;
};

class QzFileException : public QzException {
  public:
    // Unlike the base, a failure while copying the name propagates.
    QzFileException(unsigned int code, wchar_t const* fileName, unsigned int systemError);
    QzFileException(QzFileException const& other);
    QzFileException& operator=(QzFileException const& other);

    wchar_t const* getFileName() const { return text.c_str(); }
    unsigned int getSystemError() const { return systemError; }

    uint32_t systemError;
};

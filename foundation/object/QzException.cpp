#include "foundation/object/QzException.h"

QzException::QzException(unsigned int errorCode, wchar_t const* message) noexcept
    : code(errorCode), hasText(0), sourceLine(0) {
    if (!message) return;
    try {
        text = message;
        hasText = 1;
    } catch (...) {
        // Building an exception never throws: the text is dropped.
    }
}

QzException::QzException(QzException const& other)
    : code(other.code),
      hasText(other.hasText),
      text(other.text),
      sourceFile(other.sourceFile),
      sourceLine(other.sourceLine) {}

QzException& QzException::operator=(QzException const& other) = default;

QzException::~QzException() = default;

void QzException::setSource(char const* file, long line) noexcept {
    try {
        sourceFile = QzString();
        sourceFile.append(file, QZ_COUNT_ALL, QZ_CP_LOCALE);
        sourceLine = static_cast<int32_t>(line);
    } catch (...) {
        // Without a usable locale the source stays unknown; the line is kept.
    }
}

QzFileException::QzFileException(unsigned int errorCode, wchar_t const* fileName,
                                 unsigned int systemErrorNumber)
    : QzException(errorCode), systemError(systemErrorNumber) {
    text = fileName;  // a failure here propagates in place of this exception
}

QzFileException::QzFileException(QzFileException const& other)
    : QzException(other), systemError(other.systemError) {}

QzFileException& QzFileException::operator=(QzFileException const& other) = default;

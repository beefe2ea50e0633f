#pragma once
// The fixed-form lines of an archive operation: the options block, the
// archive line, the per-file lines with their method words, the ratio, the
// percentage field, comments, and the dates of listings.
#include <cstdint>

#include "codec/QzCompressMethod.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

class QzArchiveOptions;
class QzItemOptions;
class QzItemFilter;

void printHeaderInfo(uint32_t command, wchar_t const* archiveName, Qz_ARCHIVE_TYPE type,
                     QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
                     bool archiveExists, uint32_t archiveFlags);
void printHeaderInfo1(uint32_t command, wchar_t const* name, Qz_ARCHIVE_TYPE type,
                      QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions);
void printHeaderInfo2(uint32_t command, wchar_t const* archiveName, Qz_ARCHIVE_TYPE type,
                      bool archiveExists, uint32_t archiveFlags);
unsigned int printHeaderFilter(uint32_t command, QzItemFilter* filter);
// The line of a file being added or updated: its name and, with withWord,
// the word of its method; without it the room is left for printMethodWord.
void printAddingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool withWord = true);
void printUpdatingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool withWord = true);
void printMethodWord(Qz_COMPRESS_METHOD method);
void printCopyingFile(wchar_t const* name);
void printExtractingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool isFolder);
void printCompressRatio(uint64_t compressedSize, uint64_t size);
void printProcessPercent(uint64_t done, uint64_t total, uint32_t& lastPercent);
void printComment(wchar_t const* comment);
wchar_t* formatAttribStr(uint32_t attributes, wchar_t* buffer, uint32_t bufferLength, bool);
char const* QzSTR2String(wchar_t const* text);
// A timestamp server's URL with the password of its user part as "****".
QzString qzHideUrlPassword(wchar_t const* url);
// Forgets that the options block was printed.
void headerInfoReset();

// Local dates and times of listings and header lines: "%m/%d/%Y" or
// "%A, %B %d, %Y", and the 12-hour clock with "a" or "p"; cut to size
// characters (the terminator included).
void consoleFormatDate(QzString& out, QzDate const& date, bool longForm, unsigned int size);
void consoleFormatTime(QzString& out, QzDate const& date, bool longForm, unsigned int size);
// Both short forms at once ("%m/%d/%Y" and " 3:07p"), from one reading of the
// local time.
void consoleFormatShortDateTime(QzString& date, QzString& time, QzDate const& when);
// A time stamp as its lines give it, "<date> at <time> by <TSA>": the long
// local forms of time (both empty without one) and the TSA's name escaped.
QzString consoleStampText(QzDate const* time, wchar_t const* tsa);

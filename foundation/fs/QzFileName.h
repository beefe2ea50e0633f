#pragma once
// Plain functions on wide-character paths and names: attribute words between
// host families, DOS 8.3 and OS/2 short forms, numbering of names that are
// taken ("~n" tails, "(n)" counters), joining and splitting of paths, names
// without extension, characters that DOS-family systems forbid, and the
// normalised form in which a path is stored. None touches the file system.
//
// "/" is the only separator; the short-name functions also take "\" in the
// leading separators. Bad arguments throw QzException 104 without text; a
// length or count of 0xFFFFFFFF (QZ_COUNT_ALL) means up to the terminator.
// Results given in a QzString may be built from that string's own text
// unless a function says otherwise.
#include <cstdint>

#include "foundation/object/QzString.h"
#include "foundation/text/QzWildcard.h"

// Conversion of names to a short form; command-line names "NONE", "DOS",
// "OS2".
enum Qz_NAME_CONVERT : uint32_t {
    Qz_NAME_CONVERT_NONE = 0,
    Qz_NAME_CONVERT_DOS = 1,  // 8.3 names with "~n" tails
    Qz_NAME_CONVERT_OS2 = 2,  // 8.3 names with digit tails
};

// How much of a path remains in a stored name; command-line names "NONE",
// "CURRENT", "SPECIFY", "ROOT" (also "FULL"). CURRENT and SPECIFY differ only
// in the base folder that the caller passes.
enum Qz_PATH_STORE : uint32_t {
    Qz_PATH_STORE_NONE = 0,     // the last component only
    Qz_PATH_STORE_CURRENT = 1,  // relative to the current folder
    Qz_PATH_STORE_SPECIFY = 2,  // relative to a folder the user named
    Qz_PATH_STORE_ROOT = 3,     // the whole path without its leading "/"
};

// A bit mask of host systems, one bit each; any combination is a value, so
// it is a plain integer. The functions here only ask whether a value has
// bits in one family or the other.
using Qz_OS = uint32_t;
constexpr Qz_OS Qz_OS_NONE = 0;
constexpr Qz_OS Qz_OS_DOS_FAMILY = 0x000F;
constexpr Qz_OS Qz_OS_UNIX_FAMILY = 0x7FF0;
constexpr Qz_OS Qz_OS_LOCAL = 0x0800;  // this system, a Unix-family member

// Request flags of qzFileNameTrimName, and the report bits of its result
// (the same bit means the same thing; QZ_TRIM_CLIMBED is a report only).
// The result's high 16 bits count the ".." that climbed above the start.
constexpr uint32_t QZ_TRIM_LEADING_SLASH = 0x01;   // drop a leading "/"
constexpr uint32_t QZ_TRIM_CLIMBED = 0x02;         // a ".." climbed and was dropped
constexpr uint32_t QZ_TRIM_TRAILING_SLASH = 0x04;  // remove a trailing "/"
constexpr uint32_t QZ_TRIM_DRIVE = 0x08;           // drop a drive prefix "X:"
constexpr uint32_t QZ_TRIM_INVALID_CHARS = 0x10;   // replace DOS-forbidden characters
constexpr uint32_t QZ_TRIM_SHORTEN = 0x20;         // cut over-long components
// The most folders a path may keep: a folder takes a character and a "/", so
// no deeper path fits in the system's PATH_MAX (4,096 bytes). A deeper one is
// refused whole, never cut.
constexpr uint32_t QZ_TRIM_MAX_FOLDERS = 2048;

// Attribute words between host families: DOS attributes to a bare Unix mode
// and back; anything else unchanged.
uint32_t qzFileNameConvertAttributes(uint32_t attributes, Qz_OS from, Qz_OS to);

// Short forms of a whole path, upper-cased, the leading separators written as
// "\". A null path, or one inside out's own text, throws 104.
void qzFileNameMakeShortDOS(QzString& out, wchar_t const* path);
void qzFileNameMakeShortOS2(QzString& out, wchar_t const* path);
// In place: the short form for convert 1 or 2 (OS/2 after dropping a drive
// prefix "X:\"), unchanged otherwise; then every "\" becomes "/". A string
// without storage throws 104.
void qzFileNameConvertPath(QzString& path, Qz_NAME_CONVERT convert);

// The next candidate of a taken name, in place. capacity is the buffer's
// size in characters, NUL included. convert 0 gives "(n)" counters before
// the extension, other values short-name tails. A name or counter that
// cannot fit throws 104 and leaves the buffer as it was; an extension that
// does not fit is cut.
void qzFileNameIncrementName(wchar_t* name, uint32_t capacity, Qz_NAME_CONVERT convert);
// "~n" tails (DOS) or digit tails (other values); the buffer must have room
// for two more characters.
void qzFileNameIncrementShortName(wchar_t* name, Qz_NAME_CONVERT convert);
void qzFileNameIncrementLongName(wchar_t* name, uint32_t capacity);

// folder, a "/" unless it ends with one, and name; an empty folder gives the
// name alone (it must not turn a relative name into an absolute one).
void qzFileNameMakePath(QzString& out, wchar_t const* folder, wchar_t const* name);
// The last component within length characters, a trailing "/" kept: "a/b/"
// gives "b/", "/" gives "". A pointer into path; length 0 throws 104.
wchar_t const* qzFileNameFindName(wchar_t const* path, uint32_t length = QZ_COUNT_ALL);
// 0 for "", else 1 plus the "/" that are not the last character.
uint32_t qzFileNameGetPathComponentCount(wchar_t const* path);
// The text after the index-th "/" up to and including the next "/" found
// from its second character on; false (and out empty) when path has fewer
// than index "/".
bool qzFileNameGetPathComponent(QzString& out, wchar_t const* path, uint32_t index);
// The first count components: the whole path when count is the component
// count, else up to and including the count-th "/"; false (and out empty)
// when there are fewer.
bool qzFileNameGetPathComponents(QzString& out, wchar_t const* path, uint32_t count);
// name (within length characters) without its last extension. A "." before
// the last "/" is no extension; a name without "/" loses its extension only
// when bareNameHasExtension.
QzString& qzFileNameGetNameWithoutExtension(QzString& out, wchar_t const* name, uint32_t length,
                                            bool bareNameHasExtension);
// Replaces each of < > : " * ? | by "_" within length characters when target
// has DOS-family bits, else does nothing. The number replaced; with a DOS
// target a null name or length 0 throws 104.
uint32_t qzFileNameReplaceInvalid(wchar_t* name, uint32_t length, Qz_OS target);

// Normalises path into out: "//" and "." components go, ".." takes back the
// folder before it or, with none left, is dropped and counted as a climb.
// A ".." in the last place is resolved the same way, so no result ever holds
// a ".." component. flags are the QZ_TRIM_ requests (a DOS target adds
// QZ_TRIM_INVALID_CHARS); the result is the climb count << 16 | the report
// bits. A path that keeps more than QZ_TRIM_MAX_FOLDERS folders throws the
// system's name error (ENAMETOOLONG, the path as its name) and leaves out as
// it was. A null path, or one inside out's own text, throws 104.
uint32_t qzFileNameTrimName(QzString& out, wchar_t const* path, Qz_OS target, uint32_t flags);
// The same rule on path's own cells: path is NUL-terminated after length
// characters, and on return holds the result, NUL-terminated, with length
// its length (never more than before). The result and report are those
// qzFileNameTrimName gives; a path refused as too deep is left as it was. A
// null path throws 104.
uint32_t qzFileNameTrimNameInPlace(wchar_t* path, uint32_t& length, Qz_OS target, uint32_t flags);
// The name to store for path: its last component (NONE), the part below base
// when base is path itself or one of its folders, whole components only
// (CURRENT, SPECIFY), else the whole path; then normalised by
// qzFileNameTrimName without a leading "/", never climbing. base may be null.
void qzFileNameTrimPath(QzString& out, Qz_PATH_STORE store, wchar_t const* base,
                        wchar_t const* path);

#pragma once
// The calls of the unrar library's DLL interface that the RAR reader makes
// (open, set the callback, read a header, process a file, close), with its
// records, codes and callback messages, implemented over libarchive's RAR 4
// and RAR 5 readers.
//
// What libarchive does not offer is answered as unrar answers an archive
// that lacks it: no archive or file comments, no packed size, CRC, host
// system or method (0: unknown). Encryption is not offered at all: an
// encrypted file's header carries flag 4 and extracting it answers
// ERAR_BAD_DATA; an archive whose headers are encrypted answers
// ERAR_BAD_DATA from its first header read.
//
// Volumes: a volume whose end record announces a next one is followed by
// the next name (".partN.rar" counted up in its width, or ".rar", ".r00",
// ".r01" ...). A next volume that is not there is asked for when the
// reading reaches the end of the volume before, with
// UCM_CHANGEVOLUME / RAR_VOL_ASK in a buffer of kRarVolumeNameSize bytes;
// each volume found that way is told with RAR_VOL_NOTIFY. A volume whose end
// record says it is the last (or that has none) ends the set: nothing past
// it is looked for; one that has none, or stops inside a block, is cut.
#include <cstdint>
#include <string>

using RarParam = intptr_t;

namespace unrar {

constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;

constexpr unsigned int RAR_OM_LIST = 0;
constexpr unsigned int RAR_OM_EXTRACT = 1;

constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;

constexpr unsigned int UCM_CHANGEVOLUME = 0;
constexpr unsigned int UCM_NEEDPASSWORD = 2;
constexpr RarParam RAR_VOL_ASK = 0;
constexpr RarParam RAR_VOL_NOTIFY = 1;

// Header flags.
constexpr unsigned int RHDF_SPLITBEFORE = 0x1;
constexpr unsigned int RHDF_SPLITAFTER = 0x2;
constexpr unsigned int RHDF_ENCRYPTED = 0x4;

// Host systems.
constexpr unsigned int HOST_UNIX = 3;

// Kinds of a redirection (RedirType).
constexpr unsigned int REDIR_NONE = 0;
constexpr unsigned int REDIR_UNIXSYMLINK = 1;
constexpr unsigned int REDIR_HARDLINK = 4;

}  // namespace unrar

// The size of the name buffer of UCM_CHANGEVOLUME, terminator included.
constexpr unsigned int kRarVolumeNameSize = 4096;
constexpr unsigned int kRarNameCells = 1024;
constexpr unsigned int kRarRedirCells = 4096;

using UNRARCALLBACK = int (*)(unsigned int message, RarParam userData, RarParam p1, RarParam p2);

struct RAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags;
};

struct RARHeaderDataEx {
    char FileName[kRarNameCells];
    wchar_t FileNameW[kRarNameCells];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;  // MS-DOS date in the high 16 bits, time in the low, local time
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    // The modification time as a FILETIME (100 ns since 1601, UTC); 0 when
    // only FileTime is known.
    unsigned int MtimeLow;
    unsigned int MtimeHigh;
    unsigned int RedirType;
    wchar_t RedirName[kRarRedirCells];
};

// The handle, or null with the reason in OpenResult.
void* RAROpenArchiveEx(RAROpenArchiveDataEx* data);
int RARCloseArchive(void* handle);
void RARSetCallback(void* handle, UNRARCALLBACK callback, RarParam userData);
// The next header: ERAR_SUCCESS, ERAR_END_ARCHIVE after the last, or the
// reason the walk cannot go on.
int RARReadHeaderEx(void* handle, RARHeaderDataEx* header);
// The current file: skipped, tested, or extracted into destName (a new
// file, made with O_EXCL and O_NOFOLLOW, mode 0600; removed again when the
// extraction fails). destPath is not used. Data that fails the CRC-32 its
// header gives answers ERAR_BAD_DATA. A symbolic link's data is its target
// (a hard link's, and a folder's, is nothing).
int RARProcessFile(void* handle, int operation, char* destPath, char* destName);
int RARProcessFileW(void* handle, int operation, wchar_t* destPath, wchar_t* destName);

// A set whose bytes end short of its end block (cut, or with a block that
// does not parse) answers ERAR_BAD_ARCHIVE where libarchive's reading ends,
// not ERAR_END_ARCHIVE. Whether the reading has ended so, and where in the
// last volume the set stops.
bool qzRarEndedAtCut(void* handle, uint64_t& offset);

// The next volume's name after name (a full path): "x.part01.rar" gives
// "x.part02.rar", "x.rar" "x.r00", "x.r00" "x.r01", "x.r99" "x.s00".
// Empty for a name that no counting applies to.
std::wstring qzRarNextVolumeName(std::wstring const& name);

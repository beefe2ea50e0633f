#pragma once
// Numeric error codes shared by the library and the front ends. They form one
// number space; the front end's message table gives them words.
#include <cstdint>

namespace QzErr {
constexpr uint32_t Aborted = 4;         // a listener answered abort, or a wait failed
constexpr uint32_t NotSupported = 100;  // not supported on this platform
constexpr uint32_t OutOfMemory = 101;
constexpr uint32_t MissingObject = 102;    // empty pointer, absent stream or listener
constexpr uint32_t WrongKind = 103;        // wrong kind or state of an object
constexpr uint32_t InvalidArgument = 104;  // also: a persisted record too short
constexpr uint32_t Conversion = 107;       // wide <-> code page conversion failed
constexpr uint32_t Unexpected = 109;       // a failure that carried no code of its own
constexpr uint32_t NotOpen = 201;          // stream has no handle or inner stream
constexpr uint32_t ShortWrite = 202;       // inner stream took fewer bytes than passed on
constexpr uint32_t SegmentOpen = 203;      // the segment a seek asks for cannot be opened
constexpr uint32_t WriteTooLarge = 204;    // single write over 0x3FFFFFFE bytes
constexpr uint32_t SeekNotPossible = 206;
constexpr uint32_t ReadOnWriteOnly = 207;
constexpr uint32_t WriteOnReadOnly = 208;
constexpr uint32_t OpNotSupported = 209;  // set size, reserve
constexpr uint32_t FileUnclassified = 300;
constexpr uint32_t FileExists = 301;
constexpr uint32_t FileNotFound = 302;
constexpr uint32_t PathNotFound = 303;
constexpr uint32_t FileWrite = 306;
constexpr uint32_t AccessDenied = 307;
constexpr uint32_t WaitTimeout = 323;
constexpr uint32_t CheckValue = 1002;  // check value at the end of decoded data differs
// File-system codes beyond the common ones, mapped from errno by name.
constexpr uint32_t ReadOnlyFileSystem = 309;
constexpr uint32_t OutOfSpace = 310;  // disk full, or the system is out of memory
constexpr uint32_t DeviceNotMade = 311;
constexpr uint32_t LinkNotMade = 312;
constexpr uint32_t FifoNotMade = 313;
constexpr uint32_t SystemInvalidArgument = 314;
constexpr uint32_t QuotaExceeded = 315;
constexpr uint32_t TooManyLinks = 316;  // too many levels of symbolic links
constexpr uint32_t FileTooLarge = 318;
constexpr uint32_t SocketNotMade = 319;
constexpr uint32_t IsFolder = 324;
constexpr uint32_t SocketConnect = 325;
// A symbolic link left out only because the file types asked for leave out
// links: an input not taken.
constexpr uint32_t LinkNotSelected = 326;
// A name or path longer than the file system takes.
constexpr uint32_t NameTooLong = 327;
// A moved source kept: it changed after the save read it (its size or
// modification time differs), or another file or a link took its path.
constexpr uint32_t SourceChanged = 328;
constexpr uint32_t SourceReplaced = 329;
// A path that must name a folder names a file (or leads through one).
constexpr uint32_t NotFolder = 340;
}  // namespace QzErr

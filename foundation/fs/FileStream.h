#pragma once
// FileStream: the stream over an operating-system file held as a stdio FILE
// with 64-bit offsets, made by name, as a new temporary file, or around a
// FILE the caller already has. Also the QzExtraStat interface through which
// the archive writer recognises hard links, and the file-stream factories.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// Stream flags; other bits are carried but have no effect on a file stream.
// Remove the file by name on close; a temporary of createTemp never has a
// name instead.
constexpr uint16_t Qz_FILE_DELETE_ON_CLOSE = 0x0001;
constexpr uint16_t Qz_FILE_KEEP_OPEN = 0x0004;  // the FILE is the caller's: never closed
constexpr uint16_t Qz_FILE_NO_SEEK = 0x0020;    // FIFO, device or socket: no seeks
// How a stream by name opens an existing file (Qz_OPEN_NO_FOLLOW and
// Qz_OPEN_NO_WAIT of FileSystem::openFile).
constexpr uint16_t Qz_FILE_OPEN_NO_FOLLOW = 0x0040;
constexpr uint16_t Qz_FILE_OPEN_NO_WAIT = 0x0080;
// Kinds of qzCreateFileStreamFromDescriptor, with the two options it hands
// to the select stream.
constexpr uint16_t Qz_FILE_BLOCK_STREAM = 0x1000;
constexpr uint16_t Qz_FILE_SELECT_STREAM = 0x2000;
constexpr uint16_t Qz_FILE_SELECT_SOCKET = 0x4000;
constexpr uint16_t Qz_FILE_SELECT_READ_AHEAD = 0x8000;

// Disposition bit of FileStream::create by name: make the missing parent
// folder and try once more.
constexpr uint32_t Qz_FILE_CREATE_PARENT = 0x8000;

// Interface number 190: a file's identity on its device.
class QzExtraStat : public QzObject {
  public:
    static constexpr QzIidOf<QzExtraStat> kIid{QzIid::ExtraStat};

    struct Info {
        uint64_t device = 0;     // the device of the file system holding the file
        uint64_t fileId = 0;     // the file's number on that device
        uint64_t linkCount = 0;  // hard links to the file
        // The open file's status without a name: what a caller needs that
        // has no use for the full path a status record gets (which costs a
        // look-up of every folder on the way).
        QzStat status;
    };
    // The stream's state bits; fills stat and info, each when given, with
    // what the status of the open file says (not of what its name leads to
    // now).
    virtual Qz_STREAM_STATE getExtraStat(QzStat* stat, Info* info) = 0;

  protected:
    ~QzExtraStat() = default;
};

// Class number 139. Answers 32 and 139 with itself and 190 with its
// QzExtraStat part. The stream keeps the position itself: every read and
// write adds the bytes moved, every real seek sets the FILE's offset to it,
// so tell() makes no system call. A stream opened by name only for reading
// reads the file's descriptor through a buffer of its own, and a seek into
// the block it read last moves nothing. A stream around a FILE that cannot
// seek hands out what the FILE read ahead, then reads the descriptor after a
// wait that the program's interrupt ends (QzException 4), so that a writer
// holding a pipe open never keeps an interrupted run waiting. Likewise a
// stream around a FILE over a pipe or socket writes to the descriptor only
// after such a wait, so that a reader that stops reading never does; an
// interrupt there drops what the FILE still held. Other streams' data
// passes through the FILE's own buffer.
//
// Failures: 201 on a closed stream (but for isOpen, tell, getSegment,
// getSegmentCount, close, flush and clone), 104 for null buffers, 206 for
// impossible seeks, QzFileException (code from the file system's error
// table, the stream's name, the system error number) for read, write,
// flush, truncate and close failures. The end of the file is a read of 0;
// a stream with a buffer of its own keeps to the end it met (reads give 0,
// bytes the file gained later unread) until a seek.
class FileStream final : public QzImplements<QzStream, QzExtraStat> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<FileStream> kIid{QzIid::FileStreamClass};

    // Opens or makes the named file through the process-wide file system;
    // stat (may be null) describes a file to make. Bit Qz_FILE_CREATE_PARENT
    // of disposition makes a missing parent folder. With error, the file
    // system's code goes there and a failure returns empty; without, a
    // failure throws QzFileException (code, the name given, 0).
    static QzPtr<QzStream> create(wchar_t const* name, unsigned int access, unsigned int share,
                                  unsigned int disposition, unsigned int* error, QzStat const* stat,
                                  uint16_t flags);
    // A new file of mode 0600 in folder (else in TMPDIR or "/tmp"), read and
    // written through the descriptor that made it. With
    // Qz_FILE_DELETE_ON_CLOSE the file has no name (the stream is known by
    // the folder it is in): it lives only as long as a stream holds it
    // open, however the process ends. error as above.
    static QzPtr<QzStream> createTemp(wchar_t const* folder, unsigned int* error, uint16_t flags);
    // Around an open FILE, at its current offset (0 when that is unknown).
    // name may be null.
    static QzPtr<QzStream> create(FILE* file, uint16_t flags, wchar_t const* name);
    // A stream that writes a file just made (empty, at offset 0) through
    // descriptor, which it takes over (descriptor is left empty); it cannot
    // seek, as a stream from qzCreateFileStreamFromDescriptor.
    static QzPtr<QzStream> createForNewFile(QzFileDescriptor& descriptor);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override { return position; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return file != nullptr; }
    // The same file opened again by name at this stream's position, without
    // this stream's flags; empty without a name. Works on a closed stream,
    // but for a temporary without a name, which is opened again through its
    // open descriptor (closed: empty).
    QzPtr<QzStream> clone() override;
    void close() override;
    // Seeks to size and truncates there; the position is size afterwards.
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override { return getExtraStat(stat, nullptr); }
    // Seeks count bytes on and truncates there: the file ends at the new
    // position. flags is not used.
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    Qz_STREAM_STATE getExtraStat(QzStat* stat, Info* info) override;

    // The name the stream was made with (empty for a FILE without one) and
    // its stream flags.
    QzString const& getName() const noexcept { return name; }
    uint16_t getFlags() const noexcept { return flags; }
    // The open file's descriptor, for advice to the kernel only (the stream
    // keeps it and its position); -1 when closed.
    int descriptor() const noexcept { return file ? ::fileno(file.get()) : -1; }
    // Hands the open file over as a descriptor of its own and leaves the
    // stream closed: for a caller that reads the file through a descriptor
    // stream. Before any read (what the stream has read ahead stays with it).
    // Closed: 201; no descriptor to be had: QzFileException.
    QzFileDescriptor releaseDescriptor();

  private:
    // Closes quietly: what is left for it has already failed to close, or
    // the file system was gone.
    struct QuietClose {
        void operator()(FILE* f) const noexcept { std::fclose(f); }
    };

    FileStream(unsigned int accessMode, unsigned int shareMode, unsigned int dispositionMode,
               uint16_t streamFlags);
    ~FileStream() override;

    // One open attempt by name; the file system's code.
    unsigned int open(QzStat const* stat);
    void requireOpen() const;
    bool keepsOpen() const { return (flags & Qz_FILE_KEEP_OPEN) != 0; }
    // The FILE's offset set to position; a failure marks the position lost.
    void seekFile(uint64_t target);
    // A seek within the block the stream's own buffer holds, made by moving
    // the position alone; false (nothing changed) when target lies outside.
    bool seekInReadAhead(uint64_t target);
    // read of a stream that reads through its own buffer.
    uint32_t readBuffered(char* out, uint32_t count);
    // read of a FILE's stream that cannot seek (a pipe, terminal or socket,
    // whose writer may hold its data back): every wait for the descriptor
    // is one the program's interrupt ends (QzException 4).
    uint32_t readWaiting(char* out, uint32_t count);
    // write of a stream around a FILE over a pipe or socket, whose reader
    // may stop taking its bytes: every wait for the descriptor is one the
    // program's interrupt ends (QzException 4).
    uint32_t writeWaiting(char const* in, uint32_t count);
    // The wait before the FILE f or writeWaiting writes to the descriptor;
    // an interrupt drops what f holds before it throws.
    void waitToWrite(FILE* f) const;
    // flushPending of such a stream.
    void flushWaiting();
    // A seek of a writing stream that moves the descriptor only, reading no
    // block; false (nothing changed) where the FILE's own seek serves.
    bool seekWithoutReadAhead(uint64_t target);
    // Passes output still in the FILE's buffer on to the file.
    void flushPending();
    void truncateAtPosition();
    QzPtr<QzStream> cloneUnlinked();
    [[noreturn]] void throwSystemError(int error) const;
    [[noreturn]] void throwWriteError(int error) const;

    // Gives a stream just opened for reading a buffer of its own: one of
    // the two below.
    void setReadBuffer();

    // The FILE's buffer when the stream gave it one (a new file), else the
    // stream's own read buffer: outlives the FILE, which is declared after
    // it and closed first. A new file and a file read by name get one of
    // kNewFileBuffer bytes, passed on from stream to stream.
    static constexpr size_t kNewFileBuffer = 4096;
    std::unique_ptr<char[]> ownBuffer;
    QzString name;  // empty for a FILE without a name
    // A temporary without a name: name is its folder, and close removes
    // nothing.
    bool unlinked = false;
    std::unique_ptr<FILE, QuietClose> file;
    unsigned int access;       // 0 none (made from a FILE), 1 read, 2 write, 3 both
    unsigned int share;        // only bits 0 and 1 are used here
    unsigned int disposition;  // without Qz_FILE_CREATE_PARENT
    bool atEnd = true;         // end of file as getStat last saw it
    uint16_t flags;
    uint64_t position = 0;
    // Reads through ownBuffer, on the FILE's descriptor (the FILE itself
    // never reads): the buffer holds the file's bytes from bufferStart on,
    // bufferFill of them, and the descriptor's offset is right after them.
    bool ownReads = false;
    // The last use of the FILE was a write of ours (or a seek after one):
    // it holds no read-ahead, so a seek need not ask it.
    bool fileHoldsNoInput = false;
    bool sawEnd = false;  // the last read of readBuffered or readWaiting met the end
    // Around a FILE over a pipe or socket: writes go through writeWaiting,
    // and what the FILE holds goes out only after a wait.
    bool waitsToWrite = false;
    uint32_t bufferFill = 0;
    uint64_t bufferStart = 0;
};

// FileStream::create by name; a null name throws 104.
QzPtr<QzStream> qzCreateFileStream(wchar_t const* name, unsigned int access, unsigned int share,
                                   unsigned int disposition, unsigned int* error,
                                   QzStat const* stat, uint16_t flags);
// Whether file holds bytes it read ahead and has not handed out yet: they
// are read without a call to the system, however the descriptor stands.
bool qzFileHoldsReadAhead(FILE* file) noexcept;
// FileStream::create around file, without a name.
QzPtr<QzStream> qzCreateFileStreamFromHandle(FILE* file, uint16_t flags);
// A stream over an open descriptor, which the stream owns unless flags has
// Qz_FILE_KEEP_OPEN. Qz_FILE_BLOCK_STREAM: a BlockStream of blocks of first
// bytes, waiting at most second seconds; else Qz_FILE_SELECT_STREAM: a
// SelectStream waiting at most second seconds, with Qz_FILE_SELECT_SOCKET
// and Qz_FILE_SELECT_READ_AHEAD as its two options; else the descriptor
// opened as a stdio file with mode, wrapped as a file stream that cannot
// seek (a descriptor or mode that gives no FILE throws 104).
QzPtr<QzStream> qzCreateFileStreamFromDescriptor(int descriptor, uint16_t flags, uint16_t first,
                                                 uint16_t second, char const* mode);

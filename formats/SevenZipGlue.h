#pragma once
// The glue between the 7z-family reader and the 7z codec library: plain
// functions that open an archive through the library's format handler, read
// item properties and extract items, each answering an HRESULT; the
// callback interface through which the library reaches back to the reader
// (passwords, output streams, results, the archive's bytes); and the record
// of one item's properties. Nothing above this file sees a library
// interface.
//
// Exceptions: the library's code must never be unwound through. Whatever a
// callback or stream function throws is caught where the library called
// it, the library is told E_ABORT, and the glue function that made the
// library call throws it again once the library has returned.
#include <cstdint>
#include <memory>

#include "foundation/QzArchiveType.h"

class SevenZipLibrary;

namespace sevenzip {
using HRESULT = int32_t;
struct IInArchive;
struct PROPVARIANT;
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);
}  // namespace sevenzip

// The C stream functions the callbacks hand out. read answers the bytes
// read (0 at the end); seek stores the new position through newPosition
// when given, origin 0 start, 1 current, 2 end.
using qzSevenZipReadFunc = uint32_t (*)(void* buffer, uint32_t count, void* context);
using qzSevenZipSeekFunc = void (*)(int64_t offset, uint32_t origin, uint64_t* newPosition,
                                    void* context);
using qzSevenZipWriteFunc = void (*)(void const* data, uint32_t count, void* context);

// What the glue calls back. The glue never counts references on it.
class qzSevenZipCallbacks {
  public:
    // 0: a password is in buffer (capacity wide characters, NUL included);
    // anything else goes to the library as the answer to its request.
    virtual int32_t getPassword(wchar_t* buffer, unsigned long capacity) = 0;
    // The library's result of one item; the answer goes back to it.
    virtual int32_t setOperationResult(int result) = 0;
    // 0: give the item an output stream; 1: skip its data; else a failure.
    virtual int32_t setStream(unsigned int index, int mode) = 0;
    virtual unsigned int getCount() = 0;
    virtual qzSevenZipReadFunc getReadBuf(void** context) = 0;
    virtual qzSevenZipSeekFunc getSeekBuf(void** context) = 0;
    // An empty context: the item gets no output stream.
    virtual qzSevenZipWriteFunc getWriteBuf(void** context) = 0;

  protected:
    ~qzSevenZipCallbacks() = default;
};

// Mask bits of the property record.
namespace QzSevenZipProp {
constexpr uint32_t Attributes = 0x1;
constexpr uint32_t Crc = 0x2;
constexpr uint32_t Flags = 0x4;  // always set
constexpr uint32_t Date1 = 0x8;
constexpr uint32_t Date2 = 0x10;
constexpr uint32_t Modified = 0x20;
constexpr uint32_t PackedSize = 0x40;
constexpr uint32_t Size = 0x80;
constexpr uint32_t Method = 0x100;
constexpr uint32_t Path = 0x200;
constexpr uint32_t LinkTarget = 0x400;  // the handler names a symbolic link's target
}  // namespace QzSevenZipProp

// Bits of the record's flags field.
namespace QzSevenZipItem {
constexpr uint32_t Folder = 0x1;
constexpr uint32_t Encrypted = 0x2;
// The handler gave no Unix mode: the one in attributes is a stand-in.
constexpr uint32_t NoUnixMode = 0x4;
// The item stands for another one (a Rock Ridge child link's stand-in, a
// relocated folder's old place): it is left out of the listing.
constexpr uint32_t LeftOut = 0x8;
}  // namespace QzSevenZipItem

constexpr unsigned int kSevenZipTextCells = 1024;

struct _qzSevenZipFileProperties {
    uint32_t mask;
    // Low 16 bits: DOS attribute bits; high 16 bits: the Unix mode.
    uint32_t attributes;
    uint32_t crc;
    uint32_t flags;
    uint64_t date1;
    uint64_t date2;
    uint64_t modified;  // a FILETIME: 100 ns ticks since 1601-01-01 UTC
    uint64_t packedSize;
    uint64_t size;
    // At most 1023 characters each, the last cell always NUL.
    wchar_t method[kSevenZipTextCells];
    wchar_t path[kSevenZipTextCells];
    wchar_t linkTarget[kSevenZipTextCells];
};

// Makes a handle over the process's library (loaded and checked on first
// use). S_OK, or E_FAIL with a handle all the same when the library cannot
// be used; E_INVALIDARG without an out-pointer.
sevenzip::HRESULT qzSevenZipOpen(void** handle);
// The same over a library of the caller's.
sevenzip::HRESULT qzSevenZipOpenWith(void** handle, std::shared_ptr<SevenZipLibrary const> library);
// Releases the handler and frees the handle; the caller's pointer is
// emptied. Nothing for a null pointer or handle.
void qzSevenZipClose(void** handle);
// Opens the archive whose bytes the callbacks' read and seek functions
// deliver, with the handler of type (21 7z, 22 HFS with ISO as second
// choice for a High Sierra image, 23 ISO, 24 UDF). The functions and their
// contexts must stay valid until the handle is closed: every extraction
// reads through them again.
sevenzip::HRESULT qzSevenZipLoadDirectory(void* handle, unsigned int* count, unsigned int type,
                                          qzSevenZipCallbacks* callbacks);
// Clears and fills the record of item index; S_OK when it has a path.
sevenzip::HRESULT qzSevenZipGetFileProperties(void* handle, unsigned int index,
                                              _qzSevenZipFileProperties* properties);
// The record of item index from a handler's properties, each value cleared
// with clear once read: what qzSevenZipGetFileProperties does with the
// handle's handler.
sevenzip::HRESULT qzSevenZipFillProperties(sevenzip::IInArchive* archive,
                                           sevenzip::VariantClearFunc clear, unsigned int index,
                                           _qzSevenZipFileProperties* properties);
// Extracts all items, or the one item index.
sevenzip::HRESULT qzSevenZipExtract(void* handle, qzSevenZipCallbacks* callbacks);
sevenzip::HRESULT qzSevenZipExtractStream(void* handle, unsigned int index,
                                          qzSevenZipCallbacks* callbacks);

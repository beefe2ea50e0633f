#pragma once
// The archive interfaces of the 7z codec library as its Linux build lays
// them out, for the glue in SevenZipGlue.cpp and nothing else.
//
// Layout of this build (checked when the library is loaded, see
// SevenZipLibrary.cpp): IUnknown has no virtual destructor, so every
// interface's table is QueryInterface, AddRef, Release and then its own
// operations; HRESULT, PROPID, ULONG and UInt32 are 32 bits; a PROPVARIANT
// is 16 bytes (type, three reserved words, an 8-byte value); a BSTR is a
// wchar_t string of 4-byte cells with its byte length in the 4 bytes in
// front of it. Functions use the platform's normal calling convention.
#include <cstdint>
#include <cstring>

namespace sevenzip {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The password callbacks' answer while FIPS 140 mode forbids a password.
constexpr HRESULT E_FIPS_PASSWORD = static_cast<HRESULT>(0x80280036u);

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(GUID const& a, GUID const& b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The library's interface ids: {23170F69-40C1-278A-0000-00gg00ii0000},
// group gg and interface ii.
constexpr GUID interfaceId(uint8_t group, uint8_t id) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}
// The format handlers' class ids: {23170F69-40C1-278A-1000-000110ff0000}.
constexpr GUID formatClassId(uint8_t format) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, format, 0, 0}};
}

constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_ISequentialInStream = interfaceId(3, 0x01);
constexpr GUID IID_ISequentialOutStream = interfaceId(3, 0x02);
constexpr GUID IID_IInStream = interfaceId(3, 0x03);
constexpr GUID IID_IProgress = interfaceId(0, 0x05);
constexpr GUID IID_ICryptoGetTextPassword = interfaceId(5, 0x10);
constexpr GUID IID_IArchiveOpenCallback = interfaceId(6, 0x10);
constexpr GUID IID_IArchiveExtractCallback = interfaceId(6, 0x20);
constexpr GUID IID_IInArchive = interfaceId(6, 0x60);
constexpr GUID IID_ISetProperties = interfaceId(6, 0x03);

constexpr GUID CLSID_CFormat7z = formatClassId(0x07);
constexpr GUID CLSID_CFormatUDF = formatClassId(0xE0);
constexpr GUID CLSID_CFormatHFS = formatClassId(0xE3);
constexpr GUID CLSID_CFormatISO = formatClassId(0xE7);

// Value types and property ids read by the glue.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_FILETIME = 64;
constexpr int16_t VARIANT_TRUE = -1;

constexpr PROPID kpidPath = 3;
constexpr PROPID kpidIsDir = 6;
constexpr PROPID kpidSize = 7;
constexpr PROPID kpidPackSize = 8;
constexpr PROPID kpidAttrib = 9;
constexpr PROPID kpidMTime = 12;
constexpr PROPID kpidEncrypted = 15;
constexpr PROPID kpidCRC = 19;
constexpr PROPID kpidMethod = 22;
constexpr PROPID kpidChecksum = 46;
constexpr PROPID kpidPosixAttrib = 53;
constexpr PROPID kpidSymLink = 54;

// The per-item results of an extraction (SetOperationResult).
namespace OperationResult {
constexpr int32_t OK = 0;
constexpr int32_t UnsupportedMethod = 1;
constexpr int32_t DataError = 2;
constexpr int32_t CRCError = 3;
constexpr int32_t Unavailable = 4;
constexpr int32_t UnexpectedEnd = 5;
constexpr int32_t DataAfterEnd = 6;
constexpr int32_t IsNotArc = 7;
constexpr int32_t HeadersError = 8;
constexpr int32_t WrongPassword = 9;
// Not the library's: the glue's own, for an item whose Rock Ridge name or
// link target the walk refused.
constexpr int32_t NameDamaged = 0x100;
}  // namespace OperationResult

// GetStream's ask mode for the item to be written out.
constexpr int32_t kExtractModeExtract = 0;

struct FILETIME {
    uint32_t low;
    uint32_t high;
};

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int16_t boolVal;
        uint32_t ulVal;
        uint64_t uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);
static_assert(sizeof(wchar_t) == 4);

// The interfaces, in table order. Every method is pure: objects of the
// library and of the glue are reached only through these tables.
struct IUnknown {
    virtual HRESULT QueryInterface(GUID const& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;

  protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

  protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(void const* data, uint32_t size, uint32_t* processed) = 0;

  protected:
    ~ISequentialOutStream() = default;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(uint64_t const* completed) = 0;

  protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(uint64_t const* files, uint64_t const* bytes) = 0;
    virtual HRESULT SetCompleted(uint64_t const* files, uint64_t const* bytes) = 0;

  protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askMode) = 0;
    virtual HRESULT SetOperationResult(int32_t result) = 0;

  protected:
    ~IArchiveExtractCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

  protected:
    ~ICryptoGetTextPassword() = default;
};

struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, uint64_t const* maxCheckStart,
                         IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(uint32_t const* indices, uint32_t count, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                           VARTYPE* type) = 0;

  protected:
    ~IInArchive() = default;
};

struct ISetProperties : IUnknown {
    virtual HRESULT SetProperties(wchar_t const* const* names, PROPVARIANT const* values,
                                  uint32_t count) = 0;

  protected:
    ~ISetProperties() = default;
};

// The library's exported functions.
using CreateObjectFunc = HRESULT (*)(GUID const* classId, GUID const* interfaceId, void** out);
using SysAllocStringFunc = BSTR (*)(wchar_t const* text);
using SysFreeStringFunc = void (*)(BSTR text);
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);

}  // namespace sevenzip

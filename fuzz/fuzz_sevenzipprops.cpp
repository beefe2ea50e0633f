// Arbitrary property values, as a format handler of the 7z codec library
// could answer them, through the glue's conversion into the item record:
// every property id gets a type and a value (numbers, booleans, strings of
// any length, up to none) from the bytes. The record must stay within its
// fields, its texts ended, and every value be cleared once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "formats/SevenZipGlue.h"
#include "formats/SevenZipInterfaces.h"
#include "library/QzRegisterFormats.h"

namespace {

using namespace sevenzip;

int g_live = 0;  // strings made and not yet cleared

BSTR makeString(uint8_t const* bytes, size_t count) {
    auto* const block = static_cast<unsigned char*>(std::malloc(4 + (count + 1) * sizeof(wchar_t)));
    uint32_t const length = static_cast<uint32_t>(count * sizeof(wchar_t));
    std::memcpy(block, &length, 4);
    auto* const text = reinterpret_cast<wchar_t*>(block + 4);
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<wchar_t>(bytes[i] ? bytes[i] : 'x');
    text[count] = L'\0';
    ++g_live;
    return text;
}

HRESULT clearValue(PROPVARIANT* value) {
    if (value->vt == VT_BSTR && value->bstrVal) {
        std::free(reinterpret_cast<unsigned char*>(value->bstrVal) - 4);
        --g_live;
    }
    *value = PROPVARIANT{};
    return S_OK;
}

class FuzzArchive final : public IInArchive {
  public:
    FuzzArchive(uint8_t const* bytes, size_t count) : data(bytes), size(count) {}
    HRESULT QueryInterface(GUID const&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Open(IInStream*, uint64_t const*, IArchiveOpenCallback*) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT GetProperty(uint32_t, PROPID, PROPVARIANT* value) override {
        uint8_t const kind = next();
        switch (kind % 7) {
            case 0:
                return S_FALSE;
            case 1:
                value->vt = VT_BOOL;
                value->boolVal = (next() & 1) ? VARIANT_TRUE : 0;
                return S_OK;
            case 2:
                value->vt = VT_UI4;
                value->ulVal = static_cast<uint32_t>(next()) << 24 | next() << 8 | next();
                return S_OK;
            case 3:
                value->vt = VT_UI8;
                value->uhVal = static_cast<uint64_t>(next()) << 56 | next();
                return S_OK;
            case 4: {
                // A string of up to 4096 cells.
                size_t const count = (static_cast<size_t>(next()) << 4) | (next() & 0xF);
                std::vector<uint8_t> cells(count);
                for (uint8_t& c : cells)
                    c = next();
                value->vt = VT_BSTR;
                value->bstrVal = makeString(cells.data(), cells.size());
                return S_OK;
            }
            case 5:
                value->vt = VT_FILETIME;
                value->filetime = {static_cast<uint32_t>(next()) << 16, next()};
                return S_OK;
            default:
                // Any other type tag, but never a string without its block:
                // a handler hands out strings only as case 4 makes them.
                value->vt = static_cast<VARTYPE>(next());
                if (value->vt == VT_BSTR) value->vt = VT_EMPTY;
                return S_OK;
        }
    }
    HRESULT Extract(uint32_t const*, uint32_t, int32_t, IArchiveExtractCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT GetArchiveProperty(PROPID, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNumberOfProperties(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetPropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_NOTIMPL; }
    HRESULT GetNumberOfArchiveProperties(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override {
        return E_NOTIMPL;
    }

  private:
    uint8_t next() { return at < size ? data[at++] : 0; }
    uint8_t const* data;
    size_t size;
    size_t at = 0;
};

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FuzzArchive archive(data, size);
    static _qzSevenZipFileProperties record;
    HRESULT const result = qzSevenZipFillProperties(&archive, &clearValue, 0, &record);
    require(g_live == 0);
    require(record.path[kSevenZipTextCells - 1] == L'\0');
    require(record.method[kSevenZipTextCells - 1] == L'\0');
    require(record.linkTarget[kSevenZipTextCells - 1] == L'\0');
    require((result == S_OK) == ((record.mask & QzSevenZipProp::Path) != 0));
    require(record.mask & QzSevenZipProp::Flags);
    return 0;
}

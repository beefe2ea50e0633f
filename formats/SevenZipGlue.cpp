#include "formats/SevenZipGlue.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/IsoRockRidgeNames.h"
#include "formats/SevenZipInterfaces.h"
#include "formats/SevenZipLibrary.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

using namespace sevenzip;

namespace {

using Byte = unsigned char;

// The library's format handlers by archive type, in the order they are
// tried: a High Sierra image (type 22) goes to the HFS handler first and to
// the ISO handler when that does not know it.
struct TypeRow {
    unsigned int type;
    GUID const* handlers[2];
};

constexpr TypeRow kTypes[] = {
    {Qz_ARCHIVE_7Z, {&CLSID_CFormat7z, nullptr}},
    {Qz_ARCHIVE_HSFS, {&CLSID_CFormatHFS, &CLSID_CFormatISO}},
    {Qz_ARCHIVE_ISO, {&CLSID_CFormatISO, nullptr}},
    {Qz_ARCHIVE_UDF, {&CLSID_CFormatUDF, nullptr}},
};

// The capacity of the password request, in wide characters.
constexpr unsigned long kPasswordCells = 4096;

// Made by qzSevenZipOpen, given to every other function as an untyped
// pointer. pending holds what a callback threw during the library call in
// progress; the glue function that made the call throws it again.
struct SevenZipHandle {
    IInArchive* archive = nullptr;
    std::shared_ptr<SevenZipLibrary const> library;
    std::exception_ptr pending;
    // Per item, what the Rock Ridge walk tells where the handler falls
    // short; none for the other items.
    struct WholeItem {
        std::wstring path;        // empty: the item is left out
        std::wstring linkTarget;  // empty: the handler's own
        bool damaged = false;
    };
    std::vector<std::optional<WholeItem>> wholeItems;
};

SevenZipHandle* handleOf(void* handle) {
    return static_cast<SevenZipHandle*>(handle);
}

// Runs a callback's body for the library: an exception stays with the
// handle (the first one of the call), the library is told to stop.
template <class F>
HRESULT guarded(SevenZipHandle* handle, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        if (handle && !handle->pending) handle->pending = std::current_exception();
        return E_ABORT;
    }
}

// After a library call: what a callback threw during it.
void rethrowPending(SevenZipHandle* handle) {
    if (!handle->pending) return;
    std::exception_ptr const pending = handle->pending;
    handle->pending = nullptr;
    std::rethrow_exception(pending);
}

// Objects of the glue; no memory is 101.
template <class T, class... Args>
T* make(Args&&... args) {
    T* const made = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!made) throw QzException(QzErr::OutOfMemory);
    return made;
}

// A reference the glue holds on an object of its own or of the library,
// dropped on every path.
template <class T>
struct Held {
    T* object = nullptr;
    Held() = default;
    explicit Held(T* taken) : object(taken) {}
    Held(Held const&) = delete;
    Held& operator=(Held const&) = delete;
    ~Held() {
        if (object) object->Release();
    }
};

// The reference count of the glue's objects: the library runs threads of
// its own and may count on any of them.
class RefCount {
  public:
    uint32_t add() noexcept { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t drop() noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<uint32_t> count{1};
};

class CCBInStream final : public IInStream {
  public:
    explicit CCBInStream(SevenZipHandle* owner) : handle(owner) {}

    HRESULT QueryInterface(GUID const& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
            *out = static_cast<IInStream*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return references.add(); }
    uint32_t Release() override {
        uint32_t const left = references.drop();
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        return guarded(handle, [&] {
            uint32_t const got = read && size ? read(data, size, readContext) : 0;
            for (uint64_t const at : cleared)
                if (at >= position && at - position < got)
                    static_cast<Byte*>(data)[at - position] = 0;
            position += got;
            if (processed) *processed = got;
            return S_OK;
        });
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        return guarded(handle, [&] {
            if (!seek) return E_NOTIMPL;
            uint64_t reached = 0;
            seek(offset, origin, &reached, seekContext);
            position = reached;
            if (newPosition) *newPosition = reached;
            return S_OK;
        });
    }

    // Bytes read as 0 whatever the archive holds there.
    void clearByte(uint64_t at) { cleared.push_back(at); }

    qzSevenZipReadFunc read = nullptr;
    qzSevenZipSeekFunc seek = nullptr;
    void* readContext = nullptr;
    void* seekContext = nullptr;

  private:
    ~CCBInStream() = default;
    RefCount references;
    SevenZipHandle* handle;
    uint64_t position = 0;
    std::vector<uint64_t> cleared;
};

// ISO 9660: the volume descriptors start at sector 16; a descriptor's type
// is its first byte, a Joliet one names its character set by an escape
// sequence at 88; the primary's root record sits at 156.
constexpr uint64_t kSector = 2048;
constexpr uint64_t kFirstDescriptor = 16;
constexpr unsigned int kMostDescriptors = 32;
constexpr Byte kPrimary = 1;
constexpr Byte kSupplementary = 2;
constexpr Byte kTerminator = 255;
constexpr unsigned int kEscapeAt = 88;
constexpr unsigned int kRootRecordAt = 156;

bool readAt(CCBInStream& stream, uint64_t offset, Byte* data, uint32_t size) {
    uint64_t reached = 0;
    stream.seek(static_cast<int64_t>(offset), 0, &reached, stream.seekContext);
    if (reached != offset) return false;
    uint32_t done = 0;
    while (done < size) {
        uint32_t const got = stream.read(data + done, size - done, stream.readContext);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

bool isJoliet(Byte const* descriptor) {
    Byte const* const escape = descriptor + kEscapeAt;
    return escape[0] == '%' && escape[1] == '/' &&
           (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

// Whether the primary tree's root carries the System Use Sharing marker
// that Rock Ridge (Unix names, modes and links) is written under.
bool primaryHasRockRidge(CCBInStream& stream, Byte const* primary) {
    Byte const* const root = primary + kRootRecordAt;
    uint64_t const extent = root[2] | (root[3] << 8) | (root[4] << 16) | (uint64_t{root[5]} << 24);
    Byte dot[256] = {};
    if (!readAt(stream, extent * kSector, dot, sizeof dot)) return false;
    unsigned int const length = dot[0];
    unsigned int const nameLength = dot[32];
    unsigned int const use = 33 + nameLength + ((nameLength & 1) ? 0 : 1);
    if (length < use + 7 || length > sizeof dot) return false;
    static constexpr Byte kMarker[] = {'S', 'P', 7, 1, 0xBE, 0xEF};
    return std::memcmp(dot + use, kMarker, sizeof kMarker) == 0;
}

// The ISO handler reads a Joliet tree when there is one, which has neither
// modes nor links and cuts names to 64 characters. Where the primary tree
// has Rock Ridge, the Joliet descriptors are hidden from it: it reads that
// tree instead.
bool preferRockRidge(CCBInStream& stream) {
    if (!stream.read || !stream.seek) return false;
    std::vector<uint64_t> joliet;
    bool rockRidge = false;
    Byte descriptor[kSector];
    for (unsigned int n = 0; n < kMostDescriptors; ++n) {
        uint64_t const at = (kFirstDescriptor + n) * kSector;
        if (!readAt(stream, at, descriptor, sizeof descriptor)) break;
        if (std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[0] == kTerminator) break;
        if (descriptor[0] == kPrimary && !rockRidge) {
            Byte primary[kSector];
            std::memcpy(primary, descriptor, sizeof primary);
            rockRidge = primaryHasRockRidge(stream, primary);
        } else if (descriptor[0] == kSupplementary && isJoliet(descriptor)) {
            joliet.push_back(at + kEscapeAt);
        }
    }
    uint64_t reached = 0;
    stream.seek(0, 0, &reached, stream.seekContext);
    if (rockRidge)
        for (uint64_t const at : joliet)
            stream.clearByte(at);
    return rockRidge;
}

// Rock Ridge names are UTF-8; the handler's paths are wide. The handler
// gives a byte that is no UTF-8 (the end of a cut name) as U+EF00 plus the
// byte: that one is the byte again, as the name holds it.
std::string utf8Of(wchar_t const* text) {
    std::string out;
    std::wstring run;
    auto flush = [&] {
        if (run.empty()) return;
        QzBuffer bytes;
        unsigned int length = 0;
        char const* const narrow =
            qzUnicode2Code(bytes, run.c_str(), QZ_COUNT_ALL, &length, QZ_CP_UTF8);
        if (narrow) out.append(narrow, length);
        run.clear();
    };
    for (; *text; ++text) {
        if (*text >= 0xEF80 && *text <= 0xEFFF) {
            flush();
            out += static_cast<char>(*text - 0xEF00);
        } else {
            run += *text;
        }
    }
    flush();
    return out;
}

std::wstring wideOf(std::string const& text) {
    QzBuffer cells;
    wchar_t const* const wide = qzCode2Unicode(
        cells, text.data(), static_cast<unsigned int>(text.size()), QZ_CP_UTF8 | QZ_CP_KEEP_BYTES);
    return wide ? std::wstring(wide) : std::wstring();
}

// The whole Rock Ridge entries of the image behind stream, by the path the
// handler gives; the stream is left at its start.
std::map<std::string, std::vector<IsoRockRidgeEntry>> rockRidgeEntries(CCBInStream& stream) {
    uint64_t imageSize = 0;
    stream.seek(0, 2, &imageSize, stream.seekContext);
    IsoReadAt const reader = [&stream, imageSize](uint64_t offset, Byte* data, uint32_t size) {
        return offset <= imageSize && size <= imageSize - offset &&
               readAt(stream, offset, data, size);
    };
    auto names = qzIsoRockRidgeEntries(reader, imageSize);
    uint64_t reached = 0;
    stream.seek(0, 0, &reached, stream.seekContext);
    return names;
}

class CCBOutStream final : public ISequentialOutStream {
  public:
    CCBOutStream(SevenZipHandle* owner, qzSevenZipWriteFunc function, void* context)
        : handle(owner), write(function), writeContext(context) {}

    HRESULT QueryInterface(GUID const& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_ISequentialOutStream) {
            *out = static_cast<ISequentialOutStream*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return references.add(); }
    uint32_t Release() override {
        uint32_t const left = references.drop();
        if (left == 0) delete this;
        return left;
    }
    // A write that fails stops the extraction: the bytes are not taken.
    HRESULT Write(void const* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        return guarded(handle, [&] {
            if (size) write(data, size, writeContext);
            if (processed) *processed = size;
            return S_OK;
        });
    }

  private:
    ~CCBOutStream() = default;
    RefCount references;
    SevenZipHandle* handle;
    qzSevenZipWriteFunc write;
    void* writeContext;
};

enum class CallbackMode { Open, ExtractAll, ExtractOne };

// One object with the three callback views the library asks for.
class IntSevenZipCallback final : public IArchiveExtractCallback,
                                  public ICryptoGetTextPassword,
                                  public IArchiveOpenCallback {
  public:
    IntSevenZipCallback(qzSevenZipCallbacks* owner, SevenZipHandle* glue, CallbackMode kind)
        : callbacks(owner), handle(glue), mode(kind) {}

    HRESULT QueryInterface(GUID const& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        bool const open = mode == CallbackMode::Open;
        void* view = nullptr;
        if (iid == IID_IUnknown)
            view = static_cast<IArchiveExtractCallback*>(this);
        else if (iid == IID_IProgress && !open)
            view = static_cast<IProgress*>(this);
        else if (iid == IID_IArchiveOpenCallback && open)
            view = static_cast<IArchiveOpenCallback*>(this);
        else if (iid == IID_IArchiveExtractCallback && !open)
            view = static_cast<IArchiveExtractCallback*>(this);
        else if (iid == IID_ICryptoGetTextPassword)
            view = static_cast<ICryptoGetTextPassword*>(this);
        if (!view) return E_NOINTERFACE;
        *out = view;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return references.add(); }
    uint32_t Release() override {
        uint32_t const left = references.drop();
        if (left == 0) delete this;
        return left;
    }

    // No progress is reported, and none of these stops the library.
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(uint64_t const*) override { return S_OK; }
    HRESULT SetTotal(uint64_t const*, uint64_t const*) override { return S_OK; }
    HRESULT SetCompleted(uint64_t const*, uint64_t const*) override { return S_OK; }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) override {
        if (out) *out = nullptr;
        current = index;
        return guarded(handle, [&]() -> HRESULT {
            int32_t const answer = callbacks->setStream(index, askMode);
            if (answer == 1) return S_OK;
            if (answer != 0) return answer;
            void* context = nullptr;
            qzSevenZipWriteFunc const write = callbacks->getWriteBuf(&context);
            if (!context || !write) return S_OK;
            Held<CCBOutStream> const stream(make<CCBOutStream>(handle, write, context));
            if (out)
                stream.object->QueryInterface(IID_ISequentialOutStream,
                                              reinterpret_cast<void**>(out));
            return S_OK;
        });
    }
    HRESULT SetOperationResult(int32_t result) override {
        // An item whose name or link target the walk refused fails,
        // whatever its data.
        if (result == OperationResult::OK && current < handle->wholeItems.size() &&
            handle->wholeItems[current] && handle->wholeItems[current]->damaged)
            result = OperationResult::NameDamaged;
        return guarded(handle, [&] { return callbacks->setOperationResult(result); });
    }
    HRESULT CryptoGetTextPassword(BSTR* password) override {
        return guarded(handle, [&]() -> HRESULT {
            struct Cells {
                wchar_t text[kPasswordCells] = {};
                ~Cells() { qzCleanseMemory(text, sizeof text); }
            } cells;
            int32_t const answer = callbacks->getPassword(cells.text, kPasswordCells);
            if (answer != 0) return answer;
            cells.text[kPasswordCells - 1] = L'\0';
            if (!password) return E_INVALIDARG;
            *password = handle->library->sysAllocString(cells.text);
            return *password ? S_OK : E_FAIL;
        });
    }

  private:
    ~IntSevenZipCallback() = default;
    RefCount references;
    qzSevenZipCallbacks* callbacks;
    SevenZipHandle* handle;
    CallbackMode mode;
    uint32_t current = 0;  // the item of the last GetStream
};

// The handler decodes on the calling thread: the callbacks then run where
// the reader's call runs, as the archive layer and its listeners expect.
void decodeOnOneThread(IInArchive* archive) {
    ISetProperties* settings = nullptr;
    if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&settings)) != S_OK ||
        !settings)
        return;
    Held<ISetProperties> const held(settings);
    // "mt": decoder threads; "mtf": the thread per coder of a filter chain.
    static wchar_t const* const kNames[] = {L"mt", L"mtf"};
    PROPVARIANT values[2]{};
    values[0].vt = VT_UI4;
    values[0].ulVal = 1;
    values[1].vt = VT_BOOL;
    values[1].boolVal = 0;
    settings->SetProperties(kNames, values, 2);
}

TypeRow const* typeRow(unsigned int type) {
    for (TypeRow const& row : kTypes)
        if (row.type == type) return &row;
    return nullptr;
}

// Up to 1023 cells of a string value into a record field, NUL-ended.
void copyText(wchar_t (&field)[kSevenZipTextCells], wchar_t const* text) {
    if (!text) return;
    std::wcsncpy(field, text, kSevenZipTextCells - 1);
    field[kSevenZipTextCells - 1] = L'\0';
}

// One property into value, which is cleared first; false when the handler
// has none of that type.
class PropertyReader {
  public:
    PropertyReader(IInArchive* handler, VariantClearFunc clearFunction, uint32_t item)
        : archive(handler), clear(clearFunction), index(item) {}
    PropertyReader(PropertyReader const&) = delete;
    PropertyReader& operator=(PropertyReader const&) = delete;
    ~PropertyReader() { reset(); }

    PROPVARIANT const* get(PROPID id, VARTYPE type) {
        reset();
        if (archive->GetProperty(index, id, &value) != S_OK) return nullptr;
        return value.vt == type ? &value : nullptr;
    }

  private:
    void reset() {
        if (value.vt != VT_EMPTY) clear(&value);
        value = PROPVARIANT{};
    }

    IInArchive* archive;
    VariantClearFunc clear;
    uint32_t index;
    PROPVARIANT value{};
};

// The Unix extension of the DOS attribute word: with this bit the high 16
// bits already hold the item's mode.
constexpr uint32_t kUnixExtension = 0x8000;
constexpr uint32_t kFolderMode = 0x1FF0000;  // 0777, no file-type bits
constexpr uint32_t kFileMode = 0x1B60000;    // 0666

}  // namespace

HRESULT qzSevenZipOpenWith(void** handle, std::shared_ptr<SevenZipLibrary const> library) {
    if (!handle) return E_INVALIDARG;
    static std::mutex openMutex;
    std::lock_guard<std::mutex> const lock(openMutex);
    auto* const made = make<SevenZipHandle>();
    made->library = std::move(library);
    *handle = made;
    return made->library ? S_OK : E_FAIL;
}

HRESULT qzSevenZipOpen(void** handle) {
    if (!handle) return E_INVALIDARG;
    std::shared_ptr<SevenZipLibrary const> library;
    try {
        library = SevenZipLibrary::process();
    } catch (QzException const&) {
    }
    return qzSevenZipOpenWith(handle, std::move(library));
}

void qzSevenZipClose(void** handle) {
    if (!handle || !*handle) return;
    SevenZipHandle* const glue = handleOf(*handle);
    if (glue->archive) glue->archive->Release();
    delete glue;
    *handle = nullptr;
}

HRESULT qzSevenZipLoadDirectory(void* handle, unsigned int* count, unsigned int type,
                                qzSevenZipCallbacks* callbacks) {
    SevenZipHandle* const glue = handleOf(handle);
    if (!glue || !callbacks) return E_INVALIDARG;
    if (!glue->library) return E_FAIL;
    TypeRow const* const row = typeRow(type);
    if (!row) return E_FAIL;
    if (glue->archive) {
        glue->archive->Release();
        glue->archive = nullptr;
    }
    Held<IntSevenZipCallback> const callback(
        make<IntSevenZipCallback>(callbacks, glue, CallbackMode::Open));
    Held<CCBInStream> const stream(make<CCBInStream>(glue));
    stream.object->read = callbacks->getReadBuf(&stream.object->readContext);
    stream.object->seek = callbacks->getSeekBuf(&stream.object->seekContext);

    HRESULT result = E_FAIL;
    glue->wholeItems.clear();
    std::map<std::string, std::vector<IsoRockRidgeEntry>> longNames;
    if (type == Qz_ARCHIVE_ISO && preferRockRidge(*stream.object))
        longNames = rockRidgeEntries(*stream.object);
    for (GUID const* handler : row->handlers) {
        if (!handler) break;
        IInArchive* archive = nullptr;
        if (glue->library->createObject(handler, &IID_IInArchive,
                                        reinterpret_cast<void**>(&archive)) != S_OK ||
            !archive)
            return E_FAIL;
        Held<IInArchive> opened(archive);
        decodeOnOneThread(archive);
        result = archive->Open(stream.object, nullptr,
                               static_cast<IArchiveOpenCallback*>(callback.object));
        rethrowPending(glue);
        if (result == S_OK) {
            glue->archive = archive;
            opened.object = nullptr;
            break;
        }
        archive->Close();
    }
    if (result != S_OK) return result;
    uint32_t items = 0;
    glue->archive->GetNumberOfItems(&items);
    if (count) *count = items;
    // A path met more than once takes the entries in the tree's order.
    if (!longNames.empty()) {
        std::map<std::string, size_t> taken;
        glue->wholeItems.resize(items);
        for (uint32_t index = 0; index < items; ++index) {
            PropertyReader reader(glue->archive, glue->library->variantClear, index);
            PROPVARIANT const* const path = reader.get(kpidPath, VT_BSTR);
            if (!path || !path->bstrVal) continue;
            std::string const key = utf8Of(path->bstrVal);
            auto const found = longNames.find(key);
            if (found == longNames.end()) continue;
            size_t& next = taken[key];
            if (next >= found->second.size()) continue;
            IsoRockRidgeEntry const& entry = found->second[next++];
            glue->wholeItems[index] = SevenZipHandle::WholeItem{
                wideOf(entry.path), wideOf(entry.linkTarget), entry.damaged};
        }
    }
    return S_OK;
}

HRESULT qzSevenZipGetFileProperties(void* handle, unsigned int index,
                                    _qzSevenZipFileProperties* properties) {
    SevenZipHandle* const glue = handleOf(handle);
    if (!properties || !glue) return E_INVALIDARG;
    if (!glue->archive) {
        *properties = _qzSevenZipFileProperties{};
        properties->mask = QzSevenZipProp::Flags;
        return E_INVALIDARG;
    }
    HRESULT const result =
        qzSevenZipFillProperties(glue->archive, glue->library->variantClear, index, properties);
    if (result != S_OK || index >= glue->wholeItems.size() || !glue->wholeItems[index])
        return result;
    SevenZipHandle::WholeItem const& whole = *glue->wholeItems[index];
    if (whole.path.empty()) properties->flags |= QzSevenZipItem::LeftOut;
    copyText(properties->path, whole.path.c_str());
    if (!whole.linkTarget.empty()) {
        copyText(properties->linkTarget, whole.linkTarget.c_str());
        properties->mask |= QzSevenZipProp::LinkTarget;
    }
    return result;
}

HRESULT qzSevenZipFillProperties(IInArchive* archive, VariantClearFunc clear, unsigned int index,
                                 _qzSevenZipFileProperties* properties) {
    if (!archive || !clear || !properties) return E_INVALIDARG;
    *properties = _qzSevenZipFileProperties{};
    properties->mask = QzSevenZipProp::Flags;
    _qzSevenZipFileProperties& p = *properties;
    PropertyReader reader(archive, clear, index);
    if (PROPVARIANT const* v = reader.get(kpidIsDir, VT_BOOL); v && v->boolVal == VARIANT_TRUE)
        p.flags |= QzSevenZipItem::Folder;
    if (PROPVARIANT const* v = reader.get(kpidEncrypted, VT_BOOL); v && v->boolVal == VARIANT_TRUE)
        p.flags |= QzSevenZipItem::Encrypted;
    if (PROPVARIANT const* v = reader.get(kpidAttrib, VT_UI4)) p.attributes = v->ulVal;
    // The mode: the handler's Unix mode, else the one the DOS word carries,
    // else 0777 for a folder and 0666 for anything else.
    if (PROPVARIANT const* v = reader.get(kpidPosixAttrib, VT_UI4))
        p.attributes = (p.attributes & 0xFFFFu) | (v->ulVal << 16);
    else if (!(p.attributes & kUnixExtension)) {
        p.attributes += (p.flags & QzSevenZipItem::Folder) ? kFolderMode : kFileMode;
        p.flags |= QzSevenZipItem::NoUnixMode;
    }
    p.mask |= QzSevenZipProp::Attributes;
    if (PROPVARIANT const* v = reader.get(kpidSize, VT_UI8)) {
        p.size = v->uhVal;
        p.mask |= QzSevenZipProp::Size;
    }
    if (PROPVARIANT const* v = reader.get(kpidPackSize, VT_UI8)) {
        p.packedSize = v->uhVal;
        p.mask |= QzSevenZipProp::PackedSize;
    }
    if (PROPVARIANT const* v = reader.get(kpidPath, VT_BSTR)) {
        copyText(p.path, v->bstrVal);
        p.mask |= QzSevenZipProp::Path;
    }
    if (PROPVARIANT const* v = reader.get(kpidMTime, VT_FILETIME)) {
        uint64_t const ticks = (uint64_t{v->filetime.high} << 32) | v->filetime.low;
        p.modified = p.date1 = p.date2 = ticks;
        p.mask |= QzSevenZipProp::Modified | QzSevenZipProp::Date1 | QzSevenZipProp::Date2;
    }
    if (PROPVARIANT const* v = reader.get(kpidCRC, VT_UI4)) {
        p.crc = v->ulVal;
        p.mask |= QzSevenZipProp::Crc;
    } else if (PROPVARIANT const* c = reader.get(kpidChecksum, VT_UI4)) {
        p.crc = c->ulVal;
        p.mask |= QzSevenZipProp::Crc;
    }
    if (PROPVARIANT const* v = reader.get(kpidMethod, VT_BSTR)) {
        copyText(p.method, v->bstrVal);
        p.mask |= QzSevenZipProp::Method;
    }
    if (PROPVARIANT const* v = reader.get(kpidSymLink, VT_BSTR); v && v->bstrVal && *v->bstrVal) {
        copyText(p.linkTarget, v->bstrVal);
        p.mask |= QzSevenZipProp::LinkTarget;
    }
    return (p.mask & QzSevenZipProp::Path) ? S_OK : E_INVALIDARG;
}

namespace {

HRESULT extract(SevenZipHandle* glue, uint32_t const* indices, uint32_t count,
                qzSevenZipCallbacks* callbacks, CallbackMode mode) {
    if (!glue || !glue->archive || !callbacks) return E_INVALIDARG;
    HRESULT result = E_FAIL;
    {
        Held<IntSevenZipCallback> const callback(make<IntSevenZipCallback>(callbacks, glue, mode));
        result = glue->archive->Extract(indices, count, 0,
                                        static_cast<IArchiveExtractCallback*>(callback.object));
    }
    rethrowPending(glue);
    return result;
}

}  // namespace

HRESULT qzSevenZipExtract(void* handle, qzSevenZipCallbacks* callbacks) {
    return extract(handleOf(handle), nullptr, 0xFFFFFFFFu, callbacks, CallbackMode::ExtractAll);
}

HRESULT qzSevenZipExtractStream(void* handle, unsigned int index, qzSevenZipCallbacks* callbacks) {
    uint32_t const one = index;
    return extract(handleOf(handle), &one, 1, callbacks, CallbackMode::ExtractOne);
}

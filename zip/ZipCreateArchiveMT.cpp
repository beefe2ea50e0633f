// The multi-threaded ZIP writer: the buffer pool, the workers' compression,
// the output thread, save and abort.
#include "zip/ZipCreateArchiveMT.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "codec/DeflateBlocks.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/TempBufferStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"

namespace {

// Pool sizes: buffers per thread of the limit; without thread settings.
constexpr unsigned int kBuffersPerThread = 8;
constexpr unsigned int kDefaultBuffers = 8;
constexpr uint32_t kDefaultBufferSize = 0x40000;
constexpr unsigned int kThreadStartFailed = 5;
// The output the kernel is asked to start writing at a time: large enough
// that the advice costs nothing beside the copies.
constexpr uint64_t kWriteBackStep = uint64_t{4} << 20;
// What the output thread records for the streams' codes 6 and 7.
constexpr uint32_t kOutputCode6 = 1014;
constexpr uint32_t kOutputCode7 = 1015;

// The writer whose output thread this is; null on every other thread.
thread_local ZipCreateArchiveMT const* t_outputOf = nullptr;

// The writer whose item mutex this thread holds: the encryption set-up runs
// under it as a whole and reaches the strong-encryption hook, which takes it
// too.
thread_local void const* t_itemLockOf = nullptr;

// The copies this thread keeps back for a writer until it hands them over;
// held for no writer: none.
thread_local ZipCreateArchiveMT const* t_holdingFor = nullptr;
thread_local std::vector<QzPtr<ZipCreateItemData>> t_heldCopies;

class ItemHold {
  public:
    ItemHold(void const* writer, QzAutoCriticalSection& lock) noexcept : previous(t_itemLockOf) {
        if (previous == writer) return;
        held = &lock;
        lock.Lock();
        t_itemLockOf = writer;
    }
    ItemHold(ItemHold const&) = delete;
    ItemHold& operator=(ItemHold const&) = delete;
    ~ItemHold() {
        if (!held) return;
        t_itemLockOf = previous;
        held->Unlock();
    }

  private:
    void const* previous;
    QzAutoCriticalSection* held = nullptr;
};

uint32_t outputCodeOf(uint32_t code) {
    if (code == 6) return kOutputCode6;
    if (code == 7) return kOutputCode7;
    return code != 0 ? code : QzZipWriteErr::ForeignException;
}

}  // namespace

QzPtr<ZipCreateArchiveMT> ZipCreateArchiveMT::create() {
    return qzMake<ZipCreateArchiveMT>();
}

// The writer factory's multi-threaded ZIP row.
QzPtr<CreateArchive> qzCreateZipWriterMT(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(ZipCreateArchiveMT::create().get());
}

ZipCreateArchiveMT::ZipCreateArchiveMT() {
    setWriterFlags(getArchiveFlags() | ZipWriterFlag::MultiThreaded);
}

ZipCreateArchiveMT::~ZipCreateArchiveMT() {
    // Neither saved nor aborted: the thread must not outlive the writer.
    outputQueue.abort();
    pool.abort();
    joinOutput();
}

QzStream* ZipCreateArchiveMT::entryOutput() const noexcept {
    if (t_outputOf == this) return keptOutput.get();
    // Once abort has begun the output is closed and deleted; it is never
    // shown again, and insertItem refuses every new entry.
    if (hidden.load(std::memory_order_acquire) || outputRunning.load(std::memory_order_acquire))
        return standIn.get();
    // Set-up, before the output is kept, runs on the caller's thread alone.
    return keptOutput ? keptOutput.get() : CreateArchive::getOutput();
}

QzStream* ZipCreateArchiveMT::queriedOutput() const noexcept {
    if (hidden.load(std::memory_order_acquire)) return nullptr;
    // Set once, before any worker runs, and held until the writer goes.
    return keptOutput ? keptOutput.get() : CreateArchive::getOutput();
}

void ZipCreateArchiveMT::initialize(QzSession* newSession, QzArchiveContext* context,
                                    QzStream* stream, QzArchiveOptions* options,
                                    unsigned int flags) {
    ZipCreateArchive::initialize(newSession, context, stream, options,
                                 flags | ZipWriterFlag::MultiThreaded);
    keptOutput = CreateArchive::getOutput();
    // Workers that ask for the output while the output thread owns it get
    // this: it keeps their entry's provisional position at 0 and takes no
    // byte that matters.
    standIn = qzCreateMemoryStream(nullptr, 1);

    ArchiveOptions& archiveOptions = requireOptions();
    unsigned int count = kDefaultBuffers;
    bufferSize = kDefaultBufferSize;
    if (auto* limits = qzQuery<QzArchiveOptions3>(archiveOptions)) {
        count = limits->getThreadLimit() * kBuffersPerThread;
        bufferSize = limits->getThreadBufferSize();
    }
    bufferFolder = tempFolder();
    poolSize = count;
    for (unsigned int i = 0; i < count; ++i)
        pool.put(TempBufferStream::create(bufferFolder.c_str(), bufferSize));

    outputRunning.store(true, std::memory_order_release);
    if (pthread_create(&outputThread, nullptr, &outputMain, this) != 0) {
        outputRunning.store(false, std::memory_order_release);
        throw QzException(kThreadStartFailed);
    }
}

// ---------------------------------------------------------------------------
// The output thread.

void* ZipCreateArchiveMT::outputMain(void* writer) {
    qzBlockAsyncSignals();
    static_cast<ZipCreateArchiveMT*>(writer)->runOutput();
    return nullptr;
}

void ZipCreateArchiveMT::runOutput() noexcept {
    t_outputOf = this;
    std::deque<QzPtr<ZipCreateItemData>> batch;
    std::vector<QzPtr<QzStream>> emptied;
    // Woken for a batch rather than for each record: half the pool may wait
    // here while the workers fill the other half. Never more than the pool:
    // a worker that waits for a buffer has every one queued here.
    size_t const least = std::max<size_t>(1, poolSize / 2);
    // Buffers go back a few at a time while a batch is written: held until
    // the batch's end, a batch of most of the pool left the workers without
    // a buffer for as long as it took to write it. Once written to the
    // output a buffer's bytes are the output's, so it can be used again
    // before the output is flushed.
    size_t const returnEvery = std::max<size_t>(1, poolSize / 16);
    try {
        while (outputQueue.takeAll(batch, least)) {
            for (QzPtr<ZipCreateItemData>& record : batch) {
                // An abort ends the thread after the record in hand.
                if (errorCode.load() != 0) break;
                writeQueued(*record, emptied);
                record = nullptr;
                if (emptied.size() >= returnEvery) giveBackBuffers(emptied);
            }
            if (errorCode.load() != 0) break;
            batch.clear();
            // A failure to write the batch is this thread's to report.
            keptOutput->flush();
            giveBackBuffers(emptied);
            // After the buffers are back: the advice may wait for the disk.
            startWriteBack(kWriteBackStep);
        }
        // Every entry is out: the tail goes to the disk while the caller
        // writes the directory, not only once it syncs.
        if (errorCode.load() == 0) startWriteBack(1);
    } catch (QzException const& e) {
        fail(outputCodeOf(e.code));
    } catch (std::bad_alloc const&) {
        fail(QzErr::OutOfMemory);
    } catch (...) {
        fail(QzZipWriteErr::ForeignException);
    }
    t_outputOf = nullptr;
}

void ZipCreateArchiveMT::writeQueued(ZipCreateItemData& record,
                                     std::vector<QzPtr<QzStream>>& emptied) {
    if (record.sourceArchive) {
        ZipCreateArchive::writeCopy(record.context.get(), record.sourceArchive.get(),
                                    record.sourceItem.get(), record.itemOptions.get(), &record);
        return;
    }
    if (!record.item) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const buffer = record.tempBuffer;
    if (!buffer) {
        // A folder or an entry without data: its header is all there is.
        // A file's write is reported all the same, as its line comes with
        // it; a folder has no line.
        QzPtr<ProgressStream> progress;
        if (!(record.item->getFlags() & QzItemFlag::Folder)) {
            progress = ProgressStream::create(record.context.get(), this);
            progress->reset(keptOutput.get(), record.item.get(), Qz_PROGRESS_COPY, 0, nullptr);
        }
        writeEmptyEntryHeader(*record.item);
        if (progress) progress->close();
        return;
    }
    // The worker laid the header out: this thread only copies.
    QzPtr<ProgressStream> progress = ProgressStream::create(record.context.get(), this);
    writeLaidOutEntry(progress.get(), &record);
    emptied.push_back(buffer);
}

void ZipCreateArchiveMT::startWriteBack(uint64_t step) noexcept {
    // The archive is synced before it takes the old one's place; begun
    // while the workers still compress, the disk writes the entries beside
    // them and that sync waits for the last batches only. Advice alone: a
    // failed write still shows at the sync.
    auto* const file = qzQuery<FileStream>(keptOutput.get());
    int const fd = file ? file->descriptor() : -1;
    if (fd < 0) return;
    uint64_t const end = file->tell();
    if (end < writtenBack + step) return;
    ::sync_file_range(fd, static_cast<off_t>(writtenBack), static_cast<off_t>(end - writtenBack),
                      SYNC_FILE_RANGE_WRITE);
    writtenBack = end;
}

void ZipCreateArchiveMT::fail(uint32_t code) noexcept {
    uint32_t none = 0;
    errorCode.compare_exchange_strong(none, code);
    outputQueue.abort();
    pool.abort();
}

void ZipCreateArchiveMT::joinOutput() noexcept {
    if (t_outputOf == this) return;
    QzCriticalSection hold(joinLock);
    if (!outputRunning.load(std::memory_order_acquire)) return;
    pthread_join(outputThread, nullptr);
    outputRunning.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// save and abort.

QzPtr<QzExtractArchive> ZipCreateArchiveMT::save(QzArchiveContext* context) {
    outputQueue.close();
    joinOutput();
    {
        // The compressors' engines are not needed any more.
        std::map<pthread_t, QzPtr<QzCompressStream>> done;
        {
            QzCriticalSection hold(compressorLock);
            done.swap(compressors);
        }
    }
    uint32_t const code = errorCode.load();
    if (code == 0) return ZipCreateArchive::save(context);
    abort(context);
    throw QzException(code);
}

unsigned int ZipCreateArchiveMT::abort(QzArchiveContext* context) {
    fail(QzErr::Aborted);
    hidden.store(true, std::memory_order_release);
    joinOutput();
    ItemHold hold(this, itemLock);
    return ZipCreateArchive::abort(context);
}

// ---------------------------------------------------------------------------
// The hooks the workers call.

QzArchiveItem* ZipCreateArchiveMT::addItemBeginEx(QzArchiveContext*, QzStat&, QzArchiveFolder*,
                                                  QzPtr<QzStream>& out, QzItemOptions*,
                                                  unsigned int) {
    out = nullptr;
    return nullptr;
}

void ZipCreateArchiveMT::addItemEnd(QzArchiveContext*, bool) {}

QzArchiveItem* ZipCreateArchiveMT::insertItem(ZipArchiveItem* source, QzStat* status,
                                              QzArchiveFolder* folder, QzItemOptions* options,
                                              unsigned int flags, ZipCreateItemData* record) {
    // After an abort or an output failure nothing more can be written: the
    // entry fails with the code that stopped the writer, not with a code of
    // its own that would have the caller try it another way.
    if (uint32_t const code = errorCode.load()) throw QzException(code);
    if (!record || onlyTreeFolder(source, status, options)) {
        ItemHold hold(this, itemLock);
        return ZipCreateArchive::insertItem(source, status, folder, options, flags, record);
    }
    // The entry is made outside the lock; only its place in the tree is
    // taken under it.
    record->clear();
    record->item = makeEntry(source, status, options, flags);
    ItemHold hold(this, itemLock);
    return placeEntry(folder, record);
}

bool ZipCreateArchiveMT::setupStrongEncryption(ArchiveContext* context, Qz_ENCRYPT_METHOD method,
                                               unsigned int bits, unsigned int flags,
                                               QzCertificateStore* recipients,
                                               ZipCreateItemData* record) {
    ItemHold hold(this, itemLock);
    return ZipCreateArchive::setupStrongEncryption(context, method, bits, flags, recipients,
                                                   record);
}

unsigned int ZipCreateArchiveMT::signHash(ArchiveContext* context, ZipCreateItemData* record) {
    ItemHold hold(this, itemLock);
    return ZipCreateArchive::signHash(context, record);
}

QzArchiveItem* ZipCreateArchiveMT::writeCopy(ArchiveContext* context, QzExtractArchive* source,
                                             ZipArchiveItem* sourceItem, QzItemOptions* options,
                                             ZipCreateItemData* record) {
    if (!source || !sourceItem || !record) throw QzException(QzErr::InvalidArgument);
    record->context = context;
    record->sourceArchive = source;
    record->sourceItem = sourceItem;
    record->itemOptions =
        options ? QzPtr<QzItemOptions>(ItemOptions::create(options).get()) : QzPtr<QzItemOptions>();
    // Answered before the record is queued: from then on it belongs to the
    // output thread, which lets go of it once written.
    QzArchiveItem* const entry = record->item.get();
    if (t_holdingFor == this)
        t_heldCopies.emplace_back(record);
    else
        outputQueue.put(QzPtr<ZipCreateItemData>(record));
    return entry;
}

void ZipCreateArchiveMT::holdCopies() {
    if (!t_holdingFor) t_holdingFor = this;
}

void ZipCreateArchiveMT::handOverCopies() {
    if (t_holdingFor != this) return;
    t_holdingFor = nullptr;
    std::vector<QzPtr<ZipCreateItemData>> group;
    group.swap(t_heldCopies);
    outputQueue.putAll(group);
}

void ZipCreateArchiveMT::dropCopies() noexcept {
    if (t_holdingFor != this) return;
    t_holdingFor = nullptr;
    t_heldCopies.clear();
}

void ZipCreateArchiveMT::writeFolder(ZipCreateItemData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    outputQueue.put(QzPtr<ZipCreateItemData>(record));
}

void ZipCreateArchiveMT::rollbackItem(ZipCreateItemData* record) noexcept {
    if (!record) return;
    giveBackBuffer(record);
    ItemHold hold(this, itemLock);
    ZipCreateArchive::rollbackItem(record);
}

void ZipCreateArchiveMT::giveBackBuffer(ZipCreateItemData* record) noexcept {
    // Cut first: whatever the failed compressor still holds must not land
    // in the next entry that takes this buffer.
    if (record->compressorGate) record->compressorGate->cut();
    record->compressorGate = nullptr;
    record->compressor = nullptr;
    if (record->cipherGate) record->cipherGate->cut();
    record->cipherStream = nullptr;
    record->cipherGate = nullptr;
    QzPtr<QzStream> buffer = std::move(record->tempBuffer);
    if (buffer) putBuffer(std::move(buffer));
}

void ZipCreateArchiveMT::giveBackBuffers(std::vector<QzPtr<QzStream>>& buffers) noexcept {
    for (QzPtr<QzStream>& buffer : buffers)
        buffer = emptiedBuffer(std::move(buffer));
    std::erase(buffers, QzPtr<QzStream>());
    try {
        pool.putAll(buffers);
    } catch (...) {
    }
    buffers.clear();
}

QzPtr<QzStream> ZipCreateArchiveMT::emptiedBuffer(QzPtr<QzStream> buffer) noexcept {
    try {
        buffer->close();  // empties it for the next entry
    } catch (...) {
        // A buffer that cannot be emptied would show its old bytes behind
        // the next entry's: a fresh one takes its place, so that the pool
        // does not shrink.
        try {
            return TempBufferStream::create(bufferFolder.c_str(), bufferSize);
        } catch (...) {
            return {};
        }
    }
    return buffer;
}

void ZipCreateArchiveMT::putBuffer(QzPtr<QzStream> buffer) noexcept {
    buffer = emptiedBuffer(std::move(buffer));
    if (!buffer) return;
    try {
        pool.put(std::move(buffer));
    } catch (...) {
    }
}

QzPtr<QzCompressStream> ZipCreateArchiveMT::keptCompressor(QzStream* target,
                                                           QzCodecSetup const& setup) {
    // A large deflate entry is split into blocks over the threads left free.
    if (auto* limits = qzQuery<QzArchiveOptions3>(requireOptions()))
        if (auto split = qzCreateDeflateBlocksStream(target, setup, limits->getThreadLimit()))
            return split;
    pthread_t const self = pthread_self();
    QzPtr<QzCompressStream> mine;
    {
        QzCriticalSection hold(compressorLock);
        auto const found = compressors.find(self);
        if (found != compressors.end()) mine = found->second;
    }
    // This thread's own compressor: restarted and fed outside the lock.
    QzCompressStream* const before = mine.get();
    QzPtr<QzCompressStream> made = qzReuseCompressStream(mine, target, setup);
    if (made.get() == before) return made;
    QzPtr<QzCompressStream> replaced = made;
    {
        QzCriticalSection hold(compressorLock);
        std::swap(compressors[self], replaced);
    }
    return made;  // the compressor replaced goes here, outside the lock
}

bool ZipCreateArchiveMT::compressEntry(ArchiveContext* context, QzCompressMethod const& method,
                                       QzStream* source, QzItemOptions* options,
                                       ZipCreateItemData* record) {
    if (!options || !source || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    Qz_COMPRESS_METHOD const id = method.getMethodID();
    item->setCompressMethod(method);

    QzPtr<QzStream> buffer = pool.take();
    if (!buffer) return false;  // aborted
    record->tempBuffer = buffer;
    // Encrypted on this worker: what goes into the pool buffer (and its
    // spill file) is ciphertext only.
    attachCompressor(context, buffer.get(), method, record);

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    Qz_PROGRESS const phase = id == Qz_COMPRESS_STORE ? Qz_PROGRESS_STORE : Qz_PROGRESS_COMPRESS;
    DataCounts const counts =
        feedEntry(context, source, options, record, progress.get(), phase, ~uint64_t{0});
    progress->close();
    bool const keep = (record->flags & ZipCreateItemData::kKeepCompressed) != 0;
    if (id != Qz_COMPRESS_STORE && !keep && counts.normal < counts.compressed) {
        giveBackBuffer(record);
        return false;
    }
    finishEntryData(context, record, counts);
    layOutFinalHeader(record);
    // The compressor stays in the map for this thread's next entry; it let
    // go of the buffer when it was closed.
    record->compressor = nullptr;
    record->compressorGate = nullptr;
    buffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    outputQueue.put(QzPtr<ZipCreateItemData>(record));
    return true;
}

void ZipCreateArchiveMT::setEncryption(ArchiveContext* context, QzItemOptions* options,
                                       ZipCreateItemData* record) {
    // An entry without encryption asks no one: its set-up touches only the
    // worker's own record and entry.
    unsigned int bits = 0;
    unsigned int requestFlags = 0;
    if (options && options->getEncryptMethod(&bits, &requestFlags) == Qz_ENCRYPT_NONE &&
        !getCentralMethod()) {
        setEncryptMethod(context, options, record);
        return;
    }
    // The passphrase listener is asked by one worker at a time.
    ItemHold hold(this, itemLock);
    setEncryptMethod(context, options, record);
}

QzArchiveItem* ZipCreateArchiveMT::saveItem(QzArchiveContext* context, QzCompressMethod& method,
                                            QzStream* source, QzItemOptions* options,
                                            ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    if (!options) options = getItemOptions();
    ArchiveContext* const ctx = ArchiveContext::from(context);
    record->context = ctx;
    // Both live until the protocol is done, whatever the output thread or
    // a take-back drops.
    QzPtr<ZipCreateItemData> const keep(record);
    QzPtr<ZipArchiveItem> const keepItem(item);
    auto report = [&](unsigned int code) {
        if (!ctx) return;
        try {
            ctx->notifyProgressEnd(this, item, Qz_PROGRESS_ADD_ITEM, nullptr, code);
        } catch (...) {
        }
    };
    try {
        beginAddPhase(ctx, item);
        item->setOptions(options);
        bool const isFolder = (item->getFlags() & QzItemFlag::Folder) != 0;
        if (isFolder || !source) {
            prepareEmptyEntry(ctx, item, method, options, record);
            outputQueue.put(QzPtr<ZipCreateItemData>(record));
        } else {
            setEncryption(ctx, options, record);
            takeKeepCompressed(options, record);
            if (!(source->getStat(nullptr) & Qz_STREAM_POSITION)) {
                // No second pass over a source that cannot be read again.
                record->flags |= ZipCreateItemData::kKeepCompressed;
                compressEntry(ctx, method, source, options, record);
            } else {
                item->setCompressMethod(method);
                if (!compressEntry(ctx, method, source, options, record)) {
                    // Compression did not pay: stored, by the same worker.
                    method.setMethod(Qz_COMPRESS_STORE, 0, 0);
                    setEncryption(ctx, options, record);
                    source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
                    if (!compressEntry(ctx, method, source, options, record)) {
                        // Only once the writer was aborted: the entry is
                        // left without data, and the recorded code fails
                        // the save.
                        setEncryption(ctx, options, record);
                        source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
                    }
                }
            }
        }
        endPhase(ctx, item, Qz_PROGRESS_ADD_ITEM, 0);
        return item;
    } catch (QzException const& e) {
        report(e.code);
        if (qzIsCriticalCreateError(e.code)) {
            giveBackBuffer(record);
            abort(context);
        } else {
            rollbackItem(record);
        }
        throw;
    } catch (...) {
        report(QzZipWriteErr::ForeignException);
        giveBackBuffer(record);
        abort(context);
        throw;
    }
}

#pragma once
// ZipCreateArchiveMT: the ZIP writer of the multi-threaded save (archive
// flag 0x100). The archive layer's worker threads call it at the same time:
// each compresses its entry into a buffer of the writer's pool and queues
// the entry's record; one output thread of the writer takes the records in
// the order they were queued, writes each entry's local header, copies the
// buffer behind it and gives the buffer back. Folders, entries without data
// and copies of entries of a source archive go through the same queue and
// keep their place in it. save drains the queue and ends the thread, then
// writes the central directory as the single-threaded writer does.
//
// Threads and locks:
// - the output thread alone touches the archive output while it runs; any
//   other thread that asks for the output is given a stand-in, which is all
//   it ever sees again once abort has begun (the real output is kept,
//   closed, until the writer goes); queries of the writer are answered from
//   the kept output, never from the base's, which abort clears;
// - a copied entry is queued together with the alternate streams behind
//   it, once the caller is done with them: the output thread changes the
//   entry as it writes it;
// - the item mutex serialises the folder tree (insertion, withdrawal),
//   signing, strong-encryption set-up with its passphrase prompts and the
//   deletion of the archive by abort;
// - the per-thread compressor map, the buffer pool and the output queue
//   have locks of their own;
// - none of the four is held while another is taken, nor while data is
//   compressed, copied or written.
//
// A worker lays out its entry's local header once the data is final, so
// the output thread only copies: it takes the queued records a batch at a
// time, gives the buffers back a few at a time as it writes them and
// flushes the output behind each batch.
//
// Calling contract: initialize first; workers run addItemEx (insertItem
// then saveItem) or the folder and copy operations; the caller waits for
// every worker before save; abort may come from any thread at any time.
// A writer is saved or aborted before it is let go; one that is not has its
// output thread stopped by the destructor.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "archive/update/EventQueue.h"
#include "foundation/object/QzObjBase.h"
#include "zip/ZipCreateArchive.h"

class ZipCreateArchiveMT final : public ZipCreateArchive {
    friend struct QzMaker;

  public:
    // A new writer, archive flag 0x100 set; no memory: 101.
    static QzPtr<ZipCreateArchiveMT> create();

    // The base set-up with flag 0x100, then the buffer pool (thread limit x
    // 8 buffers of the thread buffer size) and the output thread. No
    // archive options: 102; a thread that cannot be started: 5.
    void initialize(QzSession* session, QzArchiveContext* context, QzStream* output,
                    QzArchiveOptions* options, unsigned int flags) override;
    // From any thread: records code 4 unless a code is recorded, stops both
    // queues (the output thread ends after the record in hand; workers
    // waiting for a buffer get none), waits for the output thread once, and
    // deletes the archive under the item mutex.
    unsigned int abort(QzArchiveContext* context) override;
    // After every worker has finished: the queued records are written, the
    // output thread ends, then the central directory. A recorded error
    // aborts the writer and is thrown.
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;
    // Entries whose data the caller pushes in are not taken by this writer:
    // no entry, no stream, null.
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;
    void addItemEnd(QzArchiveContext* context, bool completed) override;

    // The base operations under the item mutex. insertItem refuses with the
    // recorded code once the writer was aborted or its output failed.
    QzArchiveItem* insertItem(ZipArchiveItem* source, QzStat* status, QzArchiveFolder* folder,
                              QzItemOptions* options, unsigned int flags,
                              ZipCreateItemData* record) override;
    bool setupStrongEncryption(ArchiveContext* context, Qz_ENCRYPT_METHOD method, unsigned int bits,
                               unsigned int flags, QzCertificateStore* recipients,
                               ZipCreateItemData* record) override;
    unsigned int signHash(ArchiveContext* context, ZipCreateItemData* record) override;
    // On a worker: compresses the entry into a pool buffer and queues its
    // record; the entry. An entry to be encrypted is refused (100) before
    // any buffer is taken. Failures as in the single-threaded writer: the
    // end of phase 9 with the code, a critical code (or a foreign
    // exception) aborts the writer, any other takes the entry back.
    QzArchiveItem* saveItem(QzArchiveContext* context, QzCompressMethod& method, QzStream* source,
                            QzItemOptions* options, ZipCreateItemData* record) override;
    // Queues the record, or keeps it for the hand-over while this thread
    // holds a group; the output thread makes the copy. The record keeps its
    // own copy of options. Null source, source item or record: 104.
    QzArchiveItem* writeCopy(ArchiveContext* context, QzExtractArchive* source,
                             ZipArchiveItem* sourceItem, QzItemOptions* options,
                             ZipCreateItemData* record) override;
    // Queues the record (a header only). Null record: 104.
    void writeFolder(ZipCreateItemData* record) override;
    // Withdraws the entry under the item mutex; its buffer, cut from the
    // compressor first, goes back to the pool. The output is not touched:
    // nothing of the entry reached it.
    void rollbackItem(ZipCreateItemData* record) noexcept override;

    // For checks: buffers free in the pool now, their memory size, and the
    // code that ended the output thread or the writer (0: none).
    size_t freeBuffers() noexcept { return pool.size(); }
    uint32_t getBufferSize() const noexcept { return bufferSize; }
    uint32_t getErrorCode() const noexcept { return errorCode.load(); }

  protected:
    QzStream* entryOutput() const noexcept override;
    // The kept output, never the base's, which abort lets go of while
    // workers still query the writer (a header's name walks up to it);
    // none once abort has begun, as the base answers without output.
    QzStream* queriedOutput() const noexcept override;
    // The group is held on the calling thread, for this writer only; a
    // thread that holds one for another writer queues this one's copies at
    // once. The hand-over queues the group in one step.
    void holdCopies() override;
    void handOverCopies() override;
    void dropCopies() noexcept override;

  private:
    ZipCreateArchiveMT();
    ~ZipCreateArchiveMT() override;

    static void* outputMain(void* writer);
    // The output thread's loop: the records queued, a batch at a time, the
    // buffers given back a few at a time, the output flushed behind each
    // batch.
    void runOutput() noexcept;
    // One record; the pool buffer it emptied goes into emptied.
    void writeQueued(ZipCreateItemData& record, std::vector<QzPtr<QzStream>>& emptied);
    // Has the kernel start writing what the output holds so far, once at
    // least step bytes are new.
    void startWriteBack(uint64_t step) noexcept;
    // Records code unless one is recorded, stops both queues.
    void fail(uint32_t code) noexcept;
    // Waits for the output thread once; never on the output thread itself.
    void joinOutput() noexcept;

    // Compresses source into a pool buffer and queues the record. False when
    // compression did not pay (the buffer is back in the pool) or when the
    // pool gave no buffer because the writer was aborted.
    bool compressEntry(ArchiveContext* context, QzCompressMethod const& method, QzStream* source,
                       QzItemOptions* options, ZipCreateItemData* record);
    // The encryption set-up of the record's entry, under the item mutex.
    void setEncryption(ArchiveContext* context, QzItemOptions* options, ZipCreateItemData* record);
    // The calling thread's own compressor, restarted over target when it
    // has setup's method, else a new one kept for the thread.
    QzPtr<QzCompressStream> keptCompressor(QzStream* target, QzCodecSetup const& setup) override;
    // Cuts the record's compressor from its buffer and gives the buffer back.
    void giveBackBuffer(ZipCreateItemData* record) noexcept;
    void putBuffer(QzPtr<QzStream> buffer) noexcept;
    // Empties buffers and puts them back at once; buffers is left empty.
    void giveBackBuffers(std::vector<QzPtr<QzStream>>& buffers) noexcept;
    // buffer emptied, or a fresh one where it cannot be (null when neither
    // can be had).
    QzPtr<QzStream> emptiedBuffer(QzPtr<QzStream> buffer) noexcept;

    // Every worker holds it for a few microseconds per entry (its place in
    // the tree); with many workers queued behind one another, sleeping at
    // once cost far more than the hold.
    QzAutoCriticalSection itemLock{QzMutexKind::SpinFirst};
    CQzEventQueue<QzPtr<QzStream>, false> pool;
    pthread_t outputThread{};
    // Keyed by the whole thread handle: a handle cut to 32 bits could be
    // shared by two threads, and with it their compressor.
    std::map<pthread_t, QzPtr<QzCompressStream>> compressors;
    QzAutoCriticalSection compressorLock;
    CQzEventQueue<QzPtr<ZipCreateItemData>, true> outputQueue;
    std::atomic<uint32_t> errorCode{0};

    // The output as initialize found it, kept (closed, after abort) until
    // the writer goes; hidden from every thread but the output thread once
    // abort has begun.
    QzPtr<QzStream> keptOutput;
    QzPtr<QzStream> standIn;
    std::atomic<bool> hidden{false};
    // Started and not yet waited for.
    std::atomic<bool> outputRunning{false};
    QzAutoCriticalSection joinLock;
    QzString bufferFolder;
    uint32_t bufferSize = 0;
    size_t poolSize = 0;
    // The output's length when the kernel was last asked to write it.
    uint64_t writtenBack = 0;
};

// The writer's create function for the writer factory's multi-threaded ZIP
// row.
QzPtr<CreateArchive> qzCreateZipWriterMT(Qz_ARCHIVE_TYPE type);

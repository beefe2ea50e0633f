// The multi-threaded ZIP writer: the same archive as the single-threaded
// writer at any thread count, failures of a worker, of the output and an
// abort that leave nothing behind, the buffer pool, the queue, and the
// writing record.
#include "tests/zip/ZipCreateArchiveMTTest.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/EventQueue.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "zip/ZipCreateArchiveMT.h"

using mttest::Bench;
using mttest::Entry;
using testsupport::codeOf;

namespace {

// Answers 4 when the named entry starts to be compressed.
class AbortOnEntry final : public testsupport::ProgressListenerDouble {
  public:
    explicit AbortOnEntry(std::wstring name) : name(std::move(name)) {}
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                 wchar_t const*, unsigned long long) override {
        // Only the compress phase of the named entry answers 4; its other phases and other entries
        // get 0. The item and its name are tested before the comparison, so an event without
        // either one also answers 0. The 4 comes out of the save as its error code.
        return phase == Qz_PROGRESS_COMPRESS && item && item->getName() && name == item->getName()
                   ? 4
                   : 0;
    }

  private:
    std::wstring name;
};

// ---------------------------------------------------------------------------
// Through the delayed-update archive's multi-threaded save.

class ZipCreateArchiveMTSave : public ::testing::TestWithParam<unsigned int> {
  protected:
    Bench bench;
};

// The last number given to save is the thread count, and 0 picks the single-threaded writer, whose
// archive is the reference. A parameter of 1 therefore still runs the multi-threaded writer, with
// one worker.
TEST_P(ZipCreateArchiveMTSave, WritesTheSameEntriesAsOneThread) {
    bench.makeSources();
    std::string const single = bench.folder.path("single.zip");
    std::string const multi = bench.folder.path("multi.zip");
    bench.save(single, {"src"}, 0);
    bench.save(multi, {"src"}, GetParam());
    std::vector<Entry> const want = bench.entries(single);
    // Without this floor two empty lists would compare equal and the test would prove nothing.
    ASSERT_GT(want.size(), 40u);
    // Workers may finish in any order, yet the lists can be compared directly because
    // bench.entries gives the entries by name and not by their place in the file.
    EXPECT_EQ(bench.entries(multi), want);
}

TEST_P(ZipCreateArchiveMTSave, AWorkersAbortLeavesNoArchive) {
    bench.makeSources();
    std::string const multi = bench.folder.path("multi.zip");
    QzPtr<AbortOnEntry> listener(new AbortOnEntry(L"t5.txt"));
    // codeOf turns the exception a call ends with into its code and answers 0 when the call
    // returns normally, so 4 here means that the listener's answer stopped the save.
    EXPECT_EQ(codeOf([&] { bench.save(multi, {"src"}, GetParam(), listener.get()); }), 4u);
    EXPECT_FALSE(std::filesystem::exists(multi));
    // No temporary file of the save or of the buffers is left either.
    EXPECT_EQ(bench.folder.entries(), std::vector<std::string>{"src"});
}

TEST_P(ZipCreateArchiveMTSave, AWorkersAbortLeavesTheOldArchiveAsItWas) {
    bench.makeSources();
    std::string const archive = bench.folder.path("old.zip");
    bench.save(archive, {"src"}, 0);
    // The whole file is kept as bytes before the failing save, so that even a rewrite with the
    // same entries would be noticed.
    std::string const before = testsupport::readFile(archive);
    // Every entry is replaced by the files again: none is copied.
    testsupport::writeFile(bench.folder.path("src/t3.txt"), "changed");
    QzPtr<AbortOnEntry> listener(new AbortOnEntry(L"t8.txt"));
    EXPECT_EQ(codeOf([&] { bench.save(archive, {"src"}, GetParam(), listener.get()); }), 4u);
    EXPECT_EQ(testsupport::readFile(archive), before);
    std::vector<std::string> left = bench.folder.entries();
    // Sorted because the expected list below is in name order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.zip", "src"}));
}

// Unchanged entries of the archive being updated are copied by the output
// thread; the single-threaded writer's copy of entries comes separately.
TEST_P(ZipCreateArchiveMTSave, AnUpdateCopiesUnchangedEntriesThroughTheQueue) {
    bench.makeSources(12);
    std::string const archive = bench.folder.path("old.zip");
    bench.save(archive, {"src"}, 0);
    // Read before the update, since the update writes to the same path and the old state could not
    // be listed afterwards.
    std::vector<Entry> want = bench.entries(archive);
    std::filesystem::create_directories(bench.folder.path("extra"));
    testsupport::writeFile(bench.folder.path("extra/new.txt"), mttest::textOf(5000, 99));
    // An archive of the new folder alone, written by the single-threaded writer, supplies the
    // expected entry for extra/new.txt. The expected list is then the old entries plus this one.
    std::string const extraOnly = bench.folder.path("extra.zip");
    bench.save(extraOnly, {"extra"}, 0);
    for (Entry const& e : bench.entries(extraOnly))
        want.push_back(e);
    // Each listing is sorted by itself, but the two joined are not: src entries come first and the
    // extra entry sits behind them until this sort.
    std::sort(want.begin(), want.end());
    // Only extra is passed, so no file replaces a src entry and the old entries have to be carried
    // over from the archive.
    bench.save(archive, {"extra"}, GetParam());
    EXPECT_EQ(bench.entries(archive), want);
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipCreateArchiveMTSave, ::testing::Values(1u, 2u, 4u, 8u));

// ---------------------------------------------------------------------------
// The writer driven directly.

// A file output that can fail its writes after a number of bytes, or hold
// its first write until released. Answers the file stream's class number
// with the file, as a file output does, so that an abort deletes the file.
class TestOutput final : public QzImplements<QzStream> {
  public:
    // Opens the file with create-always, so a second output on the same path starts from nothing.
    // The pool test relies on that when it calls start three times.
    static QzPtr<TestOutput> create(std::string const& path) {
        QzPtr<QzStream> file = FileStream::create(mttest::wideOf(path).c_str(), Qz_FILE_READ_WRITE,
                                                  1, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        return QzPtr<TestOutput>(new TestOutput(file));
    }
    // To be set before the first entry is added: the writing thread reads failLimit without taking
    // the lock. The same holds for holdFirstWrite.
    void failAfter(uint64_t bytes) { failLimit = bytes; }
    void holdFirstWrite() { holding = true; }
    // The flag changes under the lock that the waiting write uses, so the release cannot slip in
    // between that write's check and its sleep and be missed. Holding stays off afterwards, which
    // is why only the first write is ever held.
    void letGo() {
        std::lock_guard<std::mutex> hold(lock);
        holding = false;
        wake.notify_all();
    }
    // True only while a write is blocked in the wait below. It is false before the first write
    // arrives and again once that write has been let go.
    bool isHolding() {
        std::lock_guard<std::mutex> hold(lock);
        return waiting;
    }

    void* getInterface(unsigned int id) override {
        if (id == QzIid::Stream) return static_cast<QzStream*>(this);
        if (id == QzIid::FileStreamClass) return file->getInterface(id);
        return nullptr;
    }
    uint32_t read(void* b, uint32_t n) override { return file->read(b, n); }
    uint32_t write(void const* data, uint32_t count) override {
        {
            // The lock covers the wait only and is dropped before the file is written. The wait
            // itself gives the lock up while sleeping, so isHolding and letGo can get in from
            // another thread.
            std::unique_lock<std::mutex> hold(lock);
            // Copies holding instead of setting true, so a write that is not held never reports
            // itself as waiting. The predicate below then lets it through at once.
            waiting = holding;
            wake.wait(hold, [&] { return !holding; });
            waiting = false;
        }
        // The count runs over all writes and includes the one about to be made. With a limit of
        // 100000 and 90000 already written, a write of 10000 passes, while one of 20000 brings the
        // sum to 110000 and throws 310 before any of its bytes reach the file.
        written += count;
        if (written > failLimit) throw QzException(310);
        return file->write(data, count);
    }
    void flush() override { file->flush(); }
    uint64_t seek(int64_t o, Qz_SEEK_DIR d, uint32_t s) override { return file->seek(o, d, s); }
    uint64_t tell() override { return file->tell(); }
    uint32_t getSegment() override { return file->getSegment(); }
    uint32_t getSegmentCount() override { return file->getSegmentCount(); }
    bool isOpen() override { return file->isOpen(); }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override { file->close(); }
    bool setSize(uint64_t size) override { return file->setSize(size); }
    Qz_STREAM_STATE getStat(QzStat* stat) override { return file->getStat(stat); }
    bool reserve(uint32_t c, uint32_t f) override { return file->reserve(c, f); }
    void copyTo(QzStream* t, uint64_t c, uint64_t* r, uint64_t* w) override {
        qzStreamCopyTo(this, t, c, r, w);
    }

  private:
    explicit TestOutput(QzPtr<QzStream> f) : file(std::move(f)) {}
    // Private, so the object can only live on the heap and end through its reference count; a
    // TestOutput on the stack would not compile.
    ~TestOutput() override = default;

    QzPtr<QzStream> file;
    std::mutex lock;
    std::condition_variable wake;
    bool holding = false;
    bool waiting = false;
    uint64_t written = 0;
    // The largest 64-bit value: no total can exceed it, so writes do not fail unless failAfter is
    // called.
    uint64_t failLimit = ~uint64_t{0};
};

// Gives bytes of text, then ends, or fails the read with a code that only
// withdraws its entry, or with an exception of another type. Can hold its
// first read until the test lets it go on.
class ScriptedSource final : public QzImplements<QzStream> {
  public:
    enum class End { Normal, Code, Foreign };
    // good is the number of bytes handed out before the ending takes effect. It may be less than
    // the size declared for the entry: with 200000 good bytes and 400000 declared, the failure
    // strikes halfway, when the compressor has already taken in data.
    ScriptedSource(uint64_t good, End end) : good(good), end(end) {}
    // Called from inside read, so a hook that blocks also blocks the thread that is compressing
    // this entry.
    std::function<void()> beforeFirstRead;

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // The exchange empties the member before the hook is called, so it runs once, even if it
        // throws or the source is rewound and read again.
        if (beforeFirstRead) std::exchange(beforeFirstRead, nullptr)();
        // Checked before anything is filled in: the good bytes are always delivered in full first,
        // and the ending shows on the read after them. A further read meets the same ending again.
        if (given >= good) {
            if (end == End::Code) throw QzException(300);
            if (end == End::Foreign) throw std::runtime_error("source fault");
            return 0;
        }
        // The minimum is taken in 64 bits and is at most count, so the cast loses nothing. With
        // 60000 good bytes, 32768 given and 32768 asked for, n is 27232, and the next read finds
        // the end.
        uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(count, good - given));
        // One letter fills the whole read, chosen by the offset at which the read starts: offset 0
        // gives 'a', offset 32768 leaves 8 after division by 26 and gives 'i'. The content thus
        // depends on the size of the reads, so tests check the length and not the text.
        std::memset(buffer, 'a' + static_cast<int>(given % 26), n);
        given += n;
        return n;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::NotSupported); }
    void flush() override {}
    // Ignores the position asked for and goes back to byte 0, so the bytes can be given again from
    // the start. An ending that throws will throw again after the same number of bytes.
    uint64_t seek(int64_t, Qz_SEEK_DIR, uint32_t) override { return given = 0; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override { return Qz_STREAM_READ | Qz_STREAM_POSITION; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* t, uint64_t c, uint64_t* r, uint64_t* w) override {
        qzStreamCopyTo(this, t, c, r, w);
    }

  private:
    uint64_t good;
    End end;
    uint64_t given = 0;
};

// prefix and number, built by appending (gcc 12 warns falsely on the
// literal-plus-string form).
std::string numbered(char const* prefix, int number) {
    std::string name(prefix);
    name.append(std::to_string(number));
    return name;
}

// The size is only what the entry declares. Nothing here ties it to what the source will really
// give, and the failing-source tests use that gap.
QzStat fileStatus(std::string const& name, uint64_t size) {
    QzString const wide = mttest::wideOf(name);
    QzStat status(wide.c_str(), QzStatMask::Name);
    status.setAttributes(0x81A40000u);
    status.setSize(size);
    return status;
}

// Drives the writer directly, without the delayed-update archive above it. SetUp prepares the
// session, context and options; a test adjusts the options, calls start, adds entries from its own
// threads, ends with save or abort, and looks at out.zip, at the free buffers or at the temporary
// folder.
class ZipCreateArchiveMTWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        // A folder apart from the archive, so that whatever tempFiles finds in it comes from the
        // writer's buffers and not from out.zip.
        std::filesystem::create_directory(folder.path("tmp"));
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        options->setTempPath(mttest::wideOf(folder.path("tmp")).c_str());
        // One thread gives a pool of eight buffers, the number the tests below count on when they
        // check that every buffer is back.
        options->setThreadLimit(1);
        itemOptions = ItemOptions::create(Qz_ARCHIVE_ZIP);
        itemOptions->setCompressMethod(Qz_COMPRESS_DEFLATE, 6, 0);
    }
    // The options are handed over in initialize, so a test has to change thread and buffer
    // settings before calling this. Without a stream of its own the test gets a TestOutput, kept
    // in file so that it can make writes fail or hold them later.
    void start(QzStream* over = nullptr) {
        writer = ZipCreateArchiveMT::create();
        if (!over) {
            file = TestOutput::create(archive());
            over = file.get();
        }
        writer->initialize(session.get(), context.get(), over, options.get(), 0);
    }
    std::string archive() const { return folder.path("out.zip"); }
    // One entry of data through the workers' road; the code it ends with.
    unsigned int add(std::string const& name, std::string const& data,
                     QzItemOptions* with = nullptr) {
        QzPtr<testsupport::ByteStream> source = testsupport::ByteStream::create(data);
        return addFrom(name, source.get(), data.size(), with);
    }
    unsigned int addFrom(std::string const& name, QzStream* source, uint64_t size,
                         QzItemOptions* with = nullptr) {
        QzStat status = fileStatus(name, size);
        // The writer works on the thread that calls this, so a test gets several workers by
        // calling it from several threads. 0 means the entry was taken; otherwise it is the code
        // of the exception that addItemEx threw.
        return codeOf([&] {
            writer->addItemEx(context.get(), status, nullptr, nullptr, source,
                              with ? with : itemOptions.get(), QzItemFlag::StateAdded);
        });
    }
    // The files in the temporary folder: by name, and the spill files
    // without one that are open.
    std::vector<std::string> tempFiles() const {
        // A file that is open but has no directory entry cannot be found by walking the folder, so
        // the two searches complement each other. An empty result means that neither kind is
        // there.
        std::vector<std::string> names = testsupport::namelessFilesOpenIn(folder.path("tmp"));
        for (auto const& e : std::filesystem::directory_iterator(folder.path("tmp")))
            names.push_back(e.path().string());
        return names;
    }

    // Members are destroyed in reverse order, so the writer goes before its output, options,
    // context and session, and the folder goes last, after everything that may still have files
    // open in it.
    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<ArchiveOptions> options;
    QzPtr<ItemOptions> itemOptions;
    QzPtr<TestOutput> file;
    QzPtr<ZipCreateArchiveMT> writer;
    Bench reader;
};

TEST_F(ZipCreateArchiveMTWriter, ThePoolFollowsTheThreadSettings) {
    struct Case {
        unsigned int threads;
        unsigned int bufferSize;
        size_t count;
        uint32_t size;
    } const cases[] = {
        {2, 0x40000, 16, 0x40000}, {1, 0x10000, 8, 0x10000}, {16, 0x8000, 128, 0x8000}};
    // The pool holds eight buffers for each thread: 2 threads give 16, 1 gives 8, 16 give 128.
    // Nothing has been added when the count is read, so the free buffers are the whole pool.
    for (Case const& c : cases) {
        options->setThreadLimit(c.threads);
        options->setThreadBufferSize(c.bufferSize);
        start();
        EXPECT_EQ(writer->freeBuffers(), c.count) << c.threads;
        EXPECT_EQ(writer->getBufferSize(), c.size) << c.threads;
        EXPECT_EQ(writer->getArchiveFlags() & ZipWriterFlag::MultiThreaded,
                  ZipWriterFlag::MultiThreaded);
        EXPECT_EQ(writer->abort(context.get()), 0u);
        // Lets this writer go before the next round's start creates out.zip again at the same
        // path.
        writer = nullptr;
    }
}

TEST_F(ZipCreateArchiveMTWriter, AnEntryThatGrowsIsStoredAndEveryBufferComesBack) {
    start();
    // Noise has nothing for deflate to shorten, so its compressed form would be longer than the
    // 50000 bytes themselves.
    std::string const noise = mttest::noiseOf(50000, 1);
    std::string const text = mttest::textOf(90000, 2);
    EXPECT_EQ(add("noise.bin", noise), 0u);
    EXPECT_EQ(add("text.txt", text), 0u);
    EXPECT_EQ(add("empty", ""), 0u);
    writer->save(context.get());
    // Checked after save, when the output thread has written the queued entries: a buffer missing
    // here would be lost to every later entry.
    EXPECT_EQ(writer->freeBuffers(), 8u);
    std::vector<Entry> const got = reader.entries(archive());
    ASSERT_EQ(got.size(), 3u);
    // Entries come by name, so the order is empty, noise.bin, text.txt, and index 1 is the noise
    // although it was added first.
    EXPECT_EQ(got[1].name, "noise.bin");
    EXPECT_EQ(got[1].size, noise.size());
    // Stored: the archive holds the noise as it is.
    EXPECT_NE(testsupport::readFile(archive()).find(noise.substr(0, 4096)), std::string::npos);
}

// The failed entry's deflater is left mid-stream. The same worker's next
// entry takes the same buffer (the pool is last in, first out) and, with
// another method, replaces that deflater, which finishes its stream as it
// goes. Cut from the buffer, its unfinished output goes nowhere.
TEST_F(ZipCreateArchiveMTWriter, AFailedEntrysCompressorNeverReachesTheNextEntry) {
    start();
    ScriptedSource failing(200000, ScriptedSource::End::Code);
    // The 300 ends this entry only. The writer stays usable, as the next add shows, unlike after a
    // foreign exception or an abort.
    EXPECT_EQ(addFrom("failed.txt", &failing, 400000), 300u);
    // The failed entry's buffer is back already, before the next add. As the one put back last, it
    // is the one the next entry takes.
    EXPECT_EQ(writer->freeBuffers(), 8u);
    std::string const text = mttest::textOf(150000, 7);
    // The method is changed on an options object made from the fixture's and not on the fixture's
    // own. The change from deflate to bzip2 is what forces the old compressor to be replaced.
    QzPtr<ItemOptions> other = ItemOptions::create(itemOptions.get());
    other->setCompressMethod(Qz_COMPRESS_BZIP2, 9, 0);
    EXPECT_EQ(add("next.txt", text, other.get()), 0u);
    writer->save(context.get());
    std::vector<Entry> const got = reader.entries(archive());  // checks every CRC
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "next.txt");
    EXPECT_EQ(got[0].size, text.size());
}

// The single-threaded writer keeps its compressor from entry to entry: a
// failed entry's deflater, replaced by the next entry's method, must not
// finish its stream into the archive.
TEST_F(ZipCreateArchiveMTWriter, TheSingleThreadedWritersFailedCompressorNeverReachesTheOutput) {
    // The same steps as in the test above, with a writer that has no pool: here the compressor
    // belongs to the writer itself and its target is the archive.
    QzPtr<ZipCreateArchive> single = ZipCreateArchive::create();
    file = TestOutput::create(archive());
    single->initialize(session.get(), context.get(), file.get(), options.get(), 0);
    ScriptedSource failing(200000, ScriptedSource::End::Code);
    QzStat status = fileStatus("failed.txt", 400000);
    EXPECT_EQ(codeOf([&] {
                  single->addItemEx(context.get(), status, nullptr, nullptr, &failing,
                                    itemOptions.get(), QzItemFlag::StateAdded);
              }),
              300u);
    std::string const text = mttest::textOf(150000, 7);
    QzPtr<ItemOptions> other = ItemOptions::create(itemOptions.get());
    other->setCompressMethod(Qz_COMPRESS_BZIP2, 9, 0);
    QzPtr<testsupport::ByteStream> source = testsupport::ByteStream::create(text);
    QzStat next = fileStatus("next.txt", text.size());
    EXPECT_EQ(codeOf([&] {
                  single->addItemEx(context.get(), next, nullptr, nullptr, source.get(),
                                    other.get(), QzItemFlag::StateAdded);
              }),
              0u);
    EXPECT_EQ(codeOf([&] { single->save(context.get()); }), 0u);
    std::vector<Entry> got;
    // Reading is wrapped as well, so an archive damaged by stray deflater output shows up as a
    // failed expectation with its code and not as an exception that ends the test.
    EXPECT_EQ(codeOf([&] { got = reader.entries(archive()); }), 0u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size, text.size());
}

// A foreign exception on a worker gives the whole archive up.
TEST_F(ZipCreateArchiveMTWriter, AForeignExceptionOnAWorkerAbortsTheWriter) {
    start();
    EXPECT_EQ(add("good.txt", mttest::textOf(10000, 1)), 0u);
    ScriptedSource failing(50000, ScriptedSource::End::Foreign);
    QzStat status = fileStatus("bad.txt", 100000);
    // Called directly and not through addFrom, because the exception has to arrive at the caller
    // with its own type. The writer itself records the abort code 4, checked next.
    EXPECT_THROW(writer->addItemEx(context.get(), status, nullptr, nullptr, &failing,
                                   itemOptions.get(), QzItemFlag::StateAdded),
                 std::runtime_error);
    EXPECT_EQ(writer->getErrorCode(), 4u);
    // The file is gone by the time the failed call has returned, together with good.txt, which had
    // been accepted before.
    EXPECT_FALSE(std::filesystem::exists(archive()));
    // The recorded code is final: a later entry and the save are both refused with 4, so nothing
    // can be written after the archive was given up.
    EXPECT_EQ(add("late.txt", "late"), 4u);
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 4u);
}

// The first worker's entry is held until the second's is queued: the
// archive holds them in the order they finished, and the directory still
// finds each one's own header.
TEST_F(ZipCreateArchiveMTWriter, EntriesLandInTheOrderTheirCompressionFinished) {
    start();
    std::mutex lock;
    std::condition_variable wake;
    bool secondDone = false;
    ScriptedSource slow(60000, ScriptedSource::End::Normal);
    // Blocks the first entry inside its first read, after its worker has begun it but before any
    // of its data is compressed.
    slow.beforeFirstRead = [&] {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return secondDone; });
    };
    std::thread first([&] { EXPECT_EQ(addFrom("started-first.txt", &slow, 60000), 0u); });
    // Gives the first thread time to enter the writer. The order in the archive does not hang on
    // this pause: even a late first thread stops at its first read until secondDone is set, which
    // happens after the second add has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(add("started-second.txt", mttest::textOf(70000, 4)), 0u);
    {
        std::lock_guard<std::mutex> hold(lock);
        secondDone = true;
    }
    wake.notify_all();
    // Joined before the save, so the first entry is queued by the time the archive is finished.
    first.join();
    writer->save(context.get());
    std::string const bytes = testsupport::readFile(archive());
    // The first match of a name is in its local header, because the central directory stands at
    // the end of a ZIP file. The comparison is therefore about the order of the entries' data.
    EXPECT_LT(bytes.find("started-second.txt"), bytes.find("started-first.txt"));
    std::vector<Entry> const got = reader.entries(archive());  // each read at its own offset
    ASSERT_EQ(got.size(), 2u);
    // By name, started-first.txt is at index 0 although it lies second in the file. The differing
    // sizes, 60000 and 70000, would expose swapped offsets.
    EXPECT_EQ(got[0].size, 60000u);
    EXPECT_EQ(got[1].size, 70000u);
}

TEST_F(ZipCreateArchiveMTWriter, AnOutputFailureFailsTheSaveAndDeletesTheArchive) {
    start();
    // Twenty entries of 20000 bytes of noise make about 400000 bytes, well past the limit, so the
    // failure strikes while entries are still to be written.
    file->failAfter(100000);
    // The codes of these adds are left unchecked: the output thread fails at its own pace, so
    // which add is the first to notice can differ from run to run.
    for (int i = 0; i < 20; ++i)
        add(numbered("e", i), mttest::noiseOf(20000, i));
    // The save reports the output's own 310 and not the 4 of an abort, so the caller learns the
    // cause.
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 310u);
    EXPECT_EQ(writer->getErrorCode(), 310u);
    EXPECT_FALSE(std::filesystem::exists(archive()));
}

TEST_F(ZipCreateArchiveMTWriter, AnAbortReleasesAWorkerWaitingForABuffer) {
    start();
    // Set before the worker starts, so the very first write of the output thread is caught.
    file->holdFirstWrite();
    std::atomic<int> done{0};
    // Eight buffers: the output thread holds one in its first header, seven
    // wait in the queue, and the ninth entry waits for a buffer.
    std::thread worker([&] {
        for (int i = 0; i < 12; ++i) {
            add(numbered("w", i), mttest::textOf(3000, i));
            ++done;
        }
    });
    // Goes on until both hold: the pool is empty and the output thread is stuck in its write. The
    // 5000 turns of a millisecond keep the loop from running forever.
    for (int spin = 0; spin < 5000 && (writer->freeBuffers() != 0 || !file->isHolding()); ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(writer->freeBuffers(), 0u);
    // Time for the eighth add to be counted, and for the ninth to come back if it wrongly did not
    // wait. The count must then stand at exactly 8.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 8);
    // Runs on a thread of its own because the output thread is still stuck in the held write.
    // Should the abort wait for that thread, this one remains free to call letGo.
    std::thread aborter([&] { writer->abort(context.get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    file->letGo();
    aborter.join();
    // Returns only if the abort woke the ninth add; the three after it must come back without
    // waiting for a buffer too.
    worker.join();
    // done counts calls that returned, not entries that were accepted, so it reaches 12 although
    // the archive was given up.
    EXPECT_EQ(done.load(), 12);
    EXPECT_EQ(writer->getErrorCode(), 4u);
    EXPECT_FALSE(std::filesystem::exists(archive()));
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 4u);
}

TEST_F(ZipCreateArchiveMTWriter,
       AnEntryToBeEncryptedWithoutPassphraseIsRefusedBeforeAnyBufferIsTaken) {
    options->setThreadBufferSize(0x1000);  // anything larger would spill
    start();
    QzPtr<ItemOptions> secret = ItemOptions::create(itemOptions.get());
    secret->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    // Four threads try at once, so a buffer taken and not given back on the refused path would
    // show in the free count below.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            if (add(numbered("secret", t), mttest::textOf(200000, t), secret.get()) ==
                QzZipWriteErr::NoPassword)
                ++refused;
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(refused.load(), 4);
    EXPECT_EQ(writer->freeBuffers(), 8u);
    EXPECT_TRUE(tempFiles().empty());
    // The refusals leave the writer without an error: the save goes through and yields a valid
    // archive with no entries.
    writer->save(context.get());
    EXPECT_TRUE(reader.entries(archive()).empty());
}

TEST_F(ZipCreateArchiveMTWriter, SpillFilesAreTheOwnersAloneAndGoWithTheWriter) {
    // 4096 bytes of buffer against 100000 bytes of noise, which does not shrink, so most of the
    // entry has to go to a spill file.
    options->setThreadBufferSize(0x1000);
    start();
    EXPECT_EQ(add("big.bin", mttest::noiseOf(100000, 5)), 0u);
    writer->save(context.get());
    // Listed after the save and while the writer still lives: the spill files belong to the
    // buffers and stay until the writer is released.
    std::vector<std::string> const spilled = tempFiles();
    ASSERT_FALSE(spilled.empty());
    for (std::string const& name : spilled) {
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // The mask keeps the nine permission bits and drops the file type. 0600 means reading and
        // writing for the owner and nothing for the group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Drops the test's reference, which must be enough to destroy the writer and its buffers and
    // so remove the spill files.
    writer = nullptr;
    EXPECT_TRUE(tempFiles().empty());
}

// One worker: its folder, empty entry and data keep their order in the
// queue, and so in the archive.
TEST_F(ZipCreateArchiveMTWriter, FoldersEmptyEntriesAndDataKeepTheirPlace) {
    // Adds the flag to those already set. The cast is needed because the bitwise or of two short
    // values yields an int.
    itemOptions->setOptionFlags(
        static_cast<uint16_t>(itemOptions->getOptionFlags() | QzItemOptionFlags::FolderEntries));
    start();
    QzStat dir(L"dir", QzStatMask::Name);
    dir.setAttributes(0x41ED0010u);
    dir.setUsageMask(QzStatMask::Name | QzStatMask::Attributes | QzStatMask::ModifyDate);
    EXPECT_EQ(add("first.txt", mttest::textOf(40000, 1)), 0u);
    writer->addFolder(context.get(), dir, nullptr, itemOptions.get());
    QzStat empty = fileStatus("empty", 0);
    // An entry of size 0 may come with no source at all. It must still queue up behind the folder
    // and not overtake it.
    writer->addItemEx(context.get(), empty, nullptr, nullptr, nullptr, itemOptions.get(),
                      QzItemFlag::StateAdded);
    EXPECT_EQ(add("last.txt", mttest::textOf(40000, 2)), 0u);
    writer->save(context.get());
    std::string const bytes = testsupport::readFile(archive());
    size_t const first = bytes.find("first.txt");
    // The folder was added as dir, and its entry carries a trailing slash, the mark of a folder in
    // a ZIP.
    size_t const folderAt = bytes.find("dir/");
    size_t const emptyAt = bytes.find("empty");
    size_t const last = bytes.find("last.txt");
    EXPECT_LT(first, folderAt);
    EXPECT_LT(folderAt, emptyAt);
    EXPECT_LT(emptyAt, last);
    // Also covers a gap in the comparisons above: a name not found gives the largest size_t, so a
    // missing last.txt would still pass as coming after empty. The count of 4 would not.
    EXPECT_EQ(reader.entries(archive()).size(), 4u);
}

TEST_F(ZipCreateArchiveMTWriter, PushedEntriesAndNullRecordsAreRefused) {
    start();
    QzStat status = fileStatus("pushed", 5);
    QzPtr<QzStream> out;
    // A refused begin answers null and leaves the stream empty instead of throwing, so the caller
    // has to check the result.
    EXPECT_EQ(writer->addItemBeginEx(context.get(), status, nullptr, out, nullptr, 2), nullptr);
    EXPECT_FALSE(out);
    // Ending an entry that never began must pass without an exception and, as the save below
    // shows, without leaving the writer in error.
    writer->addItemEnd(context.get(), true);
    EXPECT_EQ(codeOf([&] { writer->writeFolder(nullptr); }), QzErr::InvalidArgument);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    // The archive to copy from is null while the item and the record are real, so it is the
    // missing source that is refused. The record made in the call lives until the call has
    // returned.
    EXPECT_EQ(codeOf([&] {
                  writer->writeCopy(context.get(), nullptr, item.get(), nullptr,
                                    ZipCreateItemData::create().get());
              }),
              QzErr::InvalidArgument);
    // None of the refusals counts as a failure of the archive, which is still saved, empty.
    writer->save(context.get());
    EXPECT_TRUE(reader.entries(archive()).empty());
}

// A queued copy answers its entry before the output thread can let go of
// the record, and keeps options of its own while other threads change the
// caller's.
TEST_F(ZipCreateArchiveMTWriter, AQueuedCopyKeepsItsOwnOptionsAndAnswersItsEntry) {
    start();
    QzPtr<testsupport::TestExtractArchive> source =
        testsupport::TestExtractArchive::create({{L"x.txt", "x"}});
    source->open(session.get());
    QzPtr<ZipArchiveItem> sourceItem = ZipArchiveItem::create();
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzPtr<ZipArchiveItem> entry = ZipArchiveItem::create();
    // The entry is set before the record is handed over, and the test holds a reference of its
    // own, so the pointer answered can be compared whatever the output thread does with the record
    // meanwhile.
    record->item = entry;
    QzArchiveItem* const answered = writer->writeCopy(context.get(), source.get(), sourceItem.get(),
                                                      itemOptions.get(), record.get());
    EXPECT_EQ(answered, static_cast<QzArchiveItem*>(entry.get()));
    QzPtr<QzItemOptions> const kept = record->itemOptions;
    ASSERT_TRUE(kept);
    EXPECT_NE(kept.get(), static_cast<QzItemOptions*>(itemOptions.get()));
    // Changes the caller's object after the copy was queued. The kept options must still say
    // deflate; if the record shared the object they would say bzip2.
    itemOptions->setCompressMethod(Qz_COMPRESS_BZIP2, 9, 0);
    EXPECT_EQ(kept->getCompressMethod().getMethodID(), Qz_COMPRESS_DEFLATE);
    writer->abort(context.get());
}

// ---------------------------------------------------------------------------
// The queue.

class Counted final : public QzImplements<QzObject> {
  public:
    explicit Counted(std::atomic<int>& gone) : gone(gone) {}
    void* getInterface(unsigned int) override { return nullptr; }

  private:
    // Runs when the last reference goes, so gone tells how many elements were really released. It
    // is private, which leaves deletion to the reference count alone.
    ~Counted() override { ++gone; }
    std::atomic<int>& gone;
};

// The second template argument picks the order: true takes the oldest element, false the newest.
// After 1, 2, 3 the pool gives 3 and the queue gives 1.
TEST(CQzEventQueueTest, ThePoolIsLastInFirstOutAndTheQueueFirstInFirstOut) {
    CQzEventQueue<int, false> pool;
    CQzEventQueue<int, true> queue;
    for (int i = 1; i <= 3; ++i) {
        pool.put(i);
        queue.put(i);
    }
    EXPECT_EQ(pool.take(), 3);
    EXPECT_EQ(queue.take(), 1);
    // Closing takes nothing away: what is already inside is still handed out in the usual order,
    // and only then does take answer an empty value, 0 for an int.
    pool.close();
    queue.close();
    EXPECT_EQ(pool.take(), 2);
    EXPECT_EQ(pool.take(), 1);
    EXPECT_EQ(pool.take(), 0);  // closed and empty
    EXPECT_EQ(queue.take(), 2);
    // The 3 is still in the queue at this point. Unlike close, abort makes take answer 0 at once
    // and leaves it there.
    queue.abort();
    EXPECT_EQ(queue.take(), 0);  // aborted: what is left stays unread
}

TEST(CQzEventQueueTest, OneAbortReleasesEveryWaiterOfAnEmptyPool) {
    CQzEventQueue<QzPtr<QzObject>, false> pool;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // An empty pointer is how take reports that it was released without an element, so
            // callers must test for it before use.
            if (!pool.take()) ++released;
        });
    // Lets the waiters fall asleep first, which is the case under test. One that arrives late
    // still finds the pool aborted and gets the empty pointer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.abort();
    for (std::thread& w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 4);
}

// The output thread's batches: takeAll comes back only with its count
// (or on close, with what is there), takes every element in order, and
// gives nothing once the queue is aborted or closed and empty.
TEST(CQzEventQueueTest, TakeAllWaitsForItsCountAndEndsOnCloseOrAbort) {
    enum class End { None, Close, Abort };
    struct Case {
        char const* name;
        size_t least;
        int before;  // put before the taker may return
        int after;   // put once it was seen waiting
        End end;
        bool taken;
        size_t count;
    } const cases[] = {
        {.name = "its count",
         .least = 3,
         .before = 2,
         .after = 1,
         .end = End::None,
         .taken = true,
         .count = 3},
        {.name = "closed short of it",
         .least = 3,
         .before = 2,
         .after = 0,
         .end = End::Close,
         .taken = true,
         .count = 2},
        {.name = "closed and empty",
         .least = 3,
         .before = 0,
         .after = 0,
         .end = End::Close,
         .taken = false,
         .count = 0},
        {.name = "aborted",
         .least = 3,
         .before = 2,
         .after = 0,
         .end = End::Abort,
         .taken = false,
         .count = 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CQzEventQueue<int, true> queue;
        // Atomic because it is read while the taker runs. taken and out are plain, and are looked
        // at only after the join.
        std::atomic<bool> returned{false};
        bool taken = false;
        std::deque<int> out;
        std::thread taker([&] {
            taken = queue.takeAll(out, c.least);
            returned = true;
        });
        // Elements are numbered from 1 in the order they are put, so out[i] must be i + 1. In the
        // first case 1 and 2 go in, the taker keeps waiting, and 3 completes the batch.
        int next = 1;
        for (int i = 0; i < c.before; ++i)
            queue.put(next++);
        // Every case puts fewer than its least of 3 up to here, so a taker that has returned by
        // now came back too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned.load());  // short of its count: still waiting
        for (int i = 0; i < c.after; ++i)
            queue.put(next++);
        if (c.end == End::Close) queue.close();
        if (c.end == End::Abort) queue.abort();
        taker.join();
        EXPECT_EQ(taken, c.taken);
        // Must hold before the elements are looked at. For the aborted case it also shows that the
        // two queued elements were not handed over.
        ASSERT_EQ(out.size(), c.count);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], static_cast<int>(i) + 1);
    }
}

TEST(CQzEventQueueTest, PutAllWakesEveryTakerWaitingOnAnEmptyPool) {
    CQzEventQueue<int, false> pool;
    std::atomic<int> got{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // 0 is what take answers when it is released without an element, so the elements start
            // at 1 to be told apart from it.
            if (pool.take() != 0) ++got;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> items{1, 2, 3, 4};
    // Waking a single taker for the batch would leave the other three asleep and the joins below
    // would never return. The batch is moved in, which leaves the caller's vector empty.
    pool.putAll(items);
    EXPECT_TRUE(items.empty());
    for (std::thread& w : waiters)
        w.join();
    EXPECT_EQ(got.load(), 4);
    EXPECT_EQ(pool.size(), 0u);
}

TEST(CQzEventQueueTest, ADestroyedQueueReleasesEachElementOnce) {
    std::atomic<int> gone{0};
    {
        CQzEventQueue<QzPtr<QzObject>, false> pool;
        for (int i = 0; i < 5; ++i)
            pool.put(QzPtr<QzObject>(new Counted(gone)));
        // One element is now held outside the pool. Taking it must not release it, and the pool
        // must not keep a second hold on it either.
        QzPtr<QzObject> taken = pool.take();
        EXPECT_EQ(gone.load(), 0);
    }
    // taken is destroyed first and then the pool with its four elements. A smaller count would
    // mean a leak, a larger one a double release.
    EXPECT_EQ(gone.load(), 5);
}

// ---------------------------------------------------------------------------
// The writing record.

TEST(ZipCreateItemDataTest, ClearCutsTheCompressorFromItsTargetBeforeLettingItGo) {
    QzPtr<QzSession> session = testsupport::programSession();
    std::string const data = mttest::noiseOf(5000, 9);
    // Starts a deflater on the target and feeds it 5000 bytes, far below its buffer of 32768, so
    // that it still has output to write when it is closed.
    auto started = [&](QzStream* target) {
        QzPtr<QzCompressStream> compressor = CompressStream::create(
            target, true,
            QzCodecSetup{.id = Qz_COMPRESS_DEFLATE, .level = 6, .bufferSize = 0x8000});
        compressor->write(data.data(), static_cast<uint32_t>(data.size()));
        return compressor;
    };
    // Without the cut, finishing the deflater writes its held output.
    QzPtr<testsupport::ByteStream> plain = testsupport::ByteStream::create();
    QzPtr<QzCompressStream> control = started(plain.get());
    size_t const held = plain->bytes().size();
    control->close();
    // The control run: if closing wrote nothing even without a gate, the unchanged size at the end
    // of the test would prove nothing.
    ASSERT_GT(plain->bytes().size(), held);

    QzPtr<testsupport::ByteStream> target = testsupport::ByteStream::create();
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    // The compressor writes into this gate and not into the target itself, which is what allows
    // the link to be cut while the compressor is in mid-stream.
    record->compressorGate = CutOffStream::create(target.get());
    record->compressor = started(record->compressorGate.get());
    // A second reference keeps the compressor alive through clear, so the test can close it
    // afterwards and see where its last output goes.
    QzPtr<QzCompressStream> stillHeld = record->compressor;
    size_t const before = target->bytes().size();
    record->clear();
    EXPECT_FALSE(record->compressor);
    EXPECT_FALSE(record->compressorGate);
    // Closing makes the deflater finish its stream. The gate was cut by clear, so the target must
    // not grow by a byte.
    stillHeld->close();
    stillHeld = nullptr;
    EXPECT_EQ(target->bytes().size(), before);
}

TEST(ZipCreateItemDataTest, ClearEmptiesTheRecordButLeavesTheHeaderLayout) {
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    // Every field is given a value that differs from an empty one first, so that a field clear
    // forgets is noticed.
    record->passphrase.assign("secret", 6);
    record->encryptionOverhead = 12;
    record->flags = ZipCreateItemData::kTraditional | ZipCreateItemData::kKeepCompressed |
                    ZipCreateItemData::kBlankSignature;
    record->macFlag = 1;
    record->header.zip64Length = 20;
    record->signers.resize(3);
    record->item = ZipArchiveItem::create();
    record->itemOptions = ItemOptions::create(Qz_ARCHIVE_ZIP);
    record->tempBuffer = testsupport::ByteStream::create("x");
    record->clear();
    EXPECT_EQ(record->passphrase.getSize(), 0u);
    EXPECT_EQ(record->encryptionOverhead, 0u);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_TRUE(record->signers.empty());
    // The list is emptied but keeps its memory, so a record used again for the next entry need not
    // allocate it anew.
    EXPECT_GE(record->signers.capacity(), 3u);
    EXPECT_FALSE(record->item);
    EXPECT_FALSE(record->itemOptions);
    EXPECT_FALSE(record->tempBuffer);
    // macFlag and the header's lengths outlive clear. Code that uses a record again must set them
    // itself and cannot count on zeros.
    EXPECT_EQ(record->macFlag, 1u);
    EXPECT_EQ(record->header.zip64Length, 20u);
}

}  // namespace

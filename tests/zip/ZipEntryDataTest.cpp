// Entry data written by each of the four data writers in each output mode:
// read back from the bytes by the local-header reader and the inflater;
// the fall-back to Store; streamed stored entries; short writes; spill
// files.
#include "tests/zip/ZipEntryDataTest.h"

#include <sys/stat.h>

#include "foundation/fs/TempBufferStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestEnvironment.h"

using namespace entrydata;
using testsupport::codeOf;

namespace {

class ZipEntryDataTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
    }
    QzPtr<ItemOptions> method(Qz_COMPRESS_METHOD id, unsigned short level) {
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setCompressMethod(id, level, 0);
        return item;
    }
    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
};

struct Data {
    char const* what;
    std::string bytes;
    bool compressible;
};

// Every mode, feed, method and kind of data; what each entry must become.
TEST_F(ZipEntryDataTest, EveryWriterWritesEntriesThatReadBack) {
    Data const data[] = {
        {"empty", "", false},
        {"text", textData(200000), true},
        {"random", randomData(70000), false},
    };
    struct Method {
        Qz_COMPRESS_METHOD id;
        unsigned short level;
    };
    Method const methods[] = {{Qz_COMPRESS_STORE, 0},
                              {Qz_COMPRESS_DEFLATE, 1},
                              {Qz_COMPRESS_DEFLATE, 6},
                              {Qz_COMPRESS_DEFLATE, 9}};
    for (Mode mode : {Mode::Direct, Mode::TempBuffer, Mode::Streamed}) {
        for (Feed feed : {Feed::Seekable, Feed::Unseekable, Feed::Pushed}) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", " + nameOf(feed));
            Archive a(session.get(), context.get(), mode, folder.path("a.zip"));
            std::vector<std::pair<ZipArchiveItem*, Data const*>> entries;
            std::vector<uint32_t> expectedMethod;
            int n = 0;
            for (Method const& m : methods) {
                for (Data const& d : data) {
                    QzPtr<ItemOptions> item = method(m.id, m.level);
                    std::wstring const name = L"e" + std::to_wstring(n++);
                    ZipArchiveItem* e = a.add(name.c_str(), d.bytes, feed, item.get());
                    ASSERT_NE(e, nullptr);
                    entries.push_back({e, &d});
                    uint32_t want = m.id;
                    bool const streamed = mode == Mode::Streamed;
                    // Streamed stored data of unknown length is deflated.
                    if (streamed && m.id == 0 && feed != Feed::Seekable) want = 8;
                    // Compression that did not pay falls back to Store where
                    // the source can be read again and the output allows it.
                    if (!streamed && feed == Feed::Seekable && m.id == 8 && !d.compressible)
                        want = 0;
                    expectedMethod.push_back(want);
                }
            }
            std::string const archive = a.written();
            if (mode != Mode::Direct) {
                EXPECT_EQ(archive.substr(0, 4), "PK00");
            }
            uint64_t previousEnd = mode == Mode::Direct ? 0 : 4;
            for (size_t i = 0; i < entries.size(); ++i) {
                ZipArchiveItem& e = *entries[i].first;
                Data const& d = *entries[i].second;
                SCOPED_TRACE(std::string(d.what) + " #" + std::to_string(i));
                EXPECT_EQ(e.getStoredMethod(), expectedMethod[i]);
                EXPECT_EQ(e.getSize(), d.bytes.size());
                EXPECT_EQ(e.getCheckSum(), d.bytes.empty() ? 0u : crc32Of(d.bytes));
                if (e.getStoredMethod() == 0) {
                    EXPECT_EQ(e.getCompressSize(), d.bytes.size());
                }
                // Entries follow one another with no gap and nothing left
                // of a first attempt.
                EXPECT_EQ(e.getStreamOffset(0), previousEnd);
                EXPECT_EQ(readBack(archive, e, mode == Mode::Streamed), d.bytes);
                ZipArchiveItem::HeaderInfo info;
                uint32_t const header = e.getLocalHeaderSize(
                    info, 5, 0,
                    (mode == Mode::Streamed || (feed != Feed::Seekable && mode == Mode::Direct))
                        ? 0x8
                        : 0,
                    1);
                previousEnd = e.getStreamOffset(0) + header + e.getCompressSize() +
                              (mode == Mode::Streamed ? 24 : 0);
            }
            EXPECT_EQ(previousEnd, archive.size());
        }
    }
}

// Small entries of the direct mode are compressed aside and written behind
// their header at once. Each entry reads back whatever the one before it
// left aside (a compression that did not pay, a read that failed half-way,
// data that outgrew the size its status gave), on either side of the
// largest size taken aside, and the entries follow one another.
TEST_F(ZipEntryDataTest, EntriesWrittenAsideReadBackWhateverCameBefore) {
    struct Row {
        char const* what;
        std::string bytes;
        uint64_t declared;
        uint32_t method = 8;
        bool fails = false;
    };
    Row const rows[] = {
        {.what = "text", .bytes = textData(3000), .declared = 3000},
        {.what = "random: stored", .bytes = randomData(3000), .declared = 3000, .method = 0},
        {.what = "fails", .bytes = randomData(150000), .declared = 0x10000, .fails = true},
        {.what = "text after the failure", .bytes = textData(100), .declared = 100},
        {.what = "random, largest aside",
         .bytes = randomData(0x10000),
         .declared = 0x10000,
         .method = 0},
        {.what = "random, one past",
         .bytes = randomData(0x10001),
         .declared = 0x10001,
         .method = 0},
        {.what = "text grown past the buffer", .bytes = textData(200000), .declared = 100},
        {.what = "empty", .bytes = "", .declared = 0, .method = 0},
        {.what = "text last", .bytes = textData(700), .declared = 700},
    };
    Archive a(session.get(), context.get(), Mode::Direct, folder.path("aside.zip"));
    a.options->setTempPath(testsupport::widen(folder.root).c_str());
    QzPtr<ItemOptions> item = method(Qz_COMPRESS_DEFLATE, 6);
    std::vector<ZipArchiveItem*> entries;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring const name = L"e" + std::to_wstring(entries.size());
        QzStat status(name.c_str(), QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        status.setAttributes(0x81A40000u);
        status.setSize(row.declared);
        // A failing source gives its bytes and then throws from its next read.
        QzPtr<codectest::TestStream> source(
            new codectest::TestStream(codectest::Bytes(row.bytes.begin(), row.bytes.end())));
        if (row.fails) source->throwOnRead = 2;
        QzArchiveItem* added = nullptr;
        unsigned int const code = codeOf([&] {
            added = a.writer->addItem(context.get(), status, nullptr, source.get(), item.get());
        });
        EXPECT_EQ(code, row.fails ? QzErr::FileUnclassified : 0u);
        entries.push_back(row.fails ? nullptr : qzQuery<ZipArchiveItem>(added));
        if (!row.fails) {
            ASSERT_NE(entries.back(), nullptr);
        }
    }
    std::string const archive = a.written();
    uint64_t previousEnd = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) continue;
        ZipArchiveItem& e = *entries[i];
        Row const& row = rows[i];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(e.getStoredMethod(), row.method);
        EXPECT_EQ(e.getSize(), row.bytes.size());
        EXPECT_EQ(e.getCheckSum(), row.bytes.empty() ? 0u : crc32Of(row.bytes));
        EXPECT_EQ(e.getStreamOffset(0), previousEnd);
        std::string const back = readBack(archive, e, false);
        EXPECT_TRUE(back == row.bytes) << back.size() << " bytes back";
        ZipArchiveItem::HeaderInfo info;
        previousEnd =
            e.getStreamOffset(0) + e.getLocalHeaderSize(info, 5, 0, 0, 1) + e.getCompressSize();
    }
    EXPECT_EQ(previousEnd, archive.size());
}

// Item option 0x100 keeps the larger compressed form also for a source that
// could be read again; equal sizes count as paid.
TEST_F(ZipEntryDataTest, KeepCompressedFormSuppressesTheFallBack) {
    for (Mode mode : {Mode::Direct, Mode::TempBuffer}) {
        SCOPED_TRACE(nameOf(mode));
        Archive a(session.get(), context.get(), mode, folder.path("k.zip"));
        QzPtr<ItemOptions> item = method(Qz_COMPRESS_DEFLATE, 6);
        item->setOptionFlags(item->getOptionFlags() | 0x100);
        std::string const bytes = randomData(5000);
        ZipArchiveItem* e = a.add(L"kept", bytes, Feed::Seekable, item.get());
        EXPECT_EQ(e->getStoredMethod(), 8u);
        EXPECT_GT(e->getCompressSize(), e->getSize());
        EXPECT_EQ(readBack(a.written(), *e, false), bytes);
    }
}

// An output that takes fewer bytes than it is given: 202, and the archive
// is given up.
class ShortOutput final : public QzImplements<QzStream> {
  public:
    explicit ShortOutput(size_t room) : room(room) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t count) override {
        uint32_t const n = static_cast<uint32_t>(std::min<size_t>(count, room));
        room -= n;
        taken += n;
        return n;
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        if (offset != 0 || origin != Qz_SEEK_CURRENT) throw QzException(QzErr::SeekNotPossible);
        return taken;
    }
    uint64_t tell() override { return taken; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override { return Qz_STREAM_WRITE; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}

  private:
    size_t room;
    uint64_t taken = 0;
};

TEST_F(ZipEntryDataTest, ShortWritesAreErrors) {
    std::string const bytes = randomData(2900);
    // Writes one entry into an output with room bytes; the code thrown and
    // the bytes the output took.
    auto attempt = [&](size_t room, bool streamed, Feed feed, uint64_t* taken) {
        QzPtr<ShortOutput> out(new ShortOutput(room));
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        if (streamed) options->setFlags(options->getFlags() | 0x80);
        QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        QzPtr<ItemOptions> item = method(Qz_COMPRESS_STORE, 0);
        QzStat status(L"f", QzStatMask::Name | QzStatMask::Size);
        status.setSize(bytes.size());
        unsigned int const code = codeOf([&] {
            writer->initialize(session.get(), context.get(), out.get(), options.get(), 1);
            if (feed == Feed::Pushed) {
                QzPtr<QzStream> in;
                writer->addItemBegin(context.get(), status, nullptr, in, item.get());
                in->write(bytes.data(), uint32_t(bytes.size()));
                writer->addItemEnd(context.get(), true);
            } else {
                QzPtr<testsupport::ByteStream> source =
                    testsupport::ByteStream::create(bytes, feed == Feed::Seekable);
                writer->addItem(context.get(), status, nullptr, source.get(), item.get());
            }
        });
        if (taken) *taken = out->tell();
        return code;
    };
    for (bool streamed : {false, true}) {
        for (Feed feed : {Feed::Seekable, Feed::Unseekable, Feed::Pushed}) {
            uint64_t total = 0;
            ASSERT_EQ(attempt(size_t{1} << 20, streamed, feed, &total), 0u);
            // Short in the marker, the header, the data, the last byte
            // (the descriptor's when streamed).
            for (size_t room : {size_t{2}, size_t{20}, size_t(total / 2), size_t(total - 1)}) {
                SCOPED_TRACE(std::to_string(room) + (streamed ? " streamed " : " buffered ") +
                             nameOf(feed));
                EXPECT_EQ(attempt(room, streamed, feed, nullptr), QzErr::ShortWrite);
            }
        }
    }
}

// Entries too large for memory go through a spill file without a name,
// readable and writable by the owner only.
TEST_F(ZipEntryDataTest, SpillFilesArePrivate) {
    QzPtr<QzStream> buffer = TempBufferStream::create(testsupport::widen(folder.root).c_str(), 0);
    std::string const bytes = "spilled";
    buffer->write(bytes.data(), uint32_t(bytes.size()));
    auto* file = qzQuery<FileStream>(buffer);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(folder.entries().empty());
    struct stat st {};
    ASSERT_EQ(fstat(file->descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A 1 MiB entry written through the temporary buffer leaves no file.
    Archive a(session.get(), context.get(), Mode::TempBuffer, folder.path("x.zip"));
    a.options->setTempPath(testsupport::widen(folder.root).c_str());
    std::string const big = randomData(0x100000);
    ZipArchiveItem* e = a.add(L"big", big, Feed::Unseekable, method(Qz_COMPRESS_STORE, 0).get());
    EXPECT_EQ(readBack(a.written(), *e, false), big);
}

// Entries to be encrypted that get no passphrase (the context has no
// listener) never reach the output nor a spill file.
TEST_F(ZipEntryDataTest, EncryptedEntriesWithoutPassphraseAreRefusedBeforeAnyByte) {
    for (Mode mode : {Mode::Direct, Mode::TempBuffer, Mode::Streamed}) {
        for (Feed feed : {Feed::Seekable, Feed::Pushed}) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", " + nameOf(feed));
            Archive a(session.get(), context.get(), mode, folder.path("s.zip"));
            std::string const before = a.written();
            QzPtr<ItemOptions> item = method(Qz_COMPRESS_STORE, 0);
            item->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
            EXPECT_EQ(codeOf([&] { a.add(L"secret", "secret data", feed, item.get()); }),
                      QzZipWriteErr::NoPassword);
            EXPECT_EQ(a.written().find("secret data"), std::string::npos);
            EXPECT_EQ(a.written(), before);
        }
    }
}

}  // namespace

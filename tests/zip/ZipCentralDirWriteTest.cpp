// Writing the end of a ZIP archive: the end records with the switch to
// ZIP64 at each field's escape value, the version 2 record of a compressed
// or encrypted directory, short writes and refused reservations; the
// records read back by our own reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Reads a little-endian number of width bytes, from the last byte to the first: 50 4B 05 06 gives
// 0x06054b50. at() throws beyond the end, so output that is too short fails the test and is not
// read out of bounds.
uint64_t le(std::string const& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// One set of values for the setters, and whether they must lead to a ZIP64 record.
struct EndValues {
    char const* what;
    uint32_t segment;  // where the stream stands: the records' own segment
    uint64_t segmentItems;
    uint64_t items;
    uint64_t size;
    uint64_t offset;
    uint32_t directorySegment;
    bool zip64;
};

// One field at a time on either side of its escape value: a value equal to
// 0xFFFF or 0xFFFFFFFF cannot stand in the classic record, where it would
// read as "in the ZIP64 record".
EndValues const kEndCases[] = {
    {"all small", 0, 3, 3, 100, 200, 0, false},
    {"65534 entries", 0, 0xFFFE, 0xFFFE, 1, 2, 0, false},
    {"65535 entries", 0, 0xFFFF, 0xFFFF, 1, 2, 0, true},
    {"65536 entries", 0, 0x10000, 0x10000, 1, 2, 0, true},
    {"65535 on the last segment only", 0, 0xFFFF, 0x10005, 1, 2, 0, true},
    {"size below 4 GiB - 1", 0, 1, 1, 0xFFFFFFFE, 2, 0, false},
    {"size 4 GiB - 1", 0, 1, 1, 0xFFFFFFFF, 2, 0, true},
    {"size 4 GiB", 0, 1, 1, 0x100000000, 2, 0, true},
    {"offset 4 GiB - 2", 0, 1, 1, 1, 0xFFFFFFFE, 0, false},
    {"offset 4 GiB - 1", 0, 1, 1, 1, 0xFFFFFFFF, 0, true},
    {"offset beyond 32 bits", 0, 1, 1, 1, 0x123456789A, 0, true},
    {"directory segment 65535", 0, 1, 1, 1, 2, 0xFFFF, true},
    {"directory segment 65534", 0, 1, 1, 1, 2, 0xFFFE, false},
};

// Empty; it gives TEST_P its parameter type. The cases run under the name Fields/EndRecordWrite,
// apart from the plain tests that use the same suite name.
class EndRecordWrite : public ::testing::TestWithParam<EndValues> {};

TEST_P(EndRecordWrite, EscapeValuesGoIntoZip64AndReadBack) {
    EndValues const& c = GetParam();
    ZipCentralDirEnd end(1);
    end.setSegmentItemCount(c.segmentItems);
    end.setItemCount(c.items);
    end.setDirectorySize(c.size);
    end.setDirectoryOffset(c.offset);
    end.setDirectorySegment(c.directorySegment);
    end.setComment(L"made here");
    // The answer must be known from the values alone, before anything is written.
    EXPECT_EQ(end.needsZip64(), c.zip64);

    // Records behind some bytes, as behind a directory.
    auto stream = ByteStream::create(std::string(40, 'x'));
    // The 40 bytes stand for the archive so far; the records have to start behind them, at the
    // stream's position.
    stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    end.write(stream.get(), false);
    std::string const& out = stream->bytes();
    // A ZIP64 record of 56 bytes and its locator of 20 go in front of the classic record.
    size_t const zip64Size = c.zip64 ? 76 : 0;
    // 40 + 76 + 22 + 9 = 147 bytes with ZIP64 and 71 without; the 9 is the length of "made here".
    ASSERT_EQ(out.size(), 40 + zip64Size + 22 + 9);
    // The position of the first end record written: the ZIP64 one where there is one, else the
    // classic one.
    EXPECT_EQ(end.getRecordPosition(), 40u);

    size_t const classic = 40 + zip64Size;
    EXPECT_EQ(le(out, classic, 4), 0x06054b50u);
    // What the classic record must hold: 0xFFFE stays as it is, while 0xFFFF and 0x10000 both
    // become 0xFFFF.
    auto escaped16 = [](uint64_t v) { return v >= 0xFFFF ? 0xFFFF : v; };
    auto escaped32 = [](uint64_t v) { return v >= 0xFFFFFFFF ? 0xFFFFFFFF : v; };
    // The escape is chosen field by field. For "size 4 GiB" the size reads 0xFFFFFFFF while both
    // counts still read 1.
    EXPECT_EQ(le(out, classic + 6, 2), escaped16(c.directorySegment));
    EXPECT_EQ(le(out, classic + 8, 2), escaped16(c.segmentItems));
    EXPECT_EQ(le(out, classic + 10, 2), escaped16(c.items));
    EXPECT_EQ(le(out, classic + 12, 4), escaped32(c.size));
    EXPECT_EQ(le(out, classic + 16, 4), escaped32(c.offset));
    EXPECT_EQ(le(out, classic + 20, 2), 9u);
    EXPECT_EQ(out.substr(classic + 22), "made here");
    if (c.zip64) {
        // Offsets in this block are 40 plus the place of the field, so 64 is the count on this
        // segment at 24 in the record, and 96 is the locator behind its 56 bytes.
        EXPECT_EQ(le(out, 40, 4), 0x06064b50u);
        EXPECT_EQ(le(out, 44, 8), 44u);          // record length 56 less 12
        EXPECT_EQ(le(out, 52, 2), 65u);          // made by
        EXPECT_EQ(le(out, 54, 2), 45u);          // needed
        EXPECT_EQ(le(out, 96, 4), 0x07064b50u);  // locator
        EXPECT_EQ(le(out, 100, 4), 0u);
        EXPECT_EQ(le(out, 104, 8), 40u);  // where the ZIP64 record stands
        // The total number of segments. It stays 1 in the case with directory segment 65535 too,
        // because the records themselves are in segment 0.
        EXPECT_EQ(le(out, 112, 4), 1u);
        // The ZIP64 record repeats all of the values, including those that also fitted in the
        // classic record.
        EXPECT_EQ(le(out, 64, 8), c.segmentItems);
        EXPECT_EQ(le(out, 72, 8), c.items);
        EXPECT_EQ(le(out, 80, 8), c.size);
        EXPECT_EQ(le(out, 88, 8), c.offset);
    }
    // The reader believes a directory only where it fits before its
    // records.
    if (c.offset + c.size > 40) return;

    // Our reader finds every value again.
    ZipCentralDirEnd back(1);
    // The reader gets the stream just as write() left it. The count and directory segment cases
    // come this far, since offset 2 and size 1 fit in the 40 bytes.
    ASSERT_TRUE(back.read(stream.get(), true));
    EXPECT_EQ(back.getItemCount(), c.items);
    EXPECT_EQ(back.getDirectorySize(), c.size);
    EXPECT_EQ(back.getDirectoryOffset(), c.offset);
    EXPECT_EQ(back.getRecordPosition(), 40u);
    EXPECT_STREQ(back.getComment(), L"made here");
    if (c.directorySegment == 0) {
        EXPECT_EQ(back.getSegmentItemCount(), c.segmentItems);
    }
}

// Test names may hold letters, digits and underscores, so the text of each case is converted:
// "size 4 GiB - 1" becomes size_4_GiB___1. Two texts that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Fields, EndRecordWrite, ::testing::ValuesIn(kEndCases),
                         [](auto const& info) {
                             std::string name;
                             // isalnum() is undefined for negative values, hence the cast of a
                             // possibly signed char to unsigned char.
                             for (char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(EndRecordWrite, CompressedDirectoryWritesVersion2WithItsHash) {
    ZipCentralDirEnd end(1);
    end.setItemCount(7);
    end.setSegmentItemCount(7);
    end.setDirectorySize(300);
    end.setDirectoryOffset(0);
    // The method, the stored size and the plain size of the directory. Together with the
    // encryption below they need the version 2 fields, so needsZip64() is true although each
    // number is small.
    end.setCompressInfo(8, 280, 900);
    end.setEncryptInfo(0x660E, 128, 1);
    uint32_t const crc = 0xA1B2C3D4;
    end.setHashData(1, &crc, 4);
    EXPECT_TRUE(end.needsZip64());
    // As many bytes as the directory size, so the directory from offset 0 ends where the record
    // starts and the reader accepts it.
    auto stream = ByteStream::create(std::string(300, 'c'));
    stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    end.write(stream.get(), false);
    // With the 300 bytes cut off, the offsets below count from the start of the ZIP64 record.
    std::string const out = stream->bytes().substr(300);
    // 84 fixed bytes, a hash of 4, a locator of 20 and a classic record of 22 without comment make
    // 130.
    ASSERT_EQ(out.size(), 84u + 4 + 20 + 22);
    // The record length leaves out its first 12 bytes: 88 - 12 = 76.
    EXPECT_EQ(le(out, 4, 8), 84u + 4 - 12);
    EXPECT_EQ(le(out, 14, 2), 62u);
    EXPECT_EQ(le(out, 56, 2), 8u);
    EXPECT_EQ(le(out, 58, 8), 280u);
    EXPECT_EQ(le(out, 66, 8), 900u);
    EXPECT_EQ(le(out, 74, 2), 0x660Eu);
    EXPECT_EQ(le(out, 80, 2), 1u);
    EXPECT_EQ(le(out, 82, 2), 4u);
    // The hash follows the 84 fixed bytes, low byte first, and is read back further down as the
    // same number.
    EXPECT_EQ(le(out, 84, 4), crc);
    // The classic counts of such a directory are 0 and the escape.
    size_t const classic = 84 + 4 + 20;
    // The true count of 7 would fit, but it is not written here; a reader finds it in the ZIP64
    // record alone, as the reading below confirms.
    EXPECT_EQ(le(out, classic + 8, 2), 0u);
    EXPECT_EQ(le(out, classic + 10, 2), 0xFFFFu);

    ZipCentralDirEnd back(1);
    ASSERT_TRUE(back.read(stream.get(), true));
    EXPECT_EQ(back.getItemCount(), 7u);
    EXPECT_EQ(back.getCompressMethodID(), 8);
    EXPECT_EQ(back.getNormalSize(), 900u);
    unsigned int bits = 0;
    // Either out pointer may be null on its own; here the flags are not asked for.
    EXPECT_EQ(back.getEncryptMethod(&bits, nullptr), 0x660E);
    EXPECT_EQ(bits, 128u);
    ASSERT_EQ(back.getHashData().getSize(), 4u);
    uint32_t backCrc = 0;
    std::memcpy(&backCrc, back.getHashData().getData(), 4);
    EXPECT_EQ(backCrc, crc);
}

TEST(EndRecordWrite, RefusesWhatTheFieldsCannotHold) {
    ZipCentralDirEnd end(1);
    end.setComment(L"kept");
    // One character more than the 16-bit length field can express.
    std::wstring const tooLong(0x10000, L'c');
    EXPECT_EQ(codeOf([&] { end.setComment(tooLong.c_str()); }), 104u);
    // A refused comment leaves the earlier one in place.
    EXPECT_STREQ(end.getComment(), L"kept");
    std::wstring const longest(0xFFFF, L'c');
    // 0xFFFF characters is the longest comment accepted. The escape rule of the counts does not
    // apply to this length.
    EXPECT_EQ(codeOf([&] { end.setComment(longest.c_str()); }), 0u);
    unsigned char two[2] = {1, 2};
    // Algorithm 1, a CRC-32, takes four bytes and refuses two; the same two bytes pass under
    // 0x8004, where the length is not tied to the number.
    EXPECT_EQ(codeOf([&] { end.setHashData(1, two, 2); }), 104u);
    EXPECT_EQ(codeOf([&] { end.setHashData(0x8004, two, 2); }), 0u);
    EXPECT_EQ(codeOf([&] { end.write(nullptr, false); }), 104u);
}

TEST(EndRecordWrite, ShortWriteAndRefusedReservationAre202) {
    ZipCentralDirEnd end(1);
    // A count of 0x10000 forces the ZIP64 records, so 56 + 20 + 22 = 98 bytes have to go out.
    end.setItemCount(0x10000);
    unsigned char room[60];
    auto fixed = MemoryStream::create(room, sizeof room);  // takes 60 of 98
    EXPECT_EQ(codeOf([&] { end.write(fixed.get(), false); }), 202u);
    auto noRoom = ByteStream::create();  // refuses every reservation
    EXPECT_EQ(codeOf([&] { end.write(noRoom.get(), true); }), 202u);
    // The reservation comes before the first byte, so a refusal leaves the stream empty.
    EXPECT_TRUE(noRoom->bytes().empty());
}

TEST(EndRecordWrite, ReservationLeavesTheRecordsWhereTheStreamStood) {
    // A memory block moves its position past the room it reserves; the
    // records must still start where the stream stood, and a block one
    // byte too small refuses the room.
    for (uint32_t size : {52u, 51u}) {
        std::vector<unsigned char> room(size, 0);
        auto stream = MemoryStream::create(room.data(), size);
        std::string const head(30, 'd');
        // Moves the position to 30, where the records have to start. The 22 bytes of a classic
        // record then need 52 in all, so 51 is one short.
        ASSERT_EQ(stream->write(head.data(), 30), 30u);
        ZipCentralDirEnd end(1);
        end.setItemCount(2);
        end.setSegmentItemCount(2);
        end.setDirectorySize(30);
        uint32_t const code = codeOf([&] { end.write(stream.get(), true); });
        if (size == 51) {
            EXPECT_EQ(code, 202u);
            continue;
        }
        ASSERT_EQ(code, 0u);
        EXPECT_EQ(end.getRecordPosition(), 30u);
        // The position ends behind the records, 30 + 22, and does not count the reserved room a
        // second time.
        EXPECT_EQ(stream->tell(), 52u);
        ZipCentralDirEnd back(1);
        // A record written behind the reserved room would be found at another place, or not at
        // all.
        ASSERT_TRUE(back.read(stream.get(), true));
        EXPECT_EQ(back.getRecordPosition(), 30u);
        EXPECT_EQ(back.getItemCount(), 2u);
        EXPECT_EQ(back.getDirectorySize(), 30u);
    }
}

// --- The writer's directory and end ---------------------------------------

// Answers abort to the progress of the directory once count headers are in.
class AbortAfter final : public testsupport::ProgressListenerDouble {
  public:
    // Stops at the first directory progress call whose done has reached n; smaller values let the
    // writing go on.
    explicit AbortAfter(unsigned long long n) : limit(n) {}
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase, wchar_t const*,
                            unsigned long long done, unsigned long long) override {
        // The phase is checked because the listener hears other phases too, and an abort there
        // would end the run before the directory.
        return phase == Qz_PROGRESS_DIR_SAVE && done >= limit ? QzErr::Aborted : 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int result) override {
        // Keeps the result of each directory phase that ends, so a test can see both how often it
        // ended and with which code.
        if (phase == Qz_PROGRESS_DIR_SAVE) dirEnds.push_back(result);
        return 0;
    }
    unsigned long long limit;
    std::vector<unsigned int> dirEnds;
};

// A writer on a new file in a temporary folder. SetUp() creates the parts but does not initialize
// the writer; a test calls start() once its options and listeners are in place.
class FinishTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        ASSERT_TRUE(session);
        context = ArchiveContext::create(session.get());
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        path = folder.path("out.zip");
        output = FileStream::create(testsupport::widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                    Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
    }
    // Apart from SetUp(), so that a test can change the options first or put its own stream in
    // place of the file.
    void start(QzStream* stream = nullptr) {
        writer->initialize(session.get(), context.get(), stream ? stream : output.get(),
                           options.get(), 1);
    }
    // Entries without data: every byte of the archive is headers.
    void addEmpty(std::wstring const& name) {
        QzStat status(name.c_str(), QzStatMask::Name);
        status.setAttributes(0x81A40000u);
        status.setSize(0);
        // A fatal assertion in a helper leaves only the helper; the test itself goes on and fails
        // at its end.
        ASSERT_NE(writer->addItem(context.get(), status, nullptr, nullptr, nullptr), nullptr);
    }

    // Declared first and so destroyed last, after the output stream and the writer that use a file
    // in it.
    testsupport::TempFolder folder;
    std::string path;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<ArchiveOptions> options;
    QzPtr<QzStream> output;
    QzPtr<ZipCreateArchive> writer;
};

TEST_F(FinishTest, SavedArchiveReadsBackWithItsDirectoryPositions) {
    start();
    std::vector<std::wstring> const names = {L"a.txt", L"dir/b.txt", L"c"};
    for (auto const& n : names)
        addEmpty(n);
    writer->setComment(L"the comment");
    // save() writes the directory and the end records, then hands back a reader on the finished
    // archive.
    QzPtr<QzExtractArchive> reopened = writer->save(context.get());
    ASSERT_TRUE(reopened);
    auto* reader = qzQuery<ZipExtractArchive>(reopened);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getCentralDirEnd().getItemCount(), 3u);
    EXPECT_STREQ(reader->getCentralDirEnd().getComment(), L"the comment");

    std::string const bytes = testsupport::readFile(path);
    // Each entry knows where its central header stands.
    for (auto const& n : names) {
        SCOPED_TRACE(testsupport::narrow(n));
        // Asked of the writer and not of the reader: saving must have recorded the header
        // positions in the writer's own items.
        QzArchiveItem* item = writer->findItem(n.c_str(), QzItemKind::All);
        ASSERT_NE(item, nullptr);
        uint64_t const at = item->getStreamOffset(0x1000);
        // The signature of a central header; the name follows its 46 fixed bytes.
        EXPECT_EQ(le(bytes, at, 4), 0x02014b50u);
        std::string const stored = testsupport::narrow(n);
        EXPECT_EQ(bytes.substr(at + 46, stored.size()), stored);
    }
    // A second look through a reader opened on the bytes of the file, independent of the one that
    // save() returned.
    ziptest::Opened back = ziptest::open(session.get(), bytes);
    ASSERT_EQ(back.result, 0u);
    EXPECT_EQ(back.reader->itemCount(QzItemKind::Files, true), 3u);
    EXPECT_NE(back.reader->findItem(L"dir/b.txt", QzItemKind::All), nullptr);
    EXPECT_EQ(back.reader->getCentralDirEnd().getSegment(), 0u);
}

TEST_F(FinishTest, EmptyArchiveRefusalCountsWhatIsWritten) {
    // An entry refused and withdrawn leaves nothing to write: with option
    // flag 0x4 that is an empty archive, whatever was attempted.
    options->setFlags(options->getFlags() | 0x4);
    start();
    QzPtr<ItemOptions> encrypted = ItemOptions::create(Qz_ARCHIVE_ZIP);
    encrypted->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 1);
    QzStat status(L"refused", QzStatMask::Name);
    auto source = ByteStream::create("data");
    // Any error will do here; what matters is that the entry is gone afterwards.
    EXPECT_NE(codeOf([&] {
                  writer->addItem(context.get(), status, nullptr, source.get(), encrypted.get());
              }),
              0u);
    // The attempt was made but nothing was kept, so the archive counts as empty, 1012, and the
    // file is removed as well.
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 1012u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FinishTest, EmptyArchiveWithoutTheRefusalIsABareEndRecord) {
    start();
    // The context may be null for a save that reports no progress.
    QzPtr<QzExtractArchive> reopened = writer->save(nullptr);
    EXPECT_TRUE(reopened);
    std::string const bytes = testsupport::readFile(path);
    // Without entries and comment the classic record of 22 bytes is the whole file.
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(le(bytes, 0, 4), 0x06054b50u);
    EXPECT_EQ(le(bytes, 10, 2), 0u);
}

TEST_F(FinishTest, AbortDuringTheDirectoryDeletesThePartialArchive) {
    // With three entries and a limit of 2 the abort comes while the directory is being written.
    QzPtr<AbortAfter> stopper(new AbortAfter(2));
    context->addProgressListener(stopper.get());
    start();
    for (auto const* n : {L"one", L"two", L"three"})
        addEmpty(n);
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 4u);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The directory phase ends exactly once also when it is aborted, and it reports the same code
    // that save() fails with.
    EXPECT_EQ(stopper->dirEnds, std::vector<unsigned int>{4u});
}

TEST_F(FinishTest, ShortWriteOfTheDirectoryIs202) {
    // A fixed block with room for the local headers but not the directory.
    std::vector<unsigned char> room(200, 0);
    QzPtr<QzStream> small = MemoryStream::create(room.data(), 200);
    start(small.get());
    for (auto const* n : {L"first-entry-name", L"second-entry-name", L"third-entry-name"})
        addEmpty(n);
    // Makes sure that the entries themselves fitted. Three local headers take at least 3 * 30 + 49
    // = 139 bytes, while the directory needs at least 3 * 46 + 49 = 187, so the failure belongs to
    // save().
    ASSERT_LT(small->tell(), 200u);
    EXPECT_EQ(codeOf([&] { writer->save(context.get()); }), 202u);
}

// A compressed directory (without encryption) is one deflate stream
// behind the data, described by a version 2 ZIP64 end record: its stored
// and plain sizes, its method and the CRC-32 of the plain headers.
TEST_F(FinishTest, ACompressedDirectoryIsDeflatedBehindAVersion2Record) {
    start();
    addEmpty(L"x");
    addEmpty(L"second");
    // Taken after the last entry, where the directory is going to start.
    uint64_t const offset = output->tell();
    // Set after start() and after the entries, so it can affect no more than the directory: the
    // writer has to look at these options when it saves.
    options->setCompressMethodID(Qz_COMPRESS_DEFLATE, 6, 0);
    ASSERT_TRUE(writer->save(context.get()));
    std::string const bytes = testsupport::readFile(path);
    size_t const classic = bytes.size() - 22;
    // The locator takes the 20 bytes before the classic record and holds the ZIP64 record's offset
    // 8 bytes in, hence classic - 12.
    size_t const record = le(bytes, classic - 12, 8);
    ASSERT_EQ(le(bytes, record, 4), 0x06064b50u);
    EXPECT_GE(le(bytes, record + 14, 2), 62u) << "version 2";
    EXPECT_EQ(le(bytes, record + 32, 8), 2u);
    EXPECT_EQ(le(bytes, record + 48, 8), offset);
    EXPECT_EQ(le(bytes, record + 56, 2), Qz_COMPRESS_DEFLATE);
    uint64_t const stored = le(bytes, record + 58, 8);
    uint64_t const plain = le(bytes, record + 66, 8);
    // The compressed directory ends exactly where the ZIP64 record begins, with no gap between
    // them.
    EXPECT_EQ(offset + stored, record) << "the stored size is the bytes written";
    EXPECT_EQ(le(bytes, record + 74, 2), 0u) << "not encrypted";
    // The plain directory, inflated: both central headers, CRC-32 as kept.
    std::string inflated(plain, '\0');
    // Zeroed, so zlib uses its own allocation functions.
    z_stream z{};
    // Negative window bits mean a raw deflate stream without the zlib header and trailer, as ZIP
    // stores it.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
    z.avail_in = static_cast<uInt>(stored);
    z.next_out = reinterpret_cast<Bytef*>(inflated.data());
    z.avail_out = static_cast<uInt>(plain);
    // With Z_FINISH and output room of exactly the plain size, Z_STREAM_END shows that the stream
    // is complete within its stored size. The total below shows that the plain size is not too
    // large either.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, plain);
    inflateEnd(&z);
    EXPECT_EQ(le(inflated, 0, 4), 0x02014b50u);
    EXPECT_NE(inflated.find("second"), std::string::npos);
    EXPECT_EQ(le(bytes, record + 80, 2), 1u) << "a CRC-32";
    EXPECT_EQ(le(bytes, record + 82, 2), 4u);
    // The checksum covers the headers before compression, so it can be checked only after
    // inflating.
    EXPECT_EQ(le(bytes, record + 84, 4), crc32(0, reinterpret_cast<Bytef const*>(inflated.data()),
                                               static_cast<uInt>(inflated.size())));
}

// The ZIP64 switch at exactly 0xFFFF entries, through the whole writer;
// more than 65536 bytes of headers also cross the header buffer.
class FinishCountTest : public FinishTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FinishCountTest, EntryCountsAtTheEscapeValueUseZip64) {
    uint32_t const count = GetParam();
    start();
    // Names from f0 upwards are all different, which lets findItem() pick out a single entry
    // below.
    for (uint32_t i = 0; i < count; ++i)
        addEmpty(L"f" + std::to_wstring(i));
    ASSERT_TRUE(writer->save(nullptr));
    std::string const bytes = testsupport::readFile(path);
    // No comment was set, so the classic record is the last 22 bytes.
    size_t const classic = bytes.size() - 22;
    ASSERT_EQ(le(bytes, classic, 4), 0x06054b50u);
    // 65534 still fits. 65535 is the escape value itself and so needs ZIP64, as does 65536.
    bool const zip64 = count >= 0xFFFF;
    EXPECT_EQ(le(bytes, classic + 10, 2), zip64 ? 0xFFFFu : count);
    EXPECT_EQ(le(bytes, classic + 8, 2), zip64 ? 0xFFFFu : count);
    // Compared in both directions: with 65534 entries these bytes belong to the directory, and no
    // locator may stand there.
    EXPECT_EQ(le(bytes, classic - 20, 4) == 0x07064b50u, zip64);
    if (zip64) {
        size_t const record = classic - 20 - 56;
        EXPECT_EQ(le(bytes, record, 4), 0x06064b50u);
        EXPECT_EQ(le(bytes, record + 24, 8), count);
        EXPECT_EQ(le(bytes, record + 32, 8), count);
        EXPECT_EQ(le(bytes, classic - 12, 8), record);
    }
    // Offset and size stay far below 4 GiB for these headers, so the classic record holds them
    // directly even when both counts are escaped.
    uint64_t const directory = le(bytes, classic + 16, 4);
    uint64_t const size = le(bytes, classic + 12, 4);
    // The directory must end at the first end record, which lies 56 + 20 = 76 bytes before the
    // classic one when ZIP64 is used.
    EXPECT_EQ(directory + size, zip64 ? classic - 76 : classic);
    // Positions recorded across the buffer's blocks are the true ones.
    for (uint32_t i : {0u, count / 2, count - 1}) {
        QzArchiveItem* item =
            writer->findItem((L"f" + std::to_wstring(i)).c_str(), QzItemKind::All);
        ASSERT_NE(item, nullptr);
        uint64_t const at = item->getStreamOffset(0x1000);
        ASSERT_EQ(le(bytes, at, 4), 0x02014b50u);
        // Compares the letter and all digits, so f32767 takes 6 bytes; a header of a neighbouring
        // entry would not match.
        EXPECT_EQ(bytes.substr(at + 46, 1 + std::to_string(i).size()),
                  std::string("f").append(std::to_string(i)));
    }
    ziptest::Opened back = ziptest::open(session.get(), bytes);
    ASSERT_EQ(back.result, 0u);
    // The reader has to take the count from the ZIP64 record for the two larger archives and from
    // the classic one for 65534.
    EXPECT_EQ(back.reader->itemCount(QzItemKind::All, true), count);
}

// One below the escape value, the value itself and one above it.
INSTANTIATE_TEST_SUITE_P(Counts, FinishCountTest, ::testing::Values(65534u, 65535u, 65536u));

}  // namespace

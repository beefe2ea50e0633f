// Copying entries of a source archive into the ZIP writer: the raw copy
// keeps the stored bytes, the recompressing copy and its Store retry, a
// source that ends short (1112, the entry withdrawn, the rest intact, the
// old archive of a delayed-update save untouched), the CRC check in front of
// a recompression or a signing pass (1002), general-purpose bit 3 with and
// without encryption, the local extra fields and option 0x8000, folders and
// empty entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

using entrydata::crc32Of;
using entrydata::le32;
using entrydata::randomData;
using entrydata::textData;
using testsupport::ByteStream;
using testsupport::codeOf;

// These four are separate bits that itemOptions() ORs into an entry's option flags, so they can be
// combined: kRecompress | kReencrypt passes 0x3000 in one call.
constexpr uint16_t kReencrypt = 0x1000;
constexpr uint16_t kRecompress = 0x2000;
constexpr uint16_t kSign = 0x4000;
constexpr uint16_t kNoLocalExtra = 0x8000;
constexpr uint32_t kTruncated = 1112;

// find() passes its lookup result straight in, and tests compare what comes out with nullptr, so a
// missing name has to arrive here as null and leave as null.
ZipArchiveItem* zipOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// A local header as it stands in bytes at an offset.
struct Local {
    // Fields hold the header's own values, decoded from little-endian bytes without going through
    // the reader, so a test can catch a writer and a reader that agree on a wrong layout.
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t compressSize = 0;
    uint32_t size = 0;
    uint16_t extraLength = 0;
    // Offset of the entry's data from the start of the whole archive, not from its header.
    size_t dataAt = 0;
};

// Decodes the fixed 30-byte part of a local header by its ZIP offsets. A wrong signature is
// recorded as a test failure but does not stop the decoding, because an ASSERT cannot be used in a
// function that returns a value. The caller must pass an offset with a whole header behind it.
Local localAt(std::string const& bytes, size_t at) {
    EXPECT_EQ(le32(bytes, at), 0x04034b50u);
    // The casts to unsigned char matter where char is signed: the bytes 0x84 0x00 must give
    // 0x0084, and without the cast the low byte would be sign-extended to 0xFF84.
    auto le16 = [&](size_t p) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[p]) |
                                     static_cast<unsigned char>(bytes[p + 1]) << 8);
    };
    Local l;
    l.flags = le16(at + 6);
    l.crc = le32(bytes, at + 14);
    l.compressSize = le32(bytes, at + 18);
    l.size = le32(bytes, at + 22);
    l.extraLength = le16(at + 28);
    // The name and then the extra field lie between the fixed part and the data. For a header at 0
    // with the name "a.txt" and no extra field this gives 0 + 30 + 5 + 0 = 35.
    l.dataAt = at + 30 + le16(at + 26) + l.extraLength;
    return l;
}

// Tells whether another entry's local header or the central directory starts exactly here. Tests
// call it at the computed end of an entry to show that no stray bytes follow; both signatures
// count because the last entry is followed by the central directory.
bool isRecordAt(std::string const& bytes, size_t at) {
    // Fewer than four bytes left cannot hold a signature, so a position at or past the end is a
    // plain false and le32 is not asked to read there.
    if (at + 4 > bytes.size()) return false;
    uint32_t const signature = le32(bytes, at);
    return signature == 0x04034b50u || signature == 0x02014b50u;
}

// GoogleTest builds a new fixture for each test, so context and temporary folder are fresh, while
// the loops inside one test share them.
class ZipCopyTest : public ::testing::Test {
  protected:
    // The context is made from the session, so the session has to be there first.
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
    }

    // A writer over a file (direct mode) or over a stream that cannot seek
    // (temporary-buffer mode).
    struct Output {
        // Kept beside the writer so that a test can still change the archive options after
        // writer() has initialized it, as the timestamp test does.
        QzPtr<ArchiveOptions> options;
        // Null in direct mode; finish() uses that to decide where the archive's bytes are to be
        // read from.
        QzPtr<ByteStream> bytes;
        QzPtr<QzStream> stream;
        // Declared after the stream, so it is destroyed before it.
        QzPtr<ZipCreateArchive> writer;
        std::string path;
    };
    // Sets up an initialized writer with no entries yet. optionFlags are added to the default
    // flags rather than replacing them. In direct mode the file is created anew under the given
    // name, so loop passes that reuse "out.zip" start from an empty file; a test that needs two
    // files at once must give them different names.
    Output writer(bool direct, std::string const& name = "out.zip", unsigned int optionFlags = 0) {
        Output o;
        o.options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        o.options->setFlags(o.options->getFlags() | optionFlags);
        o.path = folder.path(name);
        if (direct) {
            o.stream = FileStream::create(testsupport::widen(o.path).c_str(), Qz_FILE_READ_WRITE, 1,
                                          Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        } else {
            o.bytes = ByteStream::create({}, false);
            // Both pointers refer to one object: the writer works on it as a QzStream, and
            // finish() later takes the collected bytes from it as a ByteStream.
            o.stream = QzPtr<QzStream>(o.bytes.get());
        }
        o.writer = ZipCreateArchive::create();
        o.writer->initialize(session.get(), context.get(), o.stream.get(), o.options.get(), 1);
        return o;
    }
    // Completes the archive and returns its bytes. The save has to come before the read, since the
    // central directory that readers start from is written at the end. Call it once per Output,
    // after the last entry was added.
    std::string finish(Output& o) {
        o.writer->save(context.get());
        return o.bytes ? o.bytes->bytes() : testsupport::readFile(o.path);
    }

    // Starts from the default ZIP item options and adds the given flags, so a flags value of 0
    // means the defaults and not an empty set. The cast is needed because | on two uint16_t values
    // yields an int.
    QzPtr<ItemOptions> itemOptions(uint16_t flags, Qz_COMPRESS_METHOD method) {
        QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
        options->setOptionFlags(static_cast<uint16_t>(options->getOptionFlags() | flags));
        options->setCompressMethod(method, 0, 0);
        return options;
    }

    // A source archive written by our own writer: deflated text, random
    // bytes the writer stores, an empty file and a folder entry.
    std::string ourSource() {
        // A name of its own keeps this file apart from the "out.zip" the tests write next. The
        // tests then work on the returned bytes, not on the file.
        Output o = writer(true, "source.zip");
        // The same Deflate request serves every entry. That r.bin ends up stored is the writer's
        // own fallback for data that does not shrink, and the raw copy test checks that it
        // happened.
        QzPtr<ItemOptions> deflate = itemOptions(0, Qz_COMPRESS_DEFLATE);
        for (auto const& [name, data] : sourceFiles) {
            // The mask names the fields this record carries; the name is set by the constructor,
            // attributes and size by the calls below.
            QzStat status(testsupport::widen(name).c_str(),
                          QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
            status.setAttributes(0x81A40000u);
            status.setSize(data.size());
            QzPtr<ByteStream> in = ByteStream::create(data);
            o.writer->addItem(context.get(), status, nullptr, in.get(), deflate.get());
        }
        // With a date: a folder known by name and attributes alone would be
        // only a folder of the tree.
        QzStat dir(L"d", QzStatMask::Name | QzStatMask::Attributes);
        dir.setAttributes(0x41ED0010u);
        dir.setModifyDate(QzDate::currentTime());
        o.writer->addFolder(context.get(), dir, nullptr, deflate.get());
        return finish(o);
    }

    // Looks up an entry by its full path. A folder's name may be answered by a node of the folder
    // tree instead of the archive's entry, so such a node is exchanged for the real item behind
    // it. The result is a plain pointer into the opened archive, so keep the Opened object alive
    // while using it.
    ZipArchiveItem* find(ziptest::Opened& o, std::wstring const& name) {
        QzArchiveItem* item = o.reader->findItem(name.c_str(), QzItemKind::All);
        if (auto* node = qzQuery<ArchiveFolderItem>(item)) item = node->getRealItem();
        return zipOf(item);
    }

    // Copies the source's entry under its full name, with its own status
    // record as the sorted save hands it over.
    QzArchiveItem* copy(Output& o, ziptest::Opened& source, std::wstring const& name,
                        QzItemOptions* options = nullptr) {
        ZipArchiveItem* const from = find(source, name);
        // Several callers run copy() inside codeOf(). A missing source entry then shows up as this
        // distinct code instead of being mistaken for the failure the test is waiting for.
        if (!from) throw QzException(QzErr::MissingObject);
        QzStat status;
        status.setUsageMask(0xFFFF);
        // The full-name form is asked for so that "dir/b.txt" keeps its folder part in the copy,
        // which is added with no parent folder.
        from->getStat(status, QZ_ITEM_STAT_FULL_NAME, nullptr);
        return o.writer->addExistingItem(context.get(), source.reader.get(), from, nullptr, &status,
                                         options);
    }

    // Decodes an entry through the reader and returns what comes out. The code from opening is
    // checked apart from the content, because an empty string is also the right answer for an
    // empty entry such as "e".
    std::string content(ziptest::Opened& o, QzArchiveItem* item) {
        QzPtr<QzStream> in;
        uint32_t const code = codeOf([&] { in = o.reader->extractStream(context.get(), item, 4); });
        EXPECT_EQ(code, 0u) << "reading back";
        std::string out;
        // After a failed open there is nothing to read; the failure is already recorded above.
        if (!in) return out;
        char buffer[4096];
        // A read may return less than the buffer holds, so just the n bytes received are appended;
        // a count of 0 ends the loop.
        while (uint32_t n = in->read(buffer, sizeof buffer))
            out.append(buffer, n);
        return out;
    }

    // Returns an entry's bytes as they lie in the archive, still compressed or encrypted. The
    // length comes from the parsed item and not from the local header, whose size fields may be
    // zero when a data descriptor is used.
    std::string stored(std::string const& bytes, ZipArchiveItem& item) {
        Local const l = localAt(bytes, item.getStreamOffset(0));
        return bytes.substr(l.dataAt, item.getCompressSize());
    }

    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
    testsupport::TempFolder folder;
    // The three files cover the cases the copies must tell apart: text that deflates, random bytes
    // that do not, and no data. Names and contents are also the reference for what must be read
    // back.
    std::vector<std::pair<std::string, std::string>> const sourceFiles = {
        {"a.txt", textData(20000)}, {"r.bin", randomData(5000)}, {"e", ""}};
};

// Passing neither status nor options leaves the copy in its plain form, where the stored data is
// moved without being decoded.
TEST_F(ZipCopyTest, RawCopyKeepsTheStoredBytesAndWritesNoDescriptor) {
    std::string const sourceBytes = ourSource();
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "temporary buffer");
        // Opened again for each output mode, so both passes start from an unused reader.
        ziptest::Opened source = ziptest::open(session.get(), sourceBytes, context.get());
        ASSERT_EQ(source.result, 0u);
        Output o = writer(direct);
        for (std::wstring name : {L"a.txt", L"r.bin", L"e", L"d"}) {
            ZipArchiveItem* from = find(source, name);
            ASSERT_NE(from, nullptr) << std::string(name.begin(), name.end());
            ASSERT_NE(o.writer->addExistingItem(context.get(), source.reader.get(), from, nullptr,
                                                nullptr, nullptr),
                      nullptr);
        }
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ASSERT_EQ(back.result, 0u);
        for (std::wstring name : {L"a.txt", L"r.bin", L"e", L"d"}) {
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            ZipArchiveItem* was = find(source, name);
            ZipArchiveItem* now = find(back, name);
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->getStoredMethod(), was->getStoredMethod());
            EXPECT_EQ(now->getCheckSum(), was->getCheckSum());
            EXPECT_EQ(now->getSize(), was->getSize());
            EXPECT_EQ(now->getCompressSize(), was->getCompressSize());
            // The strictest check of the raw copy: equal method, sizes and CRC could also come
            // from compressing the same content again, equal stored bytes show it was carried
            // over.
            EXPECT_EQ(stored(out, *now), stored(sourceBytes, *was));
            Local const l = localAt(out, now->getStreamOffset(0));
            // Even an output that cannot seek needs no descriptor here, since CRC and sizes are
            // known from the source before the header is written.
            EXPECT_FALSE(l.flags & ZipGpFlag::DataDescriptor);
            EXPECT_EQ(l.crc, was->getCheckSum());
            // The next record must start right where the data ends. A descriptor written by
            // mistake would stand here with its own signature, which isRecordAt() does not accept.
            EXPECT_TRUE(isRecordAt(out, l.dataAt + now->getCompressSize()));
        }
        for (auto const& [name, data] : sourceFiles)
            EXPECT_EQ(content(back, find(back, testsupport::widen(name))), data) << name;
        // Makes sure the source really held one deflated and one stored entry; otherwise the
        // comparisons above would pass without having covered both.
        EXPECT_EQ(find(back, L"a.txt")->getStoredMethod(), 8u);
        EXPECT_EQ(find(back, L"r.bin")->getStoredMethod(), 0u);
    }
}

// One row of the recompression test. The expected method is the number from the ZIP header, 0 for
// stored and 8 for deflated, and may differ from the method asked for.
struct RecompressCase {
    char const* what;
    char const* file;
    Qz_COMPRESS_METHOD method;  // asked of the copy
    uint32_t expected;          // method of the copy
};

RecompressCase const kRecompressCases[] = {
    {"deflated to stored", "a.txt", Qz_COMPRESS_STORE, 0},
    {"stored text to deflated", "a.txt", Qz_COMPRESS_DEFLATE, 8},
    // Random bytes do not compress: the copy falls back to Store.
    {"random bytes stay stored", "r.bin", Qz_COMPRESS_DEFLATE, 0},
};

// Each case runs on both kinds of output, because the retry as Store has to replace a first
// compressed attempt whether that went to a file or into a buffer.
TEST_F(ZipCopyTest, RecompressingCopyWritesTheContentAnewAndRetriesAsStore) {
    std::string const sourceBytes = ourSource();
    for (RecompressCase const& c : kRecompressCases) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (direct ? ", direct" : ", temporary buffer"));
            ziptest::Opened source = ziptest::open(session.get(), sourceBytes, context.get());
            Output o = writer(direct);
            QzPtr<ItemOptions> options = itemOptions(kRecompress, c.method);
            ZipArchiveItem* from = find(source, testsupport::widen(c.file));
            o.writer->addExistingItem(context.get(), source.reader.get(), from, nullptr, nullptr,
                                      options.get());
            std::string const out = finish(o);
            ziptest::Opened back = ziptest::open(session.get(), out, context.get());
            ZipArchiveItem* now = find(back, testsupport::widen(c.file));
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->getStoredMethod(), c.expected);
            EXPECT_EQ(now->getCheckSum(), from->getCheckSum());
            // Compared after decoding, since the stored bytes are expected to differ once the
            // method changes.
            EXPECT_EQ(content(back, now), content(source, from));
            // A stored, unencrypted entry takes exactly its own size: r.bin must show 5000 for
            // both. A larger or smaller value would mean the sizes of the dropped Deflate attempt
            // had been kept.
            if (c.expected == 0) {
                EXPECT_EQ(now->getCompressSize(), now->getSize());
            }
        }
    }
}

TEST_F(ZipCopyTest, ASourceThatEndsShortWithdrawsTheEntryAndKeepsTheRest) {
    std::vector<ziptest::Entry> entries = ziptest::threeEntries();
    // The reader and the re-laid copy compare content with this value, so the two intact entries
    // need a correct one.
    for (ziptest::Entry& e : entries)
        e.crc = crc32Of(e.data);
    ziptest::Layout const layout = ziptest::build(entries);
    // Mode 0 is the raw copy. kReencrypt without an encryption method set makes the copy lay the
    // entry out again, and both paths must handle the early end alike.
    for (uint16_t mode : {uint16_t{0}, kReencrypt}) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(mode ? "re-laid" : "raw") +
                         (direct ? ", direct" : ", temporary buffer"));
            // The archive is opened whole and cut afterwards, so the reader knows the entry's full
            // size. The cut keeps the 30-byte header, the 5-byte name "c.bin" and 100 bytes of
            // data, so the header can still be read and the data breaks off partway.
            ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
            ASSERT_EQ(source.result, 0u);
            // The archive shrinks under the reader, inside the last entry.
            source.stream->setSize(layout.local[2] + 30 + 5 + 100);
            Output o = writer(direct);
            QzPtr<ItemOptions> options = itemOptions(mode, Qz_COMPRESS_STORE);
            for (std::wstring name : {L"a.txt", L"dir/b.txt"})
                copy(o, source, name, options.get());
            // Taken after the two good copies, this is the position the output must return to when
            // the third one is withdrawn.
            uint64_t const before = o.stream->tell();
            EXPECT_EQ(codeOf([&] { copy(o, source, L"c.bin", options.get()); }), kTruncated);
            // Withdrawn, cut back where the output can go back.
            EXPECT_EQ(o.writer->getEntryCount(), 2u);
            // The position is compared just for the file, as the other stream cannot go back over
            // what it has been given.
            if (direct) {
                EXPECT_EQ(o.stream->tell(), before);
            }
            // Saving must still work after the failure, and the result must open with no trace of
            // c.bin.
            std::string const out = finish(o);
            ziptest::Opened back = ziptest::open(session.get(), out, context.get());
            ASSERT_EQ(back.result, 0u);
            EXPECT_EQ(find(back, L"c.bin"), nullptr);
            EXPECT_EQ(content(back, find(back, L"a.txt")), "alpha");
            EXPECT_EQ(content(back, find(back, L"dir/b.txt")), "bravo!");
        }
    }
}

// Deleting one entry forces the save to build a new archive from the remaining ones, and that
// includes the shortened last entry. The failure must surface before the new archive takes the
// place of the old.
TEST_F(ZipCopyTest, AShortSourceFailsTheDelayedSaveAndLeavesTheOldArchive) {
    std::vector<ziptest::Entry> entries = ziptest::threeEntries();
    for (ziptest::Entry& e : entries)
        e.crc = crc32Of(e.data);
    ziptest::Layout const layout = ziptest::build(entries);
    std::string const path = folder.path("old.zip");
    testsupport::writeFile(path, layout.bytes);
    std::wstring const wide = testsupport::widen(path);
    QzPtr<QzDelayArchive> archive =
        qzOpenDelayFile(session.get(), context.get(), wide.c_str(), Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(archive);
    // The file loses the end of its last entry after it was loaded.
    std::filesystem::resize_file(path, layout.local[2] + 30 + 5 + 100);
    // Read after the cut: the save has to leave the file as it was just before, which is the
    // shortened state and not layout.bytes.
    std::string const shortened = testsupport::readFile(path);
    ASSERT_NE(archive->findItem(L"a.txt", QzItemKind::All), nullptr);
    archive->modifyItemFlags(context.get(), archive->findItem(L"a.txt", QzItemKind::All),
                             QzItemFlag::StateDeleted, 0, true);
    EXPECT_EQ(codeOf([&] {
                  archive->save(context.get(), nullptr, nullptr, nullptr, nullptr,
                                Qz_ITEM_SORT_NONE);
              }),
              kTruncated);
    EXPECT_EQ(testsupport::readFile(path), shortened);
    // The failed save must also remove what it wrote on the way, so no temporary file may remain
    // beside the archive.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"old.zip"});
}

// A raw copy moves the bytes and carries the wrong CRC along unnoticed, so it succeeds. The other
// two cases read the content, and must compare it with the source's CRC before a new one or a
// signature would make the damage look valid.
TEST_F(ZipCopyTest, ContentReadForANewCrcOrSignatureMustMatchTheSource) {
    // The stored bytes do not have the CRC-32 the headers give.
    std::vector<ziptest::Entry> entries = {{"bad.txt", "alpha", {}, 0x12345678},
                                           {"good.txt", "bravo", {}, crc32Of("bravo")}};
    ziptest::Layout const layout = ziptest::build(entries);
    QzPtr<ItemOptions> recompress = itemOptions(kRecompress, Qz_COMPRESS_DEFLATE);
    QzPtr<ItemOptions> sign = itemOptions(kSign, Qz_COMPRESS_STORE);
    sign->setAuthMethod(0x2);
    QzPtr<ItemOptions> raw = itemOptions(0, Qz_COMPRESS_STORE);
    // The option pointers are borrowed from the QzPtr variables above, which have to outlive this
    // table.
    struct {
        char const* what;
        ItemOptions* options;
        uint32_t expected;
    } const cases[] = {{"raw copy", raw.get(), 0},
                       {"recompressing copy", recompress.get(), QzErr::CheckValue},
                       {"signing pass", sign.get(), QzErr::CheckValue}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
        Output o = writer(true);
        EXPECT_EQ(codeOf([&] {
                      o.writer->addExistingItem(context.get(), source.reader.get(),
                                                find(source, L"bad.txt"), nullptr, nullptr,
                                                c.options);
                  }),
                  c.expected);
        // Added with the same writer and the same options after the refusal, to show that one bad
        // entry does not spoil the output for the next.
        o.writer->addExistingItem(context.get(), source.reader.get(), find(source, L"good.txt"),
                                  nullptr, nullptr, c.options);
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ASSERT_EQ(back.result, 0u);
        // The damaged entry may be present just in the raw case; where the copy was refused,
        // nothing of it may appear in the directory.
        EXPECT_EQ(find(back, L"bad.txt") != nullptr, c.expected == 0);
        EXPECT_EQ(content(back, find(back, L"good.txt")), "bravo");
    }
}

// Here the good entry comes first, so the archive already has content when the bad one fails.
// Unlike the per-entry signing pass above, which drops the entry and goes on, this failure ends
// the whole archive.
TEST_F(ZipCopyTest, ATimestampedArchiveIsGivenUpRatherThanLoseAnEntry) {
    std::vector<ziptest::Entry> entries = {{"good.txt", "bravo", {}, crc32Of("bravo")},
                                           {"bad.txt", "alpha", {}, 0x12345678}};
    ziptest::Layout const layout = ziptest::build(entries);
    ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
    Output o = writer(true);
    // Set after initialize(), so the test relies on the writer taking notice of changes to the
    // options object it was given.
    o.options->setAuthMethod(0x8);
    // Every entry is read for its signature, and so checked.
    copy(o, source, L"good.txt");
    EXPECT_EQ(o.writer->getEntryCount(), 1u);
    EXPECT_EQ(codeOf([&] { copy(o, source, L"bad.txt"); }), QzZipWriteErr::NotSigned);
    // Given up: the partial archive is gone with its output.
    EXPECT_FALSE(testsupport::exists(o.path));
    // With its output gone the writer refuses to save, so a caller that ignored the first error
    // cannot end up with an archive lacking an entry.
    EXPECT_EQ(codeOf([&] { o.writer->save(context.get()); }), QzZipWriteErr::NoOutput);
}

// The "locked.bin" data is 12 + 5 = 17 bytes, room for the 12-byte header of traditional ZIP
// encryption. Its CRC does not belong to any real content; a raw copy has no password and must
// pass it on unread.
TEST_F(ZipCopyTest, BitThreeStaysAsStoredAndGetsItsDescriptor) {
    std::vector<ziptest::Entry> entries = {
        {"locked.bin", std::string(12, 'h') + "alpha", {}, 0x0BADF00D},
        {"plain.txt", "bravo", {}, crc32Of("bravo")}};
    entries[0].generalFlags = ZipGpFlag::Encrypted | ZipGpFlag::DataDescriptor;
    entries[1].generalFlags = ZipGpFlag::DataDescriptor;
    ziptest::Layout const layout = ziptest::build(entries);
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "temporary buffer");
        ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
        Output o = writer(direct);
        for (std::wstring name : {L"locked.bin", L"plain.txt"})
            o.writer->addExistingItem(context.get(), source.reader.get(), find(source, name),
                                      nullptr, nullptr, nullptr);
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ASSERT_EQ(back.result, 0u);

        // Encrypted or not, each keeps the bit, with its descriptor between
        // the data and the next record.
        for (size_t i = 0; i < entries.size(); ++i) {
            ziptest::Entry const& was = entries[i];
            SCOPED_TRACE(was.name);
            ZipArchiveItem* now = find(back, testsupport::widen(was.name));
            ASSERT_NE(now, nullptr);
            // Checked in the parsed entry here and in the local header's bytes below, because the
            // two records must agree on the bit.
            EXPECT_EQ(now->getGeneralFlags(), was.generalFlags);
            Local const l = localAt(out, now->getStreamOffset(0));
            EXPECT_EQ(l.flags, was.generalFlags);
            uint32_t const length = static_cast<uint32_t>(was.data.size());
            EXPECT_EQ(out.substr(l.dataAt, length), was.data);
            // A descriptor with signature is 16 bytes: signature, CRC-32, compressed size and
            // size, four bytes each. For plain.txt, with 5 bytes of data, it starts at dataAt + 5
            // and the next record at dataAt + 21.
            size_t const d = l.dataAt + length;
            EXPECT_EQ(le32(out, d), 0x08074b50u);
            EXPECT_EQ(le32(out, d + 4), was.crc);
            EXPECT_EQ(le32(out, d + 8), length);
            EXPECT_EQ(le32(out, d + 12), length);
            EXPECT_TRUE(isRecordAt(out, d + 16));
        }
        // Just the unencrypted entry can be read back, as the other one's bytes are filler.
        EXPECT_EQ(content(back, find(back, L"plain.txt")), "bravo");
    }
}

// An MS-DOS entry's name and comment are in the IBM PC code page: the copy
// writes back the comment's stored bytes while it is the text they were
// read as; a new comment goes into that page beside the stored name where
// the page holds it, else both go into UTF-8 with bit 11. Attributes,
// version made by and flags stay as stored throughout.
constexpr char kUberIbm[] = "\x81\x62\x65\x72";  // "\u00fcber" in the IBM PC page

// One update of the MS-DOS entry and the exact bytes its headers must then hold.
struct CommentPageCase {
    char const* what;
    wchar_t const* comment;  // set by the update; null: left as it was
    // The name and comment bytes of the copy's central header, and whether
    // it has bit 11.
    std::string name;
    std::string commentBytes;
    bool utf8;
};

// In the IBM PC page "\x84" is the a-umlaut, so the first two rows keep a one-byte letter. In the
// last row the comment needs UTF-8, and since bit 11 covers name and comment together, the name
// changes to "\xc3\xa4" as well. When adding rows, note that a hex escape swallows following hex
// digits: "\x8b" ends here because "v" is not one.
CommentPageCase const kCommentPageCases[] = {
    {.what = "unchanged",
     .comment = nullptr,
     .name = "\x84.txt",
     .commentBytes = kUberIbm,
     .utf8 = false},
    {.what = "new, in the IBM PC page",
     .comment = L"na\u00efve",
     .name = "\x84.txt",
     .commentBytes = "na\x8bve",
     .utf8 = false},
    {.what = "new, beyond the IBM PC page",
     .comment = L"\u65e5\u672c",
     .name = "\xc3\xa4.txt",
     .commentBytes = "\xe6\x97\xa5\xe6\x9c\xac",
     .utf8 = true},
};

TEST_F(ZipCopyTest, AnMsDosEntryKeepsItsCodePageAndAttributes) {
    ziptest::Entry dos{"\x84.txt", "delta", {}, crc32Of("delta")};
    dos.madeBy = 0x0014;  // MS-DOS, 2.0
    dos.externalAttributes = 0x20;
    // Bit 3 is set so that the flags have something to preserve besides bit 11.
    dos.generalFlags = ZipGpFlag::DataDescriptor;
    dos.comment = kUberIbm;
    std::string const sourceBytes = ziptest::build({dos}).bytes;
    for (CommentPageCase const& c : kCommentPageCases) {
        SCOPED_TRACE(c.what);
        ziptest::Opened source = ziptest::open(session.get(), sourceBytes, context.get());
        ASSERT_EQ(source.result, 0u);
        ZipArchiveItem* const from = find(source, L"\u00e4.txt");
        ASSERT_NE(from, nullptr);
        // A precondition for the rows below: had the reader decoded the comment differently, the
        // copy's comparison with the text it was read as would be meaningless.
        ASSERT_EQ(std::wstring(from->getComment()), L"\u00fcber");
        // The same steps as in copy(), written out because the comment has to be changed between
        // getStat() and the call that adds the entry.
        QzStat status;
        status.setUsageMask(0xFFFF);
        from->getStat(status, QZ_ITEM_STAT_FULL_NAME, nullptr);
        if (c.comment) status.setComment(c.comment, QZ_COUNT_ALL);
        // The option asks for UTF-8, yet the first two rows must stay in the IBM PC page, which
        // shows that stored text takes precedence over it.
        Output o = writer(true, "out.zip", 0x10);  // UTF-8 names where written anew
        ASSERT_NE(o.writer->addExistingItem(context.get(), source.reader.get(), from, nullptr,
                                            &status, nullptr),
                  nullptr);
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ASSERT_EQ(back.result, 0u);
        ZipArchiveItem* const now = find(back, L"\u00e4.txt");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(std::wstring(now->getComment()), c.comment ? c.comment : L"\u00fcber");

        // With this argument the offset is that of the central directory header, as the signature
        // check confirms; with 0 it is the local header's. Version made by, comment and external
        // attributes exist in the central header alone.
        size_t const at = now->getStreamOffset(0x1000);
        ASSERT_EQ(le32(out, at), 0x02014b50u);
        auto le16 = [&](size_t p) {
            return static_cast<uint16_t>(static_cast<unsigned char>(out[p]) |
                                         static_cast<unsigned char>(out[p + 1]) << 8);
        };
        uint16_t const expectedFlags = ZipGpFlag::DataDescriptor | (c.utf8 ? ZipGpFlag::Utf8 : 0);
        EXPECT_EQ(le16(at + 4), 0x0014);
        EXPECT_EQ(le16(at + 8), expectedFlags);
        EXPECT_EQ(le32(out, at + 38), 0x20u);
        uint16_t const nameLength = le16(at + 28);
        uint16_t const extraLength = le16(at + 30);
        // The fixed part of a central header is 46 bytes, followed by name, extra field and
        // comment in that order. With the 5-byte name "\x84.txt" and no extra field the comment
        // starts at at + 51.
        EXPECT_EQ(out.substr(at + 46, nameLength), c.name);
        EXPECT_EQ(out.substr(at + 46 + nameLength + extraLength, le16(at + 32)), c.commentBytes);
        Local const l = localAt(out, now->getStreamOffset(0));
        EXPECT_EQ(l.flags, expectedFlags);
        // In the local header the name ends where the extra field begins, so it is found by going
        // back from the data. Both headers must carry the same name bytes.
        EXPECT_EQ(out.substr(l.dataAt - l.extraLength - c.name.size(), c.name.size()), c.name);
    }
}

TEST_F(ZipCopyTest, LocalExtraFieldsAreTakenOverUnlessOptionsSayNot) {
    // An extra block is a 2-byte id and a 2-byte length before its payload, so these 5 payload
    // bytes make 9 in the archive.
    std::string const time = ziptest::extraBlock(0x5455, std::string("\x01\x10\x20\x30\x40", 5));
    std::vector<ziptest::Entry> entries = {{"t.txt", "alpha", {}, crc32Of("alpha")}};
    entries[0].localExtra = time;
    ziptest::Layout const layout = ziptest::build(entries);
    for (uint16_t flags : {uint16_t{0}, kNoLocalExtra}) {
        SCOPED_TRACE(flags ? "without" : "with");
        ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
        Output o = writer(true);
        QzPtr<ItemOptions> options = itemOptions(flags, Qz_COMPRESS_STORE);
        o.writer->addExistingItem(context.get(), source.reader.get(), find(source, L"t.txt"),
                                  nullptr, nullptr, options.get());
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ZipArchiveItem* now = find(back, L"t.txt");
        ASSERT_NE(now, nullptr);
        Local const l = localAt(out, now->getStreamOffset(0));
        if (flags) {
            EXPECT_EQ(l.extraLength, 0u);
        } else {
            ASSERT_EQ(l.extraLength, time.size());
            // The extra field is the last thing before the data, so its bytes are the 9 just ahead
            // of dataAt.
            EXPECT_EQ(out.substr(l.dataAt - time.size(), time.size()), time);
        }
        // Dropping or keeping the extra field moves the data, so this also checks that the
        // header's length matches what was written.
        EXPECT_EQ(out.substr(l.dataAt, 5), "alpha");
    }
}

TEST_F(ZipCopyTest, FoldersGetTheirLocalHeaderOnlyAndAnswerTheirTreeFolder) {
    std::vector<ziptest::Entry> entries = {{"d/", "", {}, 0}, {"d/x.txt", "x", {}, crc32Of("x")}};
    ziptest::Layout const layout = ziptest::build(entries);
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "temporary buffer");
        ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
        Output o = writer(direct);
        ZipArchiveItem* dir = find(source, L"d");
        ASSERT_NE(dir, nullptr);
        ASSERT_TRUE(dir->getFlags() & QzItemFlag::Folder);
        QzArchiveItem* written = o.writer->addExistingItem(context.get(), source.reader.get(), dir,
                                                           nullptr, nullptr, nullptr);
        ASSERT_NE(written, nullptr);
        // The returned item must also serve as a parent folder, as a caller rebuilding a tree
        // passes it on for the entries below it.
        auto* below = qzQuery<QzArchiveFolder>(written);
        ASSERT_NE(below, nullptr);
        // Placed below the folder it answered, the entry keeps its path.
        QzArchiveItem* x = find(source, L"d/x.txt");
        o.writer->addExistingItem(context.get(), source.reader.get(), x, below, nullptr, nullptr);
        std::string const out = finish(o);
        ziptest::Opened back = ziptest::open(session.get(), out, context.get());
        ZipArchiveItem* now = find(back, L"d");
        ASSERT_NE(now, nullptr);
        Local const l = localAt(out, now->getStreamOffset(0));
        EXPECT_EQ(l.compressSize, 0u);
        // No data and no descriptor may follow the folder's header, on the output that cannot seek
        // either.
        EXPECT_TRUE(isRecordAt(out, l.dataAt));
        EXPECT_EQ(content(back, find(back, L"d/x.txt")), "x");
    }
}

// The options ask for both Deflate and a new encryption layout, and neither applies to zero bytes:
// even an empty Deflate stream would take up space.
TEST_F(ZipCopyTest, EmptyEntriesAreNeverRecompressedAndLoseAnEmptyEncryption) {
    std::vector<ziptest::Entry> entries = {{"empty", "", {}, 0}, {"locked", "", {}, 0}};
    // Marked encrypted although it has no data at all. The copy has to clear the bit, or its
    // header would announce an encryption with no bytes behind it.
    entries[1].generalFlags = ZipGpFlag::Encrypted;
    ziptest::Layout const layout = ziptest::build(entries);
    ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
    Output o = writer(true);
    QzPtr<ItemOptions> options = itemOptions(kRecompress | kReencrypt, Qz_COMPRESS_DEFLATE);
    for (std::wstring name : {L"empty", L"locked"})
        o.writer->addExistingItem(context.get(), source.reader.get(), find(source, name), nullptr,
                                  nullptr, options.get());
    std::string const out = finish(o);
    ziptest::Opened back = ziptest::open(session.get(), out, context.get());
    for (std::wstring name : {L"empty", L"locked"}) {
        ZipArchiveItem* now = find(back, name);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->getStoredMethod(), 0u);
        EXPECT_EQ(now->getCompressSize(), 0u);
        EXPECT_FALSE(now->isEncrypted());
        // The local header is checked too, since isEncrypted() speaks for the parsed item.
        EXPECT_FALSE(localAt(out, now->getStreamOffset(0)).flags & ZipGpFlag::Encrypted);
    }
}

TEST_F(ZipCopyTest, AnEntryOfAnotherFormatIsReadAndAddedAnew) {
    QzPtr<testsupport::TestExtractArchive> other =
        testsupport::TestExtractArchive::create({{L"x.txt", textData(3000)}});
    other->open(session.get());
    QzArchiveItem* x = other->findItem(L"x.txt", QzItemKind::All);
    ASSERT_NE(x, nullptr);
    Output o = writer(true);
    // A reader that says it is ZIP must have the ZIP faces.
    EXPECT_EQ(codeOf([&] {
                  o.writer->addExistingItem(context.get(), other.get(), x, nullptr, nullptr,
                                            nullptr);
              }),
              QzErr::InvalidArgument);
    // Once the reader no longer claims to be ZIP, the same item goes the general way: its content
    // is extracted and compressed as a new entry. The writer is the one that refused the call
    // above, so that refusal must have left it usable.
    other->type = Qz_ARCHIVE_TAR;
    QzArchiveItem* added =
        o.writer->addExistingItem(context.get(), other.get(), x, nullptr, nullptr, nullptr);
    ASSERT_NE(added, nullptr);
    std::string const out = finish(o);
    ziptest::Opened back = ziptest::open(session.get(), out, context.get());
    ASSERT_EQ(back.result, 0u);
    ZipArchiveItem* now = find(back, L"x.txt");
    ASSERT_NE(now, nullptr);
    // No options were passed, so Deflate is the writer's own choice for this text.
    EXPECT_EQ(now->getStoredMethod(), 8u);
    EXPECT_EQ(now->getCheckSum(), crc32Of(textData(3000)));
    EXPECT_EQ(content(back, now), textData(3000));
}

// The main entry is intact and could be copied. The failure comes from the stream attached to it,
// and must take back what was already written for the main entry.
TEST_F(ZipCopyTest, AnAlternateStreamThatFailsWithdrawsItsMainEntry) {
    ziptest::Layout const layout = ziptest::build({{"a.txt", "alpha", {}, crc32Of("alpha")}});
    ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
    ZipArchiveItem* main = find(source, L"a.txt");
    ASSERT_NE(main, nullptr);
    // A stream whose stored bytes lie beyond the end of the archive.
    QzPtr<ZipArchiveItem> stream = ZipArchiveItem::create();
    stream->setName(L"s");
    stream->setSize(100);
    stream->setCompressSize(100);
    // Placed 10 bytes past the archive's last byte, so the very start of the stream cannot be
    // read.
    stream->setStreamPosition(layout.bytes.size() + 10, 0, 0);
    ASSERT_TRUE(main->addAltStream(stream.get(), 1));
    Output o = writer(true);
    uint64_t const before = o.stream->tell();
    uint32_t const code = codeOf([&] { copy(o, source, L"a.txt"); });
    EXPECT_NE(code, 0u);
    // The exact code is left open; what counts is that it is one after which a caller may go on
    // with other entries, as the save below does.
    EXPECT_FALSE(qzIsCriticalCreateError(code));
    EXPECT_EQ(o.writer->getEntryCount(), 0u);
    EXPECT_EQ(o.stream->tell(), before);
    std::string const out = finish(o);
    ziptest::Opened back = ziptest::open(session.get(), out, context.get());
    EXPECT_EQ(find(back, L"a.txt"), nullptr);
}

// The three refusals are a missing password, a missing source reader and a writer without an
// output.
TEST_F(ZipCopyTest, RequestsTheWriterCannotServeAreRefusedBeforeAnyByte) {
    ziptest::Layout const layout = ziptest::build({{"a.txt", "alpha", {}, crc32Of("alpha")}});
    ziptest::Opened source = ziptest::open(session.get(), layout.bytes, context.get());
    Output o = writer(true);
    QzPtr<ItemOptions> encrypt = itemOptions(kReencrypt, Qz_COMPRESS_STORE);
    // An encryption method is set but no password is given anywhere, so the request cannot be
    // carried out.
    encrypt->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(1), 0, 0);
    uint64_t const before = o.stream->tell();
    EXPECT_EQ(codeOf([&] {
                  o.writer->addExistingItem(context.get(), source.reader.get(),
                                            find(source, L"a.txt"), nullptr, nullptr,
                                            encrypt.get());
              }),
              QzZipWriteErr::NoPassword);
    // An unchanged position shows that the request was turned down before a local header was
    // written, not written and then cut back.
    EXPECT_EQ(o.stream->tell(), before);
    EXPECT_EQ(o.writer->getEntryCount(), 0u);
    EXPECT_EQ(codeOf([&] {
                  o.writer->addExistingItem(context.get(), nullptr, find(source, L"a.txt"), nullptr,
                                            nullptr, nullptr);
              }),
              QzErr::InvalidArgument);
    // Created but not initialized, so it has no stream to write to.
    QzPtr<ZipCreateArchive> idle = ZipCreateArchive::create();
    EXPECT_EQ(codeOf([&] {
                  idle->addExistingItem(context.get(), source.reader.get(), find(source, L"a.txt"),
                                        nullptr, nullptr, nullptr);
              }),
              QzZipWriteErr::NoOutput);
}

}  // namespace

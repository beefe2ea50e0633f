// Loading a ZIP central directory: the entries and archive values it gives,
// data put in front of an archive (offsets shifted, self-extractor size), a
// table of truncated and damaged directories that must end in their codes,
// version 2 directories with their archive extra data record, and the
// sequential end-record reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "crypto/CryptoMethod.h"
#include "foundation/QzSession.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/crypto/StrongEncryptionTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"

namespace {

using namespace ziptest;
using testsupport::codeOf;

class ZipCentralDirectoryTest : public testing::Test {
  protected:
    void SetUp() override { session = testsupport::programSession(); }

    static ZipArchiveItem* zipItem(QzArchiveItem* item) { return qzQuery<ZipArchiveItem>(item); }

    QzPtr<QzSession> session;
};

TEST_F(ZipCentralDirectoryTest, ListsEntriesWithTheirHeaderValues) {
    Layout const z = build(threeEntries(), "the comment");
    Opened o = open(session.get(), z.bytes);
    ASSERT_EQ(o.result, 0u);
    ZipExtractArchive& r = *o.reader.get();
    EXPECT_EQ(r.itemCount(QzItemKind::Files, true), 3u);
    EXPECT_STREQ(r.getComment(), L"the comment");
    EXPECT_EQ(r.getSegmentCount(), 1u);
    EXPECT_EQ(r.getSfxSize(), 0u);
    EXPECT_EQ(r.getArchiveType(), Qz_ARCHIVE_ZIP);
    std::vector<Entry> const entries = threeEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        ZipArchiveItem* item =
            zipItem(r.findItem(wide(entries[i].name).c_str(), QzItemKind::Files));
        ASSERT_NE(item, nullptr) << entries[i].name;
        EXPECT_EQ(item->getSize(), entries[i].data.size());
        EXPECT_EQ(item->getCheckSum(), entries[i].crc);
        EXPECT_EQ(item->getStreamOffset(0), z.local[i]);
        EXPECT_EQ(item->getStreamOffset(0x1000), z.central[i]);
    }
    EXPECT_NE(r.findItem(L"dir", QzItemKind::Folders), nullptr);
}

TEST_F(ZipCentralDirectoryTest, DataInFrontShiftsOffsetsAndGivesTheSelfExtractorSize) {
    Layout const z = build(threeEntries());
    // Small and beyond the scan limit: the end records place the directory.
    for (size_t prefix : {size_t{5}, size_t{3000}, size_t{0x180000}}) {
        std::string const bytes = std::string(prefix, 'J') + z.bytes;
        Opened o = open(session.get(), bytes);
        ASSERT_EQ(o.result, 0u) << prefix;
        EXPECT_EQ(o.reader->getSfxSize(), prefix);
        for (Entry const& e : threeEntries()) {
            ZipArchiveItem* item =
                zipItem(o.reader->findItem(wide(e.name).c_str(), QzItemKind::Files));
            ASSERT_NE(item, nullptr);
            uint64_t const at = item->getStreamOffset(0);
            ASSERT_LT(at + 4, bytes.size());
            EXPECT_EQ(bytes.substr(at, 4), "PK\x03\x04") << prefix;
        }
    }
}

TEST_F(ZipCentralDirectoryTest, ScanFindsTheDirectoryWhenTheEndRecordsCannotPlaceIt) {
    // Bytes between directory and end record (as a signature record would
    // stand there) hide where the directory starts: the scan from the stored
    // offset finds it, within its limit.
    Layout z = build(threeEntries());
    std::string const gap = "PK\x05\x05xxxx";
    std::string const tail = z.bytes.substr(z.end);
    std::string body = z.bytes.substr(0, z.end) + gap + tail;
    for (size_t prefix : {size_t{100}, size_t{0x100000}}) {
        Opened o = open(session.get(), std::string(prefix, 'J') + body);
        if (prefix == 100) {
            ASSERT_EQ(o.result, 0u);
            EXPECT_EQ(o.reader->getSfxSize(), prefix);
            EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);
        } else {
            EXPECT_EQ(o.result, 1102u);
        }
    }
}

TEST_F(ZipCentralDirectoryTest, EmptyArchiveAndAnEmptyArchiveBehindAPrefix) {
    std::string const empty = endRecord(0, 0, 0);
    Opened bare = open(session.get(), empty);
    ASSERT_EQ(bare.result, 0u);
    EXPECT_EQ(bare.reader->itemCount(QzItemKind::All, true), 0u);
    EXPECT_EQ(bare.reader->getSfxSize(), 0u);
    Opened behind = open(session.get(), std::string(64, 'J') + empty);
    ASSERT_EQ(behind.result, 0u);
    EXPECT_EQ(behind.reader->getSfxSize(), 64u);
}

// Damage of a three-entry archive and the code it must end in.
struct Damage {
    char const* what;
    std::string (*make)(Layout const&);
    uint32_t code;
};

std::string setLE(std::string s, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        s[at + i] = static_cast<char>(value >> (8 * i));
    return s;
}

Damage const kDamage[] = {
    {"first central signature flipped",
     [](Layout const& z) { return setLE(z.bytes, z.central[0], 0x02014b51, 4); }, 1102},
    {"middle central signature flipped",
     [](Layout const& z) { return setLE(z.bytes, z.central[1], 0x02014b51, 4); }, 1102},
    {"end record counts more entries",
     [](Layout const& z) { return setLE(setLE(z.bytes, z.end + 8, 4, 2), z.end + 10, 4, 2); },
     1102},
    {"directory size beyond the file",
     [](Layout const& z) { return setLE(z.bytes, z.end + 12, 0x7FFFFFFF, 4); }, 1100},
    {"directory offset beyond the file",
     [](Layout const& z) { return setLE(z.bytes, z.end + 16, 0x7FFFFFF0, 4); }, 1100},
    {"entry size beyond the file",
     [](Layout const& z) { return setLE(z.bytes, z.central[2] + 20, 0xFFFFFFF0, 4); }, 1100},
    {"two entries share a local header",
     [](Layout const& z) { return setLE(z.bytes, z.central[1] + 42, z.local[0], 4); }, 1100},
    {"entry data runs into the next entry",
     [](Layout const& z) { return setLE(z.bytes, z.central[0] + 20, 200, 4); }, 1100},
    {"local header inside the directory",
     [](Layout const& z) { return setLE(z.bytes, z.central[2] + 42, z.directory + 2, 4); }, 1100},
    {"name runs past the directory",
     [](Layout const& z) { return setLE(z.bytes, z.central[2] + 28, 0xFFFF, 2); }, 1102},
    {"empty name", [](Layout const& z) { return setLE(z.bytes, z.central[0] + 28, 0, 2); }, 1102},
};

TEST_F(ZipCentralDirectoryTest, DamagedDirectoriesEndInTheirCodes) {
    Layout const z = build(threeEntries());
    for (Damage const& d : kDamage) {
        Opened o = open(session.get(), d.make(z));
        EXPECT_EQ(o.result, d.code) << d.what;
    }
}

TEST_F(ZipCentralDirectoryTest, CutAtEveryRecordBoundaryAndInsideRecords) {
    Layout const z = build(threeEntries(), "note");
    std::vector<size_t> cuts = z.local;
    cuts.insert(cuts.end(), z.central.begin(), z.central.end());
    for (size_t at : std::vector<size_t>(cuts))
        cuts.push_back(at + 10);  // inside each header
    cuts.push_back(z.end);
    cuts.push_back(z.end + 4);
    cuts.push_back(z.end + 21);
    for (size_t at : cuts) {
        Opened o = open(session.get(), z.bytes.substr(0, at));
        // No end record is left: the factory's "not an archive" answer.
        EXPECT_EQ(o.result, 1009u) << "cut at " << at;
    }
    // A comment cut short still opens: the end record is whole.
    Opened o = open(session.get(), z.bytes.substr(0, z.bytes.size() - 2));
    EXPECT_EQ(o.result, 0u);
}

TEST_F(ZipCentralDirectoryTest, PartialLoadReachesTheCallerAndTheEndNotice) {
    Layout const z = build(threeEntries());
    std::string const damaged = setLE(z.bytes, z.central[2], 0x02014b51, 4);
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
    context->addProgressListener(listener.get());
    Opened o = open(session.get(), damaged, context.get());
    EXPECT_EQ(o.result, 1102u);
    // The entries read before the damage stay in the tree.
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 2u);
    ASSERT_FALSE(listener->notices.empty());
    testsupport::Notice const& last = listener->notices.back();
    EXPECT_EQ(last.kind, 'e');
    EXPECT_EQ(last.phase, Qz_PROGRESS_DIR_LOAD);
    EXPECT_EQ(last.value, 1102u);
}

TEST_F(ZipCentralDirectoryTest, DuplicateNamesAreRenamedAndReported) {
    std::vector<Entry> entries = {{"same.txt", "one"}, {"same.txt", "two"}};
    Layout const z = build(entries);
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
    context->addProgressListener(listener.get());
    Opened o = open(session.get(), z.bytes, context.get());
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 2u);
    int renamed = 0;
    for (testsupport::Notice const& n : listener->notices)
        if (n.phase == Qz_PROGRESS_INVALID_ITEM_NAME && n.kind == 'e' && n.value == 1010) ++renamed;
    EXPECT_EQ(renamed, 1);
}

TEST_F(ZipCentralDirectoryTest, AnEntryBelowAFileOfItsFoldersNameIsKept) {
    // "d/f" needs a folder "d" where a file stands: both stay entries, under
    // their stored names, and nothing is reported as renamed or refused.
    std::vector<Entry> entries = {{"d", "file"}, {"d/f", "through it"}, {"ok.txt", "kept"}};
    Layout const z = build(entries);
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
    context->addProgressListener(listener.get());
    Opened o = open(session.get(), z.bytes, context.get());
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);
    QzArchiveItem* const below = o.reader->findItem(L"d/f", QzItemKind::Files);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->getSize(), 10u);
    QzArchiveItem* const file = o.reader->findItem(L"d", QzItemKind::Files);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getSize(), 4u);
    for (testsupport::Notice const& n : listener->notices)
        EXPECT_NE(n.phase, Qz_PROGRESS_INVALID_ITEM_NAME)
            << std::string(n.text.begin(), n.text.end());
}

TEST_F(ZipCentralDirectoryTest, MoreHeadersThanCountedAreAllRead) {
    Layout const z = build(threeEntries());
    std::string const bytes = setLE(setLE(z.bytes, z.end + 8, 2, 2), z.end + 10, 2, 2);
    Opened o = open(session.get(), bytes);
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);
}

TEST_F(ZipCentralDirectoryTest, Zip64EndRecordsGiveTheDirectory) {
    Layout const z = build(threeEntries());
    std::string const head = z.bytes.substr(0, z.end);
    std::string const bytes = head + zip64Tail(3, z.end - z.directory, z.directory, z.end);
    Opened o = open(session.get(), bytes);
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);
    // A version above 6.5 is refused before anything is loaded.
    Opened newer = open(session.get(), head + zip64Tail(3, z.end - z.directory, z.directory, z.end,
                                                        66, v2Fields(0, 0, 0)));
    EXPECT_EQ(newer.result, 1108u);
    // Sizes the archive cannot hold.
    Opened huge = open(session.get(), head + zip64Tail(3, uint64_t{1} << 40, z.directory, z.end));
    EXPECT_EQ(huge.result, 1103u);
}

TEST_F(ZipCentralDirectoryTest, Version2DirectoryWithArchiveExtraData) {
    Layout const z = build(threeEntries());
    std::string const directory = z.bytes.substr(z.directory, z.end - z.directory);
    std::string record;
    putLE(record, 0x08064b50, 4);
    std::string const fields =
        std::string("\x16\x00", 2) + std::string("\x03\x00\x00\x00", 4) + "sig";
    putLE(record, fields.size(), 4);
    record += fields;
    std::string const stored = record + directory;
    std::string const head = z.bytes.substr(0, z.directory) + stored;
    auto tail = [&](uint16_t method, uint64_t compressed, uint64_t normal, uint16_t algorithm) {
        return head + zip64Tail(3, stored.size(), z.directory, head.size(), 62,
                                v2Fields(method, compressed, normal, algorithm));
    };
    Opened o = open(session.get(), tail(0, stored.size(), stored.size(), 0));
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);
    // The central record is the signature state's: it leaves the record.
    EXPECT_EQ(o.reader->getCentralExtraData().getExtraSize(), 0u);
    EXPECT_EQ(o.reader->getAuthMethod(), QzZipAuth::SignedDirectory);

    struct Case {
        char const* what;
        uint16_t method;
        uint64_t compressed, normal;
        uint16_t algorithm;
        uint32_t code;
    } const cases[] = {
        {"compressed size beyond the archive", 8, uint64_t{1} << 33, 100, 0, 1100},
        {"uncompressed size beyond memory", 8, stored.size(), 0xFFFFFFFFull, 0, 1100},
        {"method without a decoder", 5, stored.size(), stored.size(), 0, 1106},
        {"deflate data that is no deflate data", 8, stored.size(), 1000, 0, 402},
        // Decryption needs a context to find a passphrase in or ask for one.
        {"encrypted, opened without a context", 0, stored.size(), stored.size(), 0x6610, 104},
    };
    for (Case const& c : cases) {
        Opened bad = open(session.get(), tail(c.method, c.compressed, c.normal, c.algorithm));
        EXPECT_EQ(bad.result, c.code) << c.what;
    }
    // An extra data record longer than the directory that holds it.
    std::string const longRecord =
        setLE(tail(0, stored.size(), stored.size(), 0), z.directory + 4, 0x7FFFFFFF, 4);
    EXPECT_EQ(open(session.get(), longRecord).result, 1102u);
}

// An encrypted directory is decrypted whole and its MAC (Format 4) or
// padding (Format 3) checked before any header is taken: a flipped byte
// loads no entry at all.
TEST_F(ZipCentralDirectoryTest, EncryptedDirectoryIsCheckedBeforeItsHeadersCount) {
    Layout const z = build(threeEntries());
    std::string const directory = z.bytes.substr(z.directory, z.end - z.directory);
    for (uint32_t const flags : {0x1u, 0x1u | QzMethodFlag::Format4}) {
        SCOPED_TRACE(flags);
        // The IV size, then IV, record size, record and data as the crypto
        // layer's writer lays them out.
        std::string const blob =
            std::string("\x10\x00", 2) +
            cryptotest::writeStrongItem(directory, "pass phrase", flags, 0x6610, 256);
        std::string const head = z.bytes.substr(0, z.directory);
        auto archive = [&](std::string const& stored) {
            return head + stored +
                   zip64Tail(3, stored.size(), z.directory, head.size() + stored.size(), 62,
                             v2Fields(0, stored.size(), directory.size(), 0x6610));
        };
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        QzPtr<testsupport::PasswordListenerDouble> listener(
            new testsupport::PasswordListenerDouble({"pass phrase"}, true));
        context->setPasswordListener(listener.get());
        Opened o = open(session.get(), archive(blob), context.get());
        ASSERT_EQ(o.result, 0u);
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 3u);

        // A byte of the encrypted headers, and one of the last block or MAC.
        auto const* p = reinterpret_cast<unsigned char const*>(blob.data());
        size_t const data = 22 + (p[18] | p[19] << 8 | p[20] << 16 | size_t{p[21]} << 24);
        // Without a MAC (Format 3) only the padding is checked; a damaged
        // header is found by its own checks. The flip garbles a whole
        // block under a random key, so the header may fail on its length
        // (1102) or on a size it then claims (1100).
        bool const mac = flags & QzMethodFlag::Format4;
        for (auto const& [at, code] :
             {std::pair{data + 20, mac ? 1107u : 1102u}, std::pair{blob.size() - 3, 1107u}}) {
            std::string damaged = blob;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
            Opened bad = open(session.get(), archive(damaged), context.get());
            if (code == 1102u)
                EXPECT_TRUE(bad.result == 1102u || bad.result == 1100u) << at << ": " << bad.result;
            else
                EXPECT_EQ(bad.result, code) << at;
            EXPECT_EQ(bad.reader->itemCount(QzItemKind::Files, true), 0u) << at;
        }
    }
}

TEST_F(ZipCentralDirectoryTest, TimeStampWrapperOpensItsInnerArchiveOneLevelDeep) {
    Layout const innermost = build({{"deep.txt", "x"}});
    std::string const marker = extraBlock(0x0020, "ts");
    Layout const middle = build({
        {"data", innermost.bytes, marker},
    });
    Layout const outer = build({{"data", middle.bytes, marker}});
    Opened o = open(session.get(), outer.bytes);
    ASSERT_EQ(o.result, 0u);
    ASSERT_NE(o.reader->getInnerArchive(), nullptr);
    EXPECT_TRUE(o.reader->getInnerArchive()->isInnerArchive());
    // The middle archive's entries are listed; its own wrapper is not opened.
    EXPECT_EQ(o.reader->getInnerArchive()->getInnerArchive(), nullptr);
    EXPECT_NE(o.reader->findItem(L"data", QzItemKind::Files), nullptr);
    EXPECT_EQ(o.reader->getSize(), innermost.bytes.size());
    o.reader->closeStream();
    EXPECT_EQ(o.reader->getInnerArchive(), nullptr);
    EXPECT_TRUE(o.stream->wasClosed());

    // A marked entry whose data is no archive stays the entry it is.
    Layout const plain = build({{"data", "not an archive", marker}});
    Opened p = open(session.get(), plain.bytes);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.reader->getInnerArchive(), nullptr);
}

TEST_F(ZipCentralDirectoryTest, AuthenticationSummary) {
    struct Case {
        std::string extra;
        unsigned int method;
    } const cases[] = {
        {"", 0},
        {extraBlock(0x0007, "stamp"), QzZipAuth::Stamp},
        {extraBlock(0x0016, "sig"), QzZipAuth::SignedDirectory},
        {extraBlock(0x0015, "sig"), QzZipAuth::SignedEntries},
        {extraBlock(0x0007, "stamp") + extraBlock(0x0016, "sig"), 5},
        {extraBlock(0x0015, "sig") + extraBlock(0x0016, "sig"), 6},
    };
    for (Case const& c : cases) {
        Layout const z = build({{"f", "data", c.extra}});
        Opened o = open(session.get(), z.bytes);
        ASSERT_EQ(o.result, 0u);
        EXPECT_EQ(o.reader->getAuthMethod(), c.method);
    }
}

TEST_F(ZipCentralDirectoryTest, SequentialEndRecordReading) {
    struct Case {
        std::string bytes;  // after the signature
        bool zip64;
        std::wstring comment;
        uint32_t code;
    };
    std::string classic = endRecord(2, 100, 50, "hello").substr(4);
    std::string z64 = zip64Tail(70000, 1000, 64, 0, 45).substr(4);
    // The comment behind the ZIP64 tail's classic record.
    std::string z64Commented = setLE(z64, z64.size() - 2, 3, 2) + "abc";
    std::string hugeZ64 = setLE(z64, 0, uint64_t{1} << 40, 8);
    std::vector<Case> const cases = {
        {classic, false, L"hello", 0},        {classic.substr(0, 10), false, L"", 1103},
        {z64Commented, true, L"abc", 0},      {hugeZ64, true, L"", 1103},
        {z64.substr(0, 30), true, L"", 1103},
    };
    for (Case const& c : cases) {
        ZipCentralDirEnd end(1);
        std::string bytes = c.bytes;
        QzPtr<testsupport::ByteStream> s = testsupport::ByteStream::create(bytes, false);
        EXPECT_EQ(codeOf([&] { end.readStream(s.get(), c.zip64); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::wstring(end.getComment()), c.comment);
            EXPECT_EQ(end.getItemCount(), c.zip64 ? 70000u : 2u);
        }
    }
}

TEST(ZipCentralExtraDataTest, FieldsAreEditedInTheFourByteForm) {
    ZipCentralExtraData record;
    QzPtr<testsupport::ByteStream> out = testsupport::ByteStream::create();
    EXPECT_EQ(record.write(out.get()), 0u);  // nothing at all for an empty block
    EXPECT_TRUE(out->bytes().empty());

    unsigned char const one[] = {1, 2, 3};
    unsigned char const two[] = {9};
    record.addExtraField(0x0016, one, 3);
    record.addExtraField(0x0016, two, 1);
    EXPECT_EQ(record.getExtraSize(), 7u);  // one field: the new one
    record.appendExtraField(0x0016, one, 3);
    EXPECT_EQ(record.getExtraSize(), 16u);
    record.delExtraField(0x0019);
    EXPECT_EQ(record.getExtraSize(), 16u);
    unsigned char copy[16];
    EXPECT_EQ(record.save(copy, 15, 0), 16u);
    EXPECT_EQ(record.save(copy, 16, 0), 16u);
    EXPECT_EQ(std::memcmp(copy, record.getExtraData(), 16), 0);
    EXPECT_EQ(codeOf([&] { record.addExtraField(1, nullptr, 0); }), 1109u);

    uint16_t id = 0;
    uint32_t size = 0, left = record.getExtraSize();
    unsigned char const* data = record.parseExtraField(record.getExtraData(), id, size, left);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(id, 0x0016);
    EXPECT_EQ(size, 1u);
    // A field whose size runs past the block is not handed out.
    unsigned char bad[] = {0x16, 0, 0xFF, 0, 0, 0, 1};
    left = sizeof bad;
    EXPECT_EQ(record.parseExtraField(bad, id, size, left), nullptr);

    EXPECT_EQ(record.write(out.get()), 24u);
    EXPECT_EQ(out->bytes().substr(0, 8), std::string("PK\x06\x08\x10\x00\x00\x00", 8));
    record.delExtraField(0x0016);
    EXPECT_EQ(record.getExtraSize(), 0u);

    // A read short of its size keeps what came; no block for a size never
    // reached is allocated.
    QzPtr<testsupport::ByteStream> in = testsupport::ByteStream::create("abcdef");
    EXPECT_EQ(record.read(in.get(), 0x7FFFFFFF), 6u);
    EXPECT_EQ(record.getExtraSize(), 6u);
    EXPECT_EQ(codeOf([&] { record.read(in.get(), 0); }), 104u);
}

}  // namespace

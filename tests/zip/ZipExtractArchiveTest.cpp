// The ZIP reader as an object: its interface answers, a sequential input,
// the state it needs before loading, its read-only signer list; and the
// reader that builds its directory from local headers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "archive/ArchiveContext.h"
#include "archive/extract/ReaderFactory.h"
#include "foundation/QzSession.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipLocalExtractArchive.h"

namespace {

using namespace ziptest;
using testsupport::codeOf;

class ZipExtractArchiveTest : public testing::Test {
  protected:
    void SetUp() override { session = testsupport::programSession(); }
    QzPtr<QzSession> session;
};

TEST_F(ZipExtractArchiveTest, AnswersItsInterfacesAndThoseOfItsRecords) {
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    // No signature state before initialize.
    EXPECT_EQ(reader->getInterface(QzIid::ZipEvidenceRecord), nullptr);
    EXPECT_EQ(codeOf([&] { reader->getAuthMethod(); }), 102u);
    EXPECT_EQ(codeOf([&] { reader->getSignatureCount(); }), 102u);

    Opened o = open(session.get(), build(threeEntries()).bytes);
    ASSERT_EQ(o.result, 0u);
    ZipExtractArchive* r = o.reader.get();
    EXPECT_EQ(r->getInterface(QzIid::ZipExtractArchiveClass), r);
    EXPECT_EQ(r->getInterface(QzIid::ZipExtractArchive), static_cast<QzZipExtractArchive*>(r));
    EXPECT_EQ(r->getInterface(QzIid::SignatureList), static_cast<QzSignatureList*>(r));
    auto* end = qzQuery<QzZipCentralEnd>(r);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->getItemCount(), 3u);
    EXPECT_NE(r->getInterface(QzIid::CentralDirMethod), nullptr);
    EXPECT_NE(r->getInterface(QzIid::ZipCentralExtraData), nullptr);
    EXPECT_EQ(r->getInterface(QzIid::ExtractArchive), static_cast<QzExtractArchive*>(r));
    // An unsigned archive's evidence-record list is empty.
    auto* evidence = qzQuery<QzZipEvidenceRecordList>(r);
    ASSERT_EQ(evidence, static_cast<QzZipEvidenceRecordList*>(r));
    EXPECT_EQ(evidence->getEvidenceRecordCount(), 0u);
    EXPECT_FALSE(evidence->getEvidenceRecord(0));
    // The reader's signer list cannot be changed.
    EXPECT_EQ(r->addSignature(nullptr, 0x8004, nullptr, 0), 3u);
    EXPECT_EQ(r->getSignatureCount(), 1u);
    EXPECT_EQ(codeOf([&] { r->extractStream(nullptr, nullptr, 4); }), 104u);
    EXPECT_EQ(codeOf([&] { r->initializeStream(nullptr); }), 104u);
}

TEST_F(ZipExtractArchiveTest, APipeIsReadInSequence) {
    Opened o = open(session.get(), build(threeEntries()).bytes, nullptr, false);
    ASSERT_EQ(o.result, 0u);
    EXPECT_TRUE(o.reader->getArchiveFlags() & QzArchiveFlag::Sequential);
    // Nothing was loaded: the entries come while the archive is walked.
    EXPECT_EQ(o.reader->itemCount(QzItemKind::All, true), 0u);
    // The input is read through a window that can step back a little.
    QzStat status;
    status.setUsageMask(0);
    EXPECT_TRUE(o.reader->getStat(nullptr) & Qz_STREAM_SEEK);
}

TEST_F(ZipExtractArchiveTest, CloseStreamIsIdempotent) {
    Opened o = open(session.get(), build(threeEntries()).bytes);
    ASSERT_EQ(o.result, 0u);
    o.reader->closeStream();
    EXPECT_TRUE(o.stream->wasClosed());
    o.reader->closeStream();
}

// The local-header reader over bytes: what loadDirectory answered, or the
// code it threw.
struct LocalOpened {
    QzPtr<ZipLocalExtractArchive> reader;
    bool loaded = false;
    uint32_t code = 0;
};

LocalOpened openLocal(QzSession* session, std::string const& bytes) {
    LocalOpened o;
    o.reader = ZipLocalExtractArchive::create(0);
    o.reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    QzPtr<testsupport::ByteStream> stream = testsupport::ByteStream::create(bytes);
    o.reader->initializeStream(stream.get());
    o.code = codeOf([&] { o.loaded = o.reader->loadDirectory(nullptr); });
    return o;
}

TEST_F(ZipExtractArchiveTest, LocalHeaderReaderListsWhatLiesBeforeACut) {
    Layout const z = build(threeEntries());
    // Cut inside the third entry's data: two whole entries and the third's
    // header remain; cut inside the third header: two, and the listing is
    // marked damaged.
    struct Case {
        size_t cut;
        unsigned int files;
        bool damaged;
    } const cases[] = {{z.local[2] + 40, 3, false},
                       {z.local[2] + 10, 2, true},
                       {z.local[1], 1, false},
                       {z.bytes.size(), 3, false}};
    for (Case const& c : cases) {
        LocalOpened o = openLocal(session.get(), z.bytes.substr(0, c.cut));
        EXPECT_EQ(o.code, 0u) << c.cut;
        EXPECT_TRUE(o.loaded) << c.cut;
        EXPECT_EQ((o.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged) != 0, c.damaged)
            << c.cut;
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), c.files) << c.cut;
        EXPECT_EQ(o.reader->getInterface(QzIid::ZipLocalExtractArchiveClass), o.reader.get());
        EXPECT_EQ(o.reader->getArchiveType(), Qz_ARCHIVE_ZIP);
    }
    // The central header that describes a local header replaces its entry.
    LocalOpened whole = openLocal(session.get(), z.bytes);
    auto* item = qzQuery<ZipArchiveItem>(whole.reader->findItem(L"a.txt", QzItemKind::Files));
    EXPECT_EQ(item->getStreamOffset(0x1000), z.central[0]);

    EXPECT_FALSE(openLocal(session.get(), "PK\x03").loaded);
    EXPECT_FALSE(openLocal(session.get(), std::string(100, 'x')).loaded);
    // Overlapping candidates: "PKPK\3\4" holds one local header.
    std::string const overlapping = "PK" + z.bytes.substr(0, z.local[1]);
    EXPECT_EQ(openLocal(session.get(), overlapping).reader->itemCount(QzItemKind::Files, true), 1u);
}

}  // namespace

namespace {

TEST_F(ZipExtractArchiveTest, TheFactoryMakesTheZipReadersAndPassesTheirFailuresOn) {
    Layout const z = build(threeEntries());
    QzPtr<testsupport::ByteStream> good = testsupport::ByteStream::create(z.bytes);
    QzPtr<ExtractArchive> reader =
        createExtractArchive(session.get(), nullptr, good.get(), Qz_ARCHIVE_ZIP, nullptr);
    ASSERT_NE(reader->getInterface(QzIid::ZipExtractArchiveClass), nullptr);
    EXPECT_EQ(reader->itemCount(QzItemKind::Files, true), 3u);

    QzPtr<testsupport::ByteStream> local = testsupport::ByteStream::create(z.bytes);
    QzPtr<ExtractArchive> scanned =
        createExtractArchive(session.get(), nullptr, local.get(), Qz_ARCHIVE_ZIP_LOCAL, nullptr);
    EXPECT_NE(scanned->getInterface(QzIid::ZipLocalExtractArchiveClass), nullptr);
    EXPECT_EQ(scanned->itemCount(QzItemKind::Files, true), 3u);

    // A directory that loads only in part is the caller's error.
    std::string damaged = z.bytes;
    damaged[z.central[1]] = 'X';
    QzPtr<testsupport::ByteStream> bad = testsupport::ByteStream::create(damaged);
    EXPECT_EQ(codeOf([&] {
                  createExtractArchive(session.get(), nullptr, bad.get(), Qz_ARCHIVE_ZIP, nullptr);
              }),
              1102u);
    QzPtr<testsupport::ByteStream> none = testsupport::ByteStream::create("no archive here");
    EXPECT_EQ(codeOf([&] {
                  createExtractArchive(session.get(), nullptr, none.get(), Qz_ARCHIVE_ZIP, nullptr);
              }),
              1009u);
}

}  // namespace

namespace {

// A stored strong-encryption entry (flags 0x41) whose stored size is
// 0xFFFFFFFA and whose decryption header claims a method record of 2.5 GB
// (no IV: it is made from the entry): 43 bytes in all, no directory. The
// fuzz target fuzz_zipextract holds the same bytes as a seed. (The test of
// it, and so these two, are left out under AddressSanitizer.)
[[maybe_unused]] std::string hugeStrongRecord() {
    std::string z;
    putLE(z, 0x04034b50, 4);
    putLE(z, 62, 2);
    putLE(z, 0x41, 2);
    putLE(z, 0, 2);
    putLE(z, 0, 4);
    putLE(z, 0, 4);
    putLE(z, 0xFFFFFFFA, 4);
    putLE(z, 5, 4);
    putLE(z, 1, 2);
    putLE(z, 0, 2);
    z += "a";
    putLE(z, 0, 2);
    putLE(z, 0xA0000000, 4);
    return z + std::string(6, '\0');
}

[[maybe_unused]] unsigned int keepEndValue(QzArchiveContext*, QzArchiveItem*, unsigned int phase,
                                           QzPtr<QzStream>&, unsigned int value, void* data) {
    if (phase == QzExtractPhase::End) *static_cast<uint32_t*>(data) = value;
    return 0;
}

// The record size is bounded by the entry and by what the file holds: in a
// process that cannot have 2.5 GB, both the entry of the local headers and
// the walk of a pipe end in the cut header's 507, never in 101 (the record
// allocated at the size it claims).
TEST_F(ZipExtractArchiveTest, AStrongRecordLongerThanTheFileIsACutHeader) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    std::string const bytes = hugeStrongRecord();
    ASSERT_EQ(bytes.size(), 43u);
    int const status = testsupport::inChild(testsupport::As::ThisUser, [&] {
        rlimit const limit{size_t{1} << 30, size_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        LocalOpened local = openLocal(session.get(), bytes);
        QzArchiveItem* const item = local.reader->findItem(L"a", QzItemKind::Files);
        if (!item) return 11;
        uint32_t const direct =
            codeOf([&] { local.reader->extractToStream(context.get(), item, nullptr, 0x100C); });
        if (direct != QzZipDecryptErr::ShortPrefix) return 20 + (direct == QzErr::OutOfMemory);
        Opened pipe = open(session.get(), bytes, nullptr, false);
        if (pipe.result != 0) return 12;
        uint32_t ended = 0;
        uint32_t const walked =
            codeOf([&] { pipe.reader->extractArchive(context.get(), &keepEndValue, &ended, 0xE); });
        // The walk ends with the code, or hands it to the entry's end.
        uint32_t const code = walked ? walked : ended;
        if (code != QzZipDecryptErr::ShortPrefix) return 30 + (code == QzErr::OutOfMemory);
        return 0;
    });
    EXPECT_EQ(status, 0);
#endif
}

}  // namespace

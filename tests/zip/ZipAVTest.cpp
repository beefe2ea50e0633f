// The legacy authenticity stamp as the ZIP reader meets it: found, kept and
// reported as present and not verifiable, never as verified and never as a
// failure of the archive; its running sum over the entries (time-zone free);
// which entries carry a data checksum, and that checksum checked on
// extraction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipCheckedCopy.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipAV.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipVerify.h"

namespace {

using namespace ziptest;
using testsupport::RecordingListener;

constexpr uint32_t kHeaderDosWords = 0x5a216000;  // date and time of every test header
constexpr uint16_t kMadeByDos20 = 20;

Entry marked(std::string name, std::string data, uint16_t internal, uint32_t crc,
             std::string extra = {}) {
    Entry e(std::move(name), std::move(data), std::move(extra), crc);
    e.madeBy = kMadeByDos20;
    e.internalAttributes = internal;
    return e;
}

std::string stampField(size_t length) {
    return extraBlock(ZipAV::kFieldId, std::string(length, '\x5a'));
}

class ZipAVTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
    }

    std::vector<uint64_t> results(Qz_PROGRESS phase) const { return listener->results(phase); }

    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
};

struct StampCase {
    char const* what;
    std::vector<Entry> entries;
    bool present;
    bool marked;
    uint32_t fields;
    bool wellFormed;
    uint32_t rawSize;  // field data plus the added NUL; 0 without a field
};

TEST_F(ZipAVTest, AStampIsFoundAndReportedPresentNeverVerifiedNeverAFailure) {
    StampCase const cases[] = {
        {"no stamp", threeEntries(), false, false, 0, false, 0},
        {"one field",
         {{"a.txt", "alpha", stampField(40)}, {"b.txt", "bravo"}},
         true,
         false,
         1,
         true,
         41},
        {"two fields, none marked",
         {{"a.txt", "alpha", stampField(40)}, {"b.txt", "bravo", stampField(20)}},
         true,
         false,
         2,
         false,
         21},
        {"marked entries, no field",
         {marked("a.txt", "alpha", ZipAV::kMarked, 1), {"b.txt", "bravo"}},
         true,
         true,
         0,
         false,
         0},
        {"empty field", {{"a.txt", "alpha", stampField(0)}}, true, false, 1, false, 1},
        {"field too short for a stamp",
         {{"a.txt", "alpha", stampField(12)}},
         true,
         false,
         1,
         false,
         13},
        {"marked and one field",
         {marked("a.txt", "alpha", ZipAV::kChecksummed, 1, stampField(64)), {"b.txt", "bravo"}},
         true,
         true,
         1,
         true,
         65},
    };
    for (StampCase const& c : cases) {
        SCOPED_TRACE(c.what);
        listener->notices.clear();
        Opened o = open(session.get(), build(c.entries).bytes, context.get());
        ASSERT_EQ(o.result, 0u);
        ZipAV const& stamp = o.reader->getQzAV();
        EXPECT_EQ(stamp.isPresent(), c.present);
        EXPECT_EQ(stamp.containsQzAV(), c.marked);
        EXPECT_EQ(stamp.getFieldCount(), c.fields);
        EXPECT_EQ(stamp.isWellFormed(), c.wellFormed);
        EXPECT_EQ((o.reader->getAuthMethod() & QzZipAuth::Stamp) != 0, c.present);

        QzBuffer raw;
        stamp.getRawData(raw);
        ASSERT_EQ(raw.getSize(), c.rawSize);
        if (c.rawSize != 0) {
            EXPECT_EQ(raw.getData()[c.rawSize - 1], 0u);
        }

        QzString first(L"x"), code(L"y"), second(L"z");
        EXPECT_FALSE(stamp.getInfo(first, code, second));
        EXPECT_TRUE(first.isEmpty() && code.isEmpty() && second.isEmpty());

        // The reader hands out the same: the raw field only while a stamp
        // was met (else the buffer is left as it was), never any texts.
        QzBuffer held;
        held.assign("keep", 4);
        EXPECT_EQ(o.reader->getQzAVExtraData(held), c.present);
        if (c.present) {
            ASSERT_EQ(held.getSize(), c.rawSize);
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(held.getData()), c.rawSize),
                      std::string(reinterpret_cast<char const*>(raw.getData()), c.rawSize));
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(held.getData()), held.getSize()),
                      "keep");
        }
        QzString a(L"x"), b(L"y"), d(L"z");
        auto* const face = qzQuery<QzZipExtractArchive>(o.reader.get());
        ASSERT_NE(face, nullptr);
        EXPECT_FALSE(face->getQzAVInfo(a, b, d));
        EXPECT_TRUE(a.isEmpty() && b.isEmpty() && d.isEmpty());

        // Only a stamp that was met is reported, always as not verified.
        std::vector<uint64_t> const expected =
            c.present ? std::vector<uint64_t>{QzZipVerifyErr::StampNotVerified}
                      : std::vector<uint64_t>{};
        EXPECT_EQ(results(Qz_PROGRESS_AV_CHECK), expected);
    }
}

TEST_F(ZipAVTest, RunningSumTakesTheHeaderDateWordsInAnyTimeZoneAndAnyOrder) {
    std::vector<Entry> entries = {
        {"plain", "p", {}, 0x11111111},
        marked("dated", "d", ZipAV::kMarked, 0x22222222, stampField(16)),
        marked("summed", "s", ZipAV::kChecksummed, 0x33333333),
    };
    entries[2].externalAttributes = 0x60012600;
    uint32_t const expected =
        0x11111111u + 0x81a40000u + 0x22222222u + kHeaderDosWords + 0x33333333u + 0x60012600u;
    for (char const* zone : {"UTC0", "JST-9", "EST5EDT"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        Opened o = open(session.get(), build(entries).bytes);
        ASSERT_EQ(o.result, 0u);
        EXPECT_EQ(o.reader->getQzAV().getRunningSum(), expected);
        // Recomputed from the tree, as for an archive just written.
        o.reader->calculateQzAV();
        EXPECT_EQ(o.reader->getQzAV().getRunningSum(), expected);
    }
    std::vector<Entry> reversed(entries.rbegin(), entries.rend());
    Opened o = open(session.get(), build(reversed).bytes);
    EXPECT_EQ(o.reader->getQzAV().getRunningSum(), expected);
    // Any change of what an entry contributes changes the sum, so the key.
    entries[1].crc ^= 0x100;
    Opened changed = open(session.get(), build(entries).bytes);
    EXPECT_NE(changed.reader->getQzAV().getRunningSum(), expected);
}

TEST_F(ZipAVTest, OnlyChecksummedEntriesOfAStampWithOneFieldNeedTheDataCheck) {
    struct Row {
        char const* what;
        uint16_t internal;
        uint16_t madeBy;
        uint64_t size;
        bool oneField;
        bool expected;
    } const rows[] = {
        {"version 2.0, 5 bytes", ZipAV::kChecksummed, 20, 5, true, false},
        {"version 2.0, empty", ZipAV::kChecksummed, 20, 0, true, true},
        {"version 2.0, 16 bytes", ZipAV::kChecksummed, 20, 16, true, true},
        {"version 1.0, 5 bytes", ZipAV::kChecksummed, 10, 5, true, true},
        {"marked without checksum", ZipAV::kMarked, 10, 5, true, false},
        {"made on Unix", ZipAV::kChecksummed, 0x031e, 5, true, false},
        {"two stamp fields", ZipAV::kChecksummed, 10, 5, false, false},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.what);
        ZipAV stamp;
        QzPtr<ZipArchiveItem> field = ZipArchiveItem::create();
        std::string const block = stampField(20);
        field->setExtraData(reinterpret_cast<unsigned char const*>(block.data()),
                            static_cast<uint32_t>(block.size()));
        stamp.processItem(field.get());
        if (!r.oneField) stamp.processItem(field.get());
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setInternalAttributes(r.internal);
        item->setVersionCreatedBy(r.madeBy);
        item->setSize(r.size);
        EXPECT_EQ(stamp.needAVHash(item.get()), r.expected);
    }
    ZipAV stamp;
    EXPECT_EQ(testsupport::codeOf([&] { stamp.processItem(nullptr); }), 104u);
    stamp.reset();
    EXPECT_FALSE(stamp.isPresent());
    EXPECT_FALSE(stamp.verify());
}

TEST_F(ZipAVTest, ExtractionChecksTheLegacyChecksumInTheExternalAttributes) {
    // "abc": sum 0x0126, XOR 0x60, carried in bits 8-31.
    for (uint32_t const attributes : {0x60012600u, 0x60012700u}) {
        SCOPED_TRACE(attributes);
        Entry e = marked("abc.txt", "abc", ZipAV::kChecksummed, 0x352441c2, stampField(32));
        e.madeBy = 10;
        e.externalAttributes = attributes;
        Opened o = open(session.get(), build({e}).bytes, context.get());
        ASSERT_EQ(o.result, 0u);
        auto* item = qzQuery<ZipArchiveItem>(o.reader->findItem(L"abc.txt", QzItemKind::All));
        ASSERT_NE(item, nullptr);
        listener->notices.clear();
        QzPtr<testsupport::ByteStream> data = testsupport::ByteStream::create(std::string("abc"));
        QzPtr<ExtractArchiveItemStream> in =
            ExtractArchiveItemStream::create(data.get(), item, 0xC, nullptr, nullptr, nullptr);
        QzPtr<testsupport::ByteStream> out = testsupport::ByteStream::create();
        EXPECT_EQ(testsupport::checkedCopy(*o.reader, context.get(), item, in.get(), out.get()),
                  3u);
        EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM), std::vector<uint64_t>{0});
        EXPECT_EQ(results(Qz_PROGRESS_AV_CHECK),
                  std::vector<uint64_t>{attributes == 0x60012600u ? 0u : 1002u});
    }
}

}  // namespace

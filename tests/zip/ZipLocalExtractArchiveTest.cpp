// The reader that builds its directory from local headers: its progress
// notices and renamed duplicates, damaged headers that end the listing,
// hostile sizes in a local header, the skip over stored data, and central
// headers that replace only the entry at their recorded offset, a folder's
// with what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/model/ArchiveFolderItem.h"
#include "foundation/QzSession.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipLocalExtractArchive.h"

namespace {

using namespace ziptest;
using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::RecordingListener;

// A stored local header with its data; sizes and extra field as given.
std::string localHeader(std::string const& name, std::string const& data, uint64_t compressed,
                        uint64_t size, std::string const& extra = {}) {
    std::string h;
    putLE(h, 0x04034b50, 4);
    putLE(h, 10, 2);
    putLE(h, 0, 2);
    putLE(h, 0, 2);
    putLE(h, 0x6000, 2);
    putLE(h, 0x5a21, 2);
    putLE(h, 0, 4);
    putLE(h, compressed, 4);
    putLE(h, size, 4);
    putLE(h, name.size(), 2);
    putLE(h, extra.size(), 2);
    return h + name + extra + data;
}

class ZipLocalExtractArchiveTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
    }

    // loadDirectory over bytes: its answer in loaded, a thrown code in code.
    struct Loaded {
        QzPtr<ZipLocalExtractArchive> reader;
        bool loaded = false;
        uint32_t code = 0;
    };
    Loaded load(std::string const& bytes, unsigned int flags = 0, bool withContext = true) {
        Loaded l;
        l.reader = ZipLocalExtractArchive::create(flags);
        l.reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        QzPtr<ByteStream> stream = ByteStream::create(bytes);
        l.reader->initializeStream(stream.get());
        l.code = codeOf(
            [&] { l.loaded = l.reader->loadDirectory(withContext ? context.get() : nullptr); });
        return l;
    }

    std::vector<testsupport::Notice> notices(Qz_PROGRESS phase) const {
        std::vector<testsupport::Notice> out;
        for (auto const& n : listener->notices)
            if (n.phase == phase) out.push_back(n);
        return out;
    }

    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
};

TEST_F(ZipLocalExtractArchiveTest, ReportsItsScanAndRenamedDuplicates) {
    std::string const bytes =
        localHeader("a.txt", "one", 3, 3) + "garbage" + localHeader("a.txt", "two", 3, 3);
    Loaded l = load(bytes);
    ASSERT_EQ(l.code, 0u);
    EXPECT_TRUE(l.loaded);
    EXPECT_EQ(l.reader->itemCount(QzItemKind::Files, true), 2u);

    auto const scan = notices(Qz_PROGRESS_DIR_LOAD);
    ASSERT_EQ(scan.size(), 6u);
    EXPECT_EQ(scan[0].kind, 'b');
    EXPECT_EQ(scan[1].kind, 'p');
    EXPECT_EQ(scan[1].value, 1u);
    EXPECT_EQ(scan[2].value, 2u);
    // The lost end records: a result of their own, for no entry.
    EXPECT_EQ(scan[4].kind, 'e');
    EXPECT_EQ(scan[4].value, 1103u);
    EXPECT_EQ(scan[5].kind, 'e');
    EXPECT_EQ(scan[5].value, 0u);
    // The second "a.txt" was renamed on insertion, reported with the name
    // as read.
    auto const renamed = notices(Qz_PROGRESS_INVALID_ITEM_NAME);
    ASSERT_EQ(renamed.size(), 2u);
    EXPECT_EQ(renamed[1].value, 1010u);
    EXPECT_EQ(renamed[1].text, L"a.txt");
    // Its local header is where the scan found it.
    QzPtr<QzIterator> items = l.reader->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    std::vector<uint64_t> offsets;
    while (QzArchiveItem* item = items->next())
        offsets.push_back(item->getStreamOffset(0));
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 38 + 7}));
}

TEST_F(ZipLocalExtractArchiveTest, ADamagedHeaderEndsTheListingAsDamageAtItsPlace) {
    std::string const good = localHeader("a.txt", "one", 3, 3);
    std::string nameless;
    putLE(nameless, 0x02014b50, 4);
    nameless += std::string(42, '\0');  // a central header without a name
    struct Case {
        char const* what;
        std::string bytes;
        uint32_t code;
    } const cases[] = {
        {"header cut in its fixed part", good + good.substr(0, 20), 1101},
        {"name and extra beyond the end",
         good + localHeader("b", "", 0, 0).substr(0, 26) + std::string("\xff\xff\xff\xff", 4) +
             "short",
         1101},
        {"central header without a name", good + nameless, 1102},
    };
    std::wstring const place = L"offset " + std::to_wstring(good.size());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        listener->notices.clear();
        Loaded l = load(c.bytes);
        EXPECT_EQ(l.code, 0u);
        EXPECT_TRUE(l.loaded);
        // The end notice carries the code and the damaged header's place,
        // and what was found before it stays.
        auto const scan = notices(Qz_PROGRESS_DIR_LOAD);
        ASSERT_FALSE(scan.empty());
        EXPECT_EQ(scan.back().kind, 'e');
        EXPECT_EQ(scan.back().value, c.code);
        EXPECT_EQ(scan.back().text, place);
        EXPECT_EQ(l.reader->itemCount(QzItemKind::Files, true), 1u);
        EXPECT_TRUE(l.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged);
        // Without a context the same, told by the flag alone.
        Loaded quiet = load(c.bytes, 0, false);
        EXPECT_EQ(quiet.code, 0u);
        EXPECT_TRUE(quiet.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged);
        // And through the factory the archive opens with its entry.
        QzPtr<ByteStream> stream = ByteStream::create(c.bytes);
        EXPECT_EQ(codeOf([&] {
                      createExtractArchive(session.get(), nullptr, stream.get(),
                                           Qz_ARCHIVE_ZIP_LOCAL, nullptr);
                  }),
                  0u);
    }
    // A first header cut: nothing found, false, as the factory's 1009.
    EXPECT_FALSE(load(good.substr(0, 20)).loaded);
    QzPtr<ByteStream> cut = ByteStream::create(good.substr(0, 20));
    EXPECT_EQ(codeOf([&] {
                  createExtractArchive(session.get(), nullptr, cut.get(), Qz_ARCHIVE_ZIP_LOCAL,
                                       nullptr);
              }),
              1009u);
    // Nothing found at all: false, as the factory's 1009.
    EXPECT_FALSE(load("PK\x05\x06 no entries").loaded);
    QzPtr<ByteStream> none = ByteStream::create(std::string(64, 'x'));
    EXPECT_EQ(codeOf([&] {
                  createExtractArchive(session.get(), nullptr, none.get(), Qz_ARCHIVE_ZIP_LOCAL,
                                       nullptr);
              }),
              1009u);
}

TEST_F(ZipLocalExtractArchiveTest, TheSkipFlagStepsOverStoredDataOnly) {
    // A stored entry whose data is itself an archive: scanned through, its
    // inner entry is listed too; skipped, only the outer one.
    Layout const inner = build({{"x.txt", "inner data"}});
    std::string const outer =
        localHeader("inner.zip", inner.bytes, inner.bytes.size(), inner.bytes.size()) +
        localHeader("after.txt", "tail", 4, 4);
    EXPECT_EQ(load(outer, 0).reader->itemCount(QzItemKind::Files, true), 3u);
    Loaded skipped = load(outer, 1);
    EXPECT_EQ(skipped.code, 0u);
    EXPECT_EQ(skipped.reader->itemCount(QzItemKind::Files, true), 2u);
    EXPECT_NE(skipped.reader->findItem(L"after.txt", QzItemKind::Files), nullptr);

    // Hostile sizes are kept as read and never trusted for more than a
    // bounded skip: 32-bit saturated, and a ZIP64 block of 2^63.
    std::string zip64;
    putLE(zip64, 0x0001, 2);
    putLE(zip64, 16, 2);
    putLE(zip64, uint64_t{1} << 63, 8);
    putLE(zip64, uint64_t{1} << 63, 8);
    for (std::string const& hostile :
         {localHeader("big", "little", 0xFFFFFFFE, 6),
          localHeader("huge", "little", 0xFFFFFFFF, 0xFFFFFFFF, zip64)}) {
        Loaded l = load(hostile + localHeader("later", "x", 1, 1), 1);
        EXPECT_EQ(l.code, 0u);
        EXPECT_TRUE(l.loaded);
        // The skip ran to the end of the archive and took the next header
        // with it: one entry, still listed with its stated size.
        ASSERT_EQ(l.reader->itemCount(QzItemKind::Files, true), 1u);
        EXPECT_GE(l.reader->getItem(0, QzItemKind::Files)->getCompressSize(), 0xFFFFFFFEu);
    }
}

TEST_F(ZipLocalExtractArchiveTest, CentralHeadersReplaceOnlyTheEntryAtTheirRecordedOffset) {
    Layout const z = build(threeEntries());
    // Data in front: the central headers' offsets no longer meet the local
    // headers, so the local-header entries stay.
    Loaded shifted = load("junk" + z.bytes);
    ASSERT_EQ(shifted.code, 0u);
    auto* a = qzQuery<ZipArchiveItem>(shifted.reader->findItem(L"a.txt", QzItemKind::Files));
    EXPECT_EQ(a->getStreamOffset(0), 4u);
    EXPECT_EQ(a->getStreamOffset(0x1000), 0u);
    EXPECT_EQ(shifted.reader->itemCount(QzItemKind::Files, true), 3u);
    // In place they do, without renaming.
    Loaded exact = load(z.bytes);
    auto* b = qzQuery<ZipArchiveItem>(exact.reader->findItem(L"dir/b.txt", QzItemKind::Files));
    EXPECT_EQ(b->getStreamOffset(0x1000), z.central[1]);
    EXPECT_EQ(exact.reader->itemCount(QzItemKind::Files, true), 3u);
    EXPECT_TRUE(notices(Qz_PROGRESS_INVALID_ITEM_NAME).empty());
}

TEST_F(ZipLocalExtractArchiveTest, AFolderEntrysCentralHeaderReplacesItAndKeepsWhatItHolds) {
    Entry folder("d/", "", {}, 0);
    folder.externalAttributes = 0x41ED0010;  // drwxr-xr-x, and the MS-DOS folder bit
    Layout const z = build({folder, Entry("d/x.txt", "inside")});
    Loaded l = load(z.bytes);
    ASSERT_EQ(l.code, 0u);
    auto* const node = qzQuery<ArchiveFolderItem>(l.reader->findItem(L"d", QzItemKind::Folders));
    ASSERT_NE(node, nullptr);
    auto* const entry = qzQuery<ZipArchiveItem>(node->getRealItem());
    ASSERT_NE(entry, nullptr);
    // The central header's entry, with the mode only it holds.
    EXPECT_EQ(entry->getStreamOffset(0x1000), z.central[0]);
    EXPECT_EQ(entry->getRawAttributes(), 0x41ED0010u);
    EXPECT_NE(l.reader->findItem(L"d/x.txt", QzItemKind::Files), nullptr);
    EXPECT_EQ(l.reader->itemCount(QzItemKind::All, true), 2u);
}

TEST_F(ZipLocalExtractArchiveTest, AbortsAndRefusals) {
    struct Aborting final : QzImplements<QzProgressListener> {
        void* getInterface(unsigned int id) override {
            return id == QzIid::ProgressListener ? static_cast<QzProgressListener*>(this) : nullptr;
        }
        unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS,
                                     wchar_t const*, unsigned long long) override {
            return 0;
        }
        unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                unsigned long long, unsigned long long) override {
            return 4;
        }
        unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS,
                                   wchar_t const*, unsigned int) override {
            return 0;
        }
    };
    QzPtr<Aborting> aborting(new Aborting);
    context->removeProgressListeners();
    context->addProgressListener(aborting.get());
    EXPECT_EQ(load(localHeader("a", "1", 1, 1)).code, 4u);

    QzPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(0);
    EXPECT_EQ(codeOf([&] { reader->loadLocal(nullptr, nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { reader->loadCentral(nullptr, nullptr); }), 104u);
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(codeOf([&] { reader->loadDirectory(nullptr); }), 102u);
}

}  // namespace

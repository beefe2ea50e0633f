// The repair of damaged archives over streams: what it recovers from
// damaged layouts made byte by byte (a lost directory, an entry stored
// twice, data descriptors with and without signature, a header inside
// stored data, a cut tail, a wrong CRC, a cut header), each recovered entry
// read back with its checks, and each lost one reported by name; its
// results and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolderItem.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzIterator.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/QzZipFix.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

using namespace ziptest;
using entrydata::crc32Of;
using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::RecordingListener;

// A stored local header and its data; with bit 3 the header's CRC and
// sizes are zero and a descriptor (with or without its signature) follows.
std::string stored(std::string const& name, std::string const& data, bool descriptor = false,
                   bool signature = true) {
    std::string h;
    putLE(h, 0x04034b50, 4);
    putLE(h, 10, 2);
    putLE(h, descriptor ? 0x0008 : 0, 2);
    putLE(h, 0, 2);
    putLE(h, 0x6000, 2);
    putLE(h, 0x5a21, 2);
    uint32_t const crc = crc32Of(data);
    putLE(h, descriptor ? 0 : crc, 4);
    putLE(h, descriptor ? 0 : data.size(), 4);
    putLE(h, descriptor ? 0 : data.size(), 4);
    putLE(h, name.size(), 2);
    putLE(h, 0, 2);
    h += name + data;
    if (descriptor) {
        if (signature) putLE(h, 0x08074b50, 4);
        putLE(h, crc, 4);
        putLE(h, data.size(), 4);
        putLE(h, data.size(), 4);
    }
    return h;
}

// A whole archive of the entries, by the test layout (CRCs made right).
std::string archiveOf(std::vector<std::pair<std::string, std::string>> const& entries) {
    std::vector<Entry> list;
    for (auto const& [name, data] : entries)
        list.emplace_back(name, data, std::string(), crc32Of(data));
    return build(list).bytes;
}

struct Lost {
    std::wstring name;
    uint64_t code;
    bool operator==(Lost const&) const = default;
};

struct FixCase {
    char const* title;
    std::string input;
    std::vector<std::pair<std::string, std::string>> recovered = {};  // in this order
    std::vector<Lost> lost = {};
    uint32_t result = QzZipFixResult::Repaired;
    // Entries kept as they are stored though their data fail the check:
    // reported with the check's code, and failing it when read back.
    std::vector<Lost> damaged = {};
    unsigned int signatures = 0;  // what the input was found signed with
};

std::string const kInner = stored("inner.txt", "hidden");

std::vector<FixCase> cases() {
    std::string const whole = archiveOf({{"a.txt", "alpha"}, {"dir/b.txt", "bravo!"}});
    std::string const noDirectory = whole.substr(0, whole.find("PK\x01\x02"));
    std::string const two = stored("a.txt", "first") + stored("b.txt", "second");
    std::string wrongCrc = stored("bad.txt", "damaged data") + stored("good.txt", "fine");
    wrongCrc[30 + 7 + 3] ^= 0x20;
    // Encrypted (flag bit 0) with no byte of data: not even a header.
    std::string noHeader = stored("e.txt", "");
    noHeader[6] |= 0x01;
    // A name that ends a folder's path before a NUL, with data behind it:
    // the tree takes it for a folder.
    std::string const folder = stored(std::string("dir/\0\0", 6), "abcdef");
    // A descriptor whose CRC and compressed size fit the data but whose
    // uncompressed size is 0: the repaired headers would say 0.
    std::string sizeZero = stored("s.txt", "streamed text\n", true);
    sizeZero.replace(sizeZero.size() - 4, 4, 4, '\0');
    // One wrong field in a central header whose local header is whole.
    std::vector<Entry> const pair = {{"a.txt", "alpha", {}, crc32Of("alpha")},
                                     {"b.txt", "bravo", {}, crc32Of("bravo")}};
    Layout const layout = build(pair);
    std::string wrongCentralCrc = layout.bytes;
    wrongCentralCrc[layout.central[0] + 16] ^= 0x01;
    std::string wrongCentralSize = layout.bytes;
    wrongCentralSize[layout.central[1] + 20] ^= 0x02;
    // A file's name with a NUL inside: a copy could not be read back.
    std::string const nulName = stored(std::string("a\0b.txt", 7), "data");
    // The field a central header carries for the directory's signature.
    std::string const signedDirectory =
        build({Entry("a.txt", "alpha", extraBlock(0x0016, "sig"), crc32Of("alpha"))}).bytes;
    return {
        {.title = "NoCentralDirectory",
         .input = noDirectory,
         .recovered = {{"a.txt", "alpha"}, {"dir/b.txt", "bravo!"}}},
        {.title = "JunkAroundAndBetween",
         .input = "junk PK" + stored("a.txt", "alpha") + "PK\x03 more junk" +
                  stored("b.txt", "bravo") + "tail",
         .recovered = {{"a.txt", "alpha"}, {"b.txt", "bravo"}}},
        {.title = "AnEntryStoredTwiceKeepsBoth",
         .input = stored("a.txt", "old") + stored("a.txt", "new"),
         .recovered = {{"a.txt", "old"}, {"a(1).txt", "new"}}},
        {.title = "DataDescriptorsWithAndWithoutSignature",
         .input = stored("s.txt", "signed descriptor", true, true) +
                  stored("u.txt", "bare descriptor", true, false) +
                  stored("last.txt", "at the very end", true, false),
         .recovered = {{"s.txt", "signed descriptor"},
                       {"u.txt", "bare descriptor"},
                       {"last.txt", "at the very end"}}},
        {.title = "AHeaderInsideStoredDataIsData",
         .input = stored("outer.zip", kInner) + stored("next.txt", "next"),
         .recovered = {{"outer.zip", kInner}, {"next.txt", "next"}}},
        {.title = "ACutTailIsReportedByName",
         .input = two.substr(0, two.size() - 3),
         .recovered = {{"a.txt", "first"}},
         .lost = {{L"b.txt", 1112}}},
        {.title = "AWrongCrcIsKeptAndReportedByName",
         .input = wrongCrc,
         .recovered = {{"good.txt", "fine"}},
         .damaged = {{L"bad.txt", 1002}}},
        {.title = "ACentralHeaderWithAWrongCrcGivesWayToItsLocalHeader",
         .input = wrongCentralCrc,
         .recovered = {{"a.txt", "alpha"}, {"b.txt", "bravo"}}},
        {.title = "ACentralHeaderWithAWrongSizeGivesWayToItsLocalHeader",
         .input = wrongCentralSize,
         .recovered = {{"a.txt", "alpha"}, {"b.txt", "bravo"}}},
        {.title = "ADescriptorThatIsNotThereIsReported",
         .input = stored("a.txt", "first") + stored("dd.txt", "no end", true).substr(0, 30 + 6 + 3),
         .recovered = {{"a.txt", "first"}},
         .lost = {{L"dd.txt", 1118}}},
        {.title = "ADescriptorSizeTheDataDoNotHaveIsKeptAndReported",
         .input = sizeZero + stored("next.txt", "next"),
         .recovered = {{"next.txt", "next"}},
         .damaged = {{L"s.txt", 1002}}},
        {.title = "AFileNamedWithANulIsReported",
         .input = nulName + stored("next.txt", "next"),
         .recovered = {{"next.txt", "next"}},
         .lost = {{L"a", 1010}}},
        {.title = "ACutHeaderIsReportedByItsPlace",
         .input = stored("a.txt", "first") + stored("cut-name.txt", "").substr(0, 33),
         .recovered = {{"a.txt", "first"}},
         .lost = {{L"(no name, local header at offset 40)", 1101}}},
        {.title = "AnEncryptedEntryWithoutRoomForItsHeader",
         .input = noHeader + stored("a.txt", "first"),
         .recovered = {{"a.txt", "first"}},
         .lost = {{L"e.txt", 502}}},
        {.title = "AFolderClaimingDataIsCopiedAsAFolderAlone",
         .input = folder + stored("next.txt", "next"),
         .recovered = {{"next.txt", "next"}}},
        {.title = "NothingToRecoverIsStillNamed",
         .input = "PK\x03\x04 short",
         .lost = {{L"(no name, local header at offset 0)", 1101}},
         .result = 5},
        {.title = "EmptyInput", .input = "", .result = 5},
        {.title = "ADirectorySignatureIsTold",
         .input = signedDirectory,
         .recovered = {{"a.txt", "alpha"}},
         .signatures = QzZipAuth::SignedDirectory},
    };
}

class ZipFixTest : public testing::TestWithParam<FixCase> {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        fix = qzCreateZipFix(session.get());
    }

    QzPtr<QzStream> outputFile() {
        return FileStream::create(testsupport::widen(folder.path("out.zip")).c_str(),
                                  Qz_FILE_READ_WRITE, 1, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr,
                                  0);
    }

    std::vector<Lost> notices(Qz_PROGRESS phase) const {
        std::vector<Lost> found;
        for (auto const& n : listener->notices)
            if (n.kind == 'e' && n.phase == phase && n.value != 0)
                found.push_back({n.text, n.value});
        return found;
    }

    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<QzZipFix> fix;
    testsupport::TempFolder folder;
};

TEST_P(ZipFixTest, RecoversWhatHoldsAndNamesWhatDoesNot) {
    FixCase const& c = GetParam();
    QzPtr<ByteStream> in = ByteStream::create(c.input);
    // The writer reserves room for its records: a file as output.
    QzPtr<QzStream> out = outputFile();
    uint32_t result = 0;
    ASSERT_EQ(codeOf([&] { result = fix->fixArchive(context.get(), in.get(), out.get()); }), 0u);
    out->close();
    std::string const repaired = testsupport::readFile(folder.path("out.zip"));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(notices(Qz_PROGRESS_ADD_ITEM), c.lost);
    EXPECT_EQ(notices(Qz_PROGRESS_CHECKSUM), c.damaged);
    EXPECT_EQ(fix->inputSignatures(), c.signatures);
    if (c.result != QzZipFixResult::Repaired) return;

    // The output is a whole archive: read through its own central directory,
    // each entry checked against its CRC-32 and size.
    Opened back = open(session.get(), repaired);
    ASSERT_EQ(back.result, 0u);
    std::vector<std::pair<std::wstring, std::string>> got;
    QzPtr<QzIterator> all =
        back.reader->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    std::vector<std::wstring> failing;
    while (QzArchiveItem* item = all->next()) {
        QzString full;
        item->getFullName(full, nullptr, true);
        QzPtr<ByteStream> data = ByteStream::create();
        uint32_t const code = codeOf([&] {
            back.reader->extractToStream(nullptr, item, data.get(), QzExtractFlag::Verify);
        });
        if (code == 0)
            got.emplace_back(full.c_str(), data->bytes());
        else
            failing.push_back(full.c_str());
    }
    std::vector<std::wstring> kept;
    for (Lost const& d : c.damaged)
        kept.push_back(d.name);
    EXPECT_EQ(failing, kept);
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::wstring, std::string>> want;
    for (auto const& [name, data] : c.recovered)
        want.emplace_back(wide(name), data);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // The entries' data lie in the order of their local headers.
    size_t at = 0;
    for (auto const& [name, data] : c.recovered) {
        size_t const found = repaired.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
}

std::string caseName(testing::TestParamInfo<FixCase> const& info) {
    return info.param.title;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZipFixTest, testing::ValuesIn(cases()), caseName);

// A listener that stops the run at the first entry reported lost.
class StopAtLoss final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int result) override {
        return phase == Qz_PROGRESS_ADD_ITEM && !item && result ? QzErr::Aborted : 0;
    }
};

TEST(ZipFixErrors, ArgumentsStreamsAndAnAbort) {
    QzSessionPtr session = testsupport::programSession();
    EXPECT_EQ(codeOf([] { qzCreateZipFix(nullptr); }), 104u);
    QzPtr<QzZipFix> fix = qzCreateZipFix(session.get());
    EXPECT_EQ(fix->getInterface(QzIid::ZipFix), static_cast<QzZipFix*>(fix.get()));
    EXPECT_EQ(fix->getInterface(QzIid::ZipFixClass), static_cast<QzZipFix*>(fix.get()));
    EXPECT_EQ(fix->getInterface(QzIid::ZipLocalExtractArchiveClass), nullptr);

    std::string const input = stored("a.txt", "alpha");
    QzPtr<ByteStream> in = ByteStream::create(input);
    testsupport::TempFolder folder;
    auto file = [&](char const* name) {
        return FileStream::create(testsupport::widen(folder.path(name)).c_str(), Qz_FILE_READ_WRITE,
                                  1, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    };
    QzPtr<QzStream> out = file("out.zip");
    EXPECT_EQ(codeOf([&] { fix->fixArchive(nullptr, nullptr, out.get()); }), 104u);
    EXPECT_EQ(codeOf([&] { fix->fixArchive(nullptr, in.get(), nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { fix->fixArchiveFile(nullptr, nullptr, L"x"); }), 104u);
    // Repair reads back to check and copy entries: an input that cannot seek
    // is refused before anything is written.
    QzPtr<ByteStream> pipe = ByteStream::create(input, false);
    EXPECT_EQ(codeOf([&] { fix->fixArchive(nullptr, pipe.get(), out.get()); }), 206u);
    EXPECT_EQ(out->tell(), 0u);
    // Without a context nothing is reported, and the repair still runs.
    EXPECT_EQ(fix->fixArchive(nullptr, in.get(), out.get()), 0u);

    // A listener's abort at a lost entry stops the repair.
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<StopAtLoss> stop(new StopAtLoss());
    context->addProgressListener(stop.get());
    QzPtr<ByteStream> damaged = ByteStream::create(input + input.substr(0, 38));
    QzPtr<QzStream> discarded = file("discarded.zip");
    EXPECT_EQ(codeOf([&] { fix->fixArchive(context.get(), damaged.get(), discarded.get()); }), 4u);
}

}  // namespace

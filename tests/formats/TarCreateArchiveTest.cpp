// The tar writer's three roads for an entry's data: header first with a
// size corrected in place on an output that can be repositioned, header
// first with a short entry padded to its declared size on a forward-only
// one, and header after the data when the size is not known in advance.
#include "formats/TarCreateArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/TarArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "tests/support/ByteStream.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::RecordingListener;

struct Read {
    std::string name;
    std::string data;
};

// The entries of a tar archive in order, with their data.
std::vector<Read> readAll(std::string const& bytes) {
    std::vector<Read> out;
    // Reads through the item class itself, so each size and name is the one that the written
    // headers give, pax records included.
    QzPtr<ByteStream> in = ByteStream::create(bytes);
    for (;;) {
        QzPtr<TarArchiveItem> item = TarArchiveItem::create();
        // False means the end of the archive; damage would come as an exception and fail the test.
        if (!item->readHeader(in.get())) break;
        std::string data(item->getSize(), '\0');
        if (!data.empty()) in->read(data.data(), static_cast<uint32_t>(data.size()));
        // Steps over the padding to the next header: 700 bytes take two blocks, so 1024 - 700 =
        // 324 are skipped, and a size that fills its blocks skips 0. A wrong size in a header
        // would make the next readHeader start in the wrong place.
        in->seek(static_cast<int64_t>((item->getSize() + 511) / 512 * 512 - item->getSize()),
                 Qz_SEEK_CURRENT, 0);
        std::string name;
        for (wchar_t const* c = item->getName(); c && *c; ++c)
            name.push_back(static_cast<char>(*c));
        out.push_back({name, data});
    }
    return out;
}

class TarCreateArchiveTest : public testing::Test {
  protected:
    // Names are converted through the locale, so it must be set before the first archive is
    // written.
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        // The listener has to be on the context before writing starts, since the tests look for
        // notices given during it.
        context->addProgressListener(listener.get());
    }

    // Writes "first" (announced as announced bytes, given data) and then
    // "second" ("2nd") through addItemBegin on out.
    void writeTwo(ByteStream* out, uint64_t announced, std::string const& data) {
        QzPtr<TarCreateArchive> writer = TarCreateArchive::create(Qz_ARCHIVE_TAR_PAX);
        writer->initialize(session.get(), context.get(), out, nullptr, 0);
        QzStat status(L"first", QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        status.setSize(announced);
        status.setAttributes(0100644u << 16);
        QzPtr<QzStream> stream;
        ASSERT_TRUE(writer->addItemBegin(context.get(), status, nullptr, stream, nullptr));
        ASSERT_TRUE(stream);
        // The data may be longer or shorter than what was announced; that difference is what the
        // tests are about.
        stream->write(data.data(), static_cast<uint32_t>(data.size()));
        // The test lets go of the entry's stream before addItemEnd closes the entry, so that
        // nothing can be written to it afterwards.
        stream = QzPtr<QzStream>();
        writer->addItemEnd(context.get(), true);
        QzStat second(L"second", QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        second.setSize(3);
        second.setAttributes(0100644u << 16);
        QzPtr<ByteStream> source = ByteStream::create("2nd");
        // This entry takes the other call, addItem, which draws the data from a source stream. It
        // reads back whole only if the first entry ended on a block boundary.
        ASSERT_TRUE(writer->addItem(context.get(), second, nullptr, source.get(), nullptr));
        writer->save(context.get());
    }

    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
};

TEST_F(TarCreateArchiveTest, SizeCorrectedInPlaceOnAnOutputThatSeeks) {
    QzPtr<ByteStream> out = ByteStream::create();
    std::string const data(700, 'x');
    // 5 bytes are announced and 700 written. Without the correction a reader would take 5 bytes
    // and look for the next header inside the data.
    writeTwo(out.get(), 5, data);
    std::vector<Read> const entries = readAll(out->bytes());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[0].data, data);
    EXPECT_EQ(entries[1].data, "2nd");
    EXPECT_EQ(out->bytes().size() % 512, 0u);
}

TEST_F(TarCreateArchiveTest, ShortEntryOnAForwardOnlyOutputIsPaddedAndTold) {
    // The false makes the output forward-only, so a header once written cannot be changed.
    QzPtr<ByteStream> out = ByteStream::create({}, false);
    writeTwo(out.get(), 10, "abcd");
    std::vector<Read> const entries = readAll(out->bytes());
    ASSERT_EQ(entries.size(), 2u);
    // The header already says 10, so the 4 bytes are filled up with 6 NULs; the listener is told
    // of it by an error notice with the code 1207.
    EXPECT_EQ(entries[0].data, std::string("abcd") + std::string(6, '\0'));
    EXPECT_EQ(entries[1].name, "second");
    EXPECT_EQ(entries[1].data, "2nd");
    bool told = false;
    for (auto const& n : listener->notices)
        told = told || (n.kind == 'e' && n.phase == Qz_PROGRESS_ADD_ITEM && n.value == 1207);
    EXPECT_TRUE(told);
}

TEST_F(TarCreateArchiveTest, UnknownSizeOnAForwardOnlyOutputWritesTheHeaderAfterTheData) {
    QzPtr<ByteStream> out = ByteStream::create({}, false);
    std::string const data(600, 'y');
    // An announced size of 0 counts as not known. The 600 bytes must come back whole, though the
    // output cannot go back to a header.
    writeTwo(out.get(), 0, data);
    std::vector<Read> const entries = readAll(out->bytes());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, data);
    EXPECT_EQ(entries[1].data, "2nd");
}

}  // namespace

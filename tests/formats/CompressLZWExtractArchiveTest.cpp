// The Unix compress file reader: its one item is named after the file and
// made from the file's status alone; its size is known once its data have
// been decoded; data that are no compress data fail only when decoded.
#include "formats/CompressLZWExtractArchive.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/CompressLZWArchiveItem.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileName.h"
#include "tests/formats/OldFormatsTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using oldfmt::OpenedReader;
using testsupport::ByteStream;

// Puts a small compressed sample, plain bytes or nothing into a stream, opens the reader on it and
// compares what the item says before and after extraction. Named inputs go through real files in a
// temporary folder, because the item's name comes from the stream's status; ByteStream serves
// where no name or a forward-only input is wanted. The fixture's folder is made anew for each
// test, while the locale is set once before them.
std::string const kText = "compressed once, compressed twice, compressed again and again\n";

// kText as ncompress writes it (16 bits, block mode).
unsigned char const kTextZ[] = {0x1f, 0x9d, 0x90, 0x63, 0xde, 0xb4, 0x81, 0x23, 0xa7, 0xcc, 0x9c,
                                0x39, 0x65, 0xc8, 0x80, 0x78, 0xe3, 0x66, 0x4c, 0x19, 0x16, 0x20,
                                0x02, 0x0e, 0x2c, 0x78, 0x30, 0x21, 0x08, 0x3a, 0x77, 0xd2, 0x38,
                                0x84, 0x28, 0x91, 0xa0, 0x41, 0x84, 0x0a, 0xc3, 0x9c, 0x09, 0x93,
                                0xc6, 0x0d, 0x88, 0x30, 0x6e, 0x42, 0x8e, 0x2c, 0xa9, 0x00};

// The length comes from sizeof since the sample ends in a zero byte, which a constructor taking a
// C string would drop.
std::string zOf() {
    return std::string(reinterpret_cast<char const*>(kTextZ), sizeof kTextZ);
}

QzPtr<ExtractArchive> newReader() {
    return QzPtr<ExtractArchive>(CompressLZWExtractArchive::create().get());
}

class CompressLZWExtractArchiveTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }

    QzPtr<QzStream> fileNamed(std::string const& name, std::string const& bytes) {
        testsupport::writeFile(folder.path(name), bytes);
        std::wstring const path = testsupport::widen(folder.path(name));
        return FileStream::create(path.c_str(), Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, nullptr,
                                  nullptr, 0);
    }

    testsupport::TempFolder folder;
};

// Just one final .Z, in either case, is taken off, so x.Z.Z keeps x.Z. Any other ending, .taz and
// .tgz included, stays and gets .out behind it; a. thus becomes a..out. For .Z alone nothing is
// left.
TEST_F(CompressLZWExtractArchiveTest, TheItemIsNamedAfterTheFile) {
    struct Case {
        char const* file;
        wchar_t const* item;
    } const cases[] = {
        {"archive.tar.Z", L"archive.tar"},
        {"REPORT.z", L"REPORT"},
        {"x.Z.Z", L"x.Z"},
        {"archive.taz", L"archive.taz.out"},
        {"archive.tgz", L"archive.tgz.out"},
        {"notes.txt", L"notes.txt.out"},
        {"README", L"README.out"},
        {"a.", L"a..out"},
        {".Z", L""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        QzPtr<CompressLZWArchiveItem> const item = CompressLZWArchiveItem::create();
        setLZWItemData(fileNamed(c.file, "z").get(), item.get());
        EXPECT_EQ(std::wstring(item->getName() ? item->getName() : L""), c.item);
    }
    QzPtr<CompressLZWArchiveItem> const unnamed = CompressLZWArchiveItem::create();
    setLZWItemData(ByteStream::create("z").get(), unnamed.get());
    EXPECT_EQ(std::wstring(unnamed->getName()), L"data");
}

TEST_F(CompressLZWExtractArchiveTest, SizeIsKnownOnlyAfterTheDataWereDecoded) {
    std::string const z = zOf();
    OpenedReader open(newReader(), fileNamed("notes.txt.Z", z));
    ASSERT_EQ(open.load(), 0u);
    QzArchiveItem* const item = open.find(L"notes.txt");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getUsageMask(), 0x1E004Bu);
    EXPECT_EQ(item->getCompressSize(), z.size());
    EXPECT_EQ(item->getCompressMethodID(), Qz_COMPRESS_UNIX_COMPRESS);
    OpenedReader::Extracted const out = open.extract(item);
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.bytes, kText);
    EXPECT_EQ(item->getSize(), kText.size());
    // The mask has gained one bit, 0x20 (0x1E004B to 0x1E006B), which marks the size as valid once
    // extraction has run.
    EXPECT_EQ(item->getUsageMask(), 0x1E006Bu);

    // Flags 1: the file's own bytes; no item: the stream itself, or 104.
    OpenedReader::Extracted const raw = open.extract(item, 1);
    // The decode above has already read the file, so getting all of z here also shows that the raw
    // copy begins at the start again.
    EXPECT_EQ(raw.bytes, z);
    EXPECT_TRUE(open.reader->extractStream(nullptr, nullptr, 1));
    EXPECT_EQ(open.extract(nullptr, 0).code, QzErr::InvalidArgument);
}

TEST_F(CompressLZWExtractArchiveTest, OtherDataListAndFailWhenDecoded) {
    for (std::string const& bytes : {std::string("plain text, no magic"), std::string()}) {
        OpenedReader open(newReader(), fileNamed("odd.Z", bytes));
        ASSERT_EQ(open.load(), 0u);
        QzArchiveItem* const item = open.find(L"odd");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getCompressSize(), bytes.size());
        // An empty file, with packed size 0, gives the same 404 as text without the magic; it
        // isn't taken for an empty item.
        EXPECT_EQ(open.extract(item).code, 404u);
    }
}

TEST_F(CompressLZWExtractArchiveTest, SequentialInputIsReadToItsEndAlsoWhenSkipped) {
    std::string const z = zOf();
    for (bool const take : {true, false}) {
        SCOPED_TRACE(take);
        // The second argument makes the stream forward-only, which leads to the Sequential flag
        // checked below; pipe is kept so that its position can be read after the extraction.
        QzPtr<ByteStream> const pipe = ByteStream::create(z, false);
        OpenedReader open(newReader(), QzPtr<QzStream>(pipe.get()));
        ASSERT_TRUE(open.reader->getArchiveFlags() & QzArchiveFlag::Sequential);
        QzPtr<ByteStream> const target = ByteStream::create();
        struct Data {
            bool take;
            ByteStream* target;
        } data{take, target.get()};
        auto callback = [](QzArchiveContext*, QzArchiveItem*, unsigned int step,
                           QzPtr<QzStream>& out, unsigned int, void* p) -> unsigned int {
            auto* const d = static_cast<Data*>(p);
            // Step 0 asks whether to take the item: 0 takes it, 1 skips it. Step 1 asks for the
            // output stream, so target stays empty for a skipped item.
            if (step == 0) return d->take ? 0 : 1;
            if (step == 1) out = QzPtr<QzStream>(d->target);
            return 0;
        };
        open.reader->extractArchive(open.context.get(), callback, &data, 0);
        // Both ways the position must be z.size(): a forward-only source can't be sought past the
        // item, so a skip has to read it through.
        EXPECT_EQ(pipe->tell(), z.size());
        EXPECT_EQ(target->bytes(), take ? kText : std::string());
    }
}

}  // namespace

// The rows that the higher layers register at start-up, seen from a program
// of its own that names nothing above the archive layer but the start-up
// call of its main (qzRegisterFormats): without it a ZIP archive would not
// open and a tar header would not be detected.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/update/WriterFactory.h"
#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TarBlocks.h"

namespace {

// The gzip format's codes for a damaged member header of tar in gzip.
constexpr uint32_t kGZipBadHeader = 1301;

using testsupport::ByteStream;
using testsupport::codeOf;

void putLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// One stored entry "a.txt" holding text, with its central directory.
std::string storedZip(std::string const& text) {
    QzHashPtr const crc = qzCreateHash(nullptr, QzHashId::Crc32);
    crc->calculate(text.data(), static_cast<unsigned int>(text.size()));
    QzBuffer value;
    crc->getHashValue(value);
    uint32_t sum = 0;
    for (unsigned int i = 0; i < value.getSize(); ++i)
        sum = (sum << 8) | value.getData()[i];
    std::string const name = "a.txt";
    auto common = [&](std::string& out) {
        putLE(out, 10, 2);    // version needed
        putLE(out, 0, 2);     // flags
        putLE(out, 0, 2);     // stored
        putLE(out, 0, 2);     // time
        putLE(out, 0x21, 2);  // date: 1980-01-01
        putLE(out, sum, 4);
        putLE(out, text.size(), 4);
        putLE(out, text.size(), 4);
        putLE(out, name.size(), 2);
        putLE(out, 0, 2);  // extra length
    };
    std::string zip = "PK\x03\x04";
    common(zip);
    zip += name + text;
    uint32_t const central = static_cast<uint32_t>(zip.size());
    zip += "PK\x01\x02";
    putLE(zip, 0x031E, 2);  // made by: Unix, 3.0
    common(zip);
    putLE(zip, 0, 2);               // comment length
    putLE(zip, 0, 2);               // disk
    putLE(zip, 0, 2);               // internal attributes
    putLE(zip, 0100644u << 16, 4);  // external attributes
    putLE(zip, 0, 4);               // local header offset
    zip += name;
    uint32_t const size = static_cast<uint32_t>(zip.size()) - central;
    zip += "PK\x05\x06";
    putLE(zip, 0, 4);  // disks
    putLE(zip, 1, 2);
    putLE(zip, 1, 2);
    putLE(zip, size, 4);
    putLE(zip, central, 4);
    putLE(zip, 0, 2);
    return zip;
}

class LayerRegistration : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override { session = qzCreateSession(L"en_US.UTF-8"); }

    QzSessionPtr session;
};

TEST_F(LayerRegistration, AZipArchiveIsDetectedOpenedAndRead) {
    std::string const text = "registered from above\n";
    QzPtr<ByteStream> const stream = ByteStream::create(storedZip(text));
    EXPECT_EQ(qzDetectArchiveFile(session.get(), nullptr, stream.get()), Qz_ARCHIVE_ZIP);

    QzPtr<QzExtractArchive> const reader =
        qzOpenArchiveStream(session.get(), nullptr, stream.get(), Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getArchiveType(), Qz_ARCHIVE_ZIP);
    ASSERT_EQ(reader->itemCount(0x90, true), 1u);
    QzArchiveItem* const item = reader->getItem(0, 0x90);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::wstring(item->getName()), L"a.txt");
    // Decoded and checked against the entry's CRC-32 and size.
    QzPtr<QzStream> const data = reader->extractStream(nullptr, item, QzExtractFlag::Verify);
    ASSERT_TRUE(data);
    std::string read(text.size() + 8, '\0');
    read.resize(qzStreamReadFull(data.get(), read.data(), static_cast<uint32_t>(read.size())));
    EXPECT_EQ(read, text);
}

TEST_F(LayerRegistration, EveryFormatRowIsFilled) {
    // The tar header test of detection.
    testsupport::Bytes const tar = testsupport::tarHeader();
    QzPtr<ByteStream> const tarStream = ByteStream::create(std::string(tar.begin(), tar.end()));
    EXPECT_EQ(qzDetectArchiveFile(session.get(), nullptr, tarStream.get()), Qz_ARCHIVE_TAR);
    // The gzip member header of a compound type: a bad one is the gzip
    // format's own error, not a missing reader (102).
    QzPtr<ByteStream> const notGzip = ByteStream::create(std::string("PK\x03\x04 not gzip", 14));
    EXPECT_EQ(codeOf([&] {
                  qzOpenArchiveStream(session.get(), nullptr, notGzip.get(), Qz_ARCHIVE_TAR_GZIP,
                                      nullptr);
              }),
              kGZipBadHeader);
    // Both ZIP writers.
    EXPECT_TRUE(qzHasArchiveWriter(Qz_ARCHIVE_ZIP, 0));
    EXPECT_TRUE(qzHasArchiveWriter(Qz_ARCHIVE_ZIP, 0x100));
    // The session's compression methods come from the codec layer.
    QzCompressMethodIteratorPtr const methods = session->getCompressMethodIterator(0);
    ASSERT_TRUE(methods);
    EXPECT_NE(methods->next(), nullptr);
}

}  // namespace

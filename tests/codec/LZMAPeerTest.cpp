// The LZMA streams of ZIP method 14 against independent peers: python3's
// zipfile both ways and 7z reading our archive.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/LZMACompressStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/LZMATestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using lzmatest::compress;
using lzmatest::expand;
using lzmatest::kUnknown;

// The shell's status decides: zero gives true, while a failed command, an uncaught Python
// exception or a failed assert gives false.
bool run(std::string const& command) {
    return std::system(command.c_str()) == 0;
}

void writeFile(std::string const& path, Bytes const& bytes) {
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes readFile(std::string const& path) {
    std::string const text = testsupport::readFile(path);
    return Bytes(text.begin(), text.end());
}

// Low byte first, as ZIP stores its numbers: 14 becomes 0E 00.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, so 0x04034B50 comes out as 50 4B 03 04, the "PK" signature at the start
// of a local header.
void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// There is no bounds check, so the caller must make sure that at + 1 lies inside the buffer.
uint16_t get16(Bytes const& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The high half is widened to 32 unsigned bits before the shift; as a promoted signed int, a half
// of 0x8000 or more would not fit.
uint32_t get32(Bytes const& b, size_t at) {
    return get16(b, at) | uint32_t{get16(b, at + 2)} << 16;
}

// A single-entry ZIP of method 14; general-purpose bit 1 tells that the
// data ends with the end marker.
Bytes makeZip(Bytes const& data, Bytes const& packed, bool endMarker) {
    std::string const name = "item.bin";
    // The checksum covers the data before compression, which is what a reader compares after
    // unpacking.
    uint32_t const crc =
        static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    uint16_t const flags = endMarker ? 0x2 : 0;
    // These 26 bytes are laid out alike in the local and the central header, so one lambda keeps
    // both copies equal. With the 4-byte signature they make the 30 bytes before the name in a
    // local header.
    auto common = [&](Bytes& out) {
        put16(out, 63);     // version needed
        put16(out, flags);  // general purpose
        put16(out, 14);     // method
        put16(out, 0);      // time
        put16(out, 0x21);   // date: 1980-01-01
        put32(out, crc);
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint16_t>(name.size()));
        put16(out, 0);  // extra
    };
    Bytes zip;
    put32(zip, 0x04034B50);
    common(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    // Taken before the signature is appended, as the end record must point at the signature
    // itself: 30 + 8 + the packed size.
    auto const central = static_cast<uint32_t>(zip.size());
    put32(zip, 0x02014B50);
    put16(zip, 63);  // version made by
    common(zip);
    put16(zip, 0);  // comment
    put16(zip, 0);  // disk
    put16(zip, 0);  // internal attributes
    put32(zip, 0);  // external attributes
    // Zero because the only local header opens the archive.
    put32(zip, 0);  // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    // Must be measured before the end record is added; for this 8-letter name it is 46 + 8 = 54.
    auto const centralSize = static_cast<uint32_t>(zip.size()) - central;
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    // Entries on this disk, then entries in total; the two zeros before them are disk numbers.
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, central);
    put16(zip, 0);
    return zip;
}

TEST(LZMAPeers, DecodesPythonZipfile) {
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 not found";
    testsupport::TempFolder dir("lzmatest");
    Bytes const data = makeMix(400000, 11);
    writeFile(dir.path("in.bin"), data);
    std::string const zip = dir.path("py.zip");
    ASSERT_TRUE(
        run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',"
            "zipfile.ZIP_LZMA); z.write(sys.argv[2],'in.bin'); z.close()\" " +
            zip + " " + dir.path("in.bin")));
    Bytes const archive = readFile(zip);
    // The fixed part of a local header is 30 bytes, which covers the header reads below, the last
    // being two bytes at 28.
    ASSERT_GE(archive.size(), 30u);
    ASSERT_EQ(get32(archive, 0), 0x04034B50u);
    ASSERT_EQ(get16(archive, 8), 14);
    uint32_t const packedSize = get32(archive, 18);
    // Name and extra field vary in length, so both are added: "in.bin" without an extra field puts
    // the data at 36.
    size_t const start = 30 + get16(archive, 26) + get16(archive, 28);
    ASSERT_LE(start + packedSize, archive.size());
    Bytes const packed(archive.begin() + static_cast<std::ptrdiff_t>(start),
                       archive.begin() + static_cast<std::ptrdiff_t>(start + packedSize));
    EXPECT_EQ(expand(packed, data.size()), data);
    // With an end marker the stream must also decode without being told its size.
    if (get16(archive, 6) & 0x2) {
        EXPECT_EQ(expand(packed, kUnknown), data);
    }
}

TEST(LZMAPeers, PeersReadOurZip) {
    bool const python = testsupport::onPath("python3");
    bool const sevenZip = testsupport::onPath("7z");
    if (!python && !sevenZip) GTEST_SKIP() << "neither python3 nor 7z found";
    testsupport::TempFolder dir("lzmatest");
    for (size_t size : {size_t{0}, size_t{1}, size_t{300000}}) {
        for (bool endMarker : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << " " << endMarker);
            Bytes const data = makeMix(size, size + 21);
            // The stream and the header flag have to agree, so endMarker drives both this option
            // and makeZip.
            Bytes const packed = compress(data, endMarker ? 0 : LZMACompressStream::kNoEndMarker);
            std::string const zip = dir.path("ours.zip");
            writeFile(zip, makeZip(data, packed, endMarker));
            std::string const expected = dir.path("expected.bin");
            writeFile(expected, data);
            if (python) {
                // testzip checks the stored CRC and returns None if it holds; the second assert
                // compares the actual bytes with the expected file.
                EXPECT_TRUE(
                    run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]);"
                        " assert z.testzip() is None;"
                        " assert z.read('item.bin')==open(sys.argv[2],'rb').read()\" " +
                        zip + " " + expected));
            }
            if (sevenZip) {
                EXPECT_TRUE(run("7z t " + zip + " >/dev/null 2>&1"));
            }
        }
    }
}

}  // namespace

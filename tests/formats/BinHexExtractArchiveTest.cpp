// The BinHex reader: the banner and ":" found wherever the text puts them,
// the run-length coding expanded across reads, the header and data fork
// CRCs checked, the data fork as the one item, and text that ends early
// refused rather than handed out short.
#include "formats/BinHexExtractArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/BinHexDecodeStream.h"
#include "tests/formats/OldFormatsTestSupport.h"

namespace {

using oldfmt::Bytes;
using oldfmt::kBinHexBanner;
using oldfmt::OpenedReader;
using testsupport::ByteStream;

// Builds BinHex text from known bytes and checks that the reader gives the data fork back. A body
// with header, data fork, resource fork and CRCs is run-length coded, then turned into text, and
// the banner and any other words go in front. The reader undoes this: load finds the start and
// checks the header, and extract decodes the fork and checks its CRC. The last two tests drive
// BinHexDecodeStream directly, without banner or header.
std::string const kData =
    "Macintosh data fork\n" + std::string(300, 'Z') + std::string(5, '\x90') + "tail\n";
std::string const kResource = "resource fork, never read";

// The order matters: runs are coded on the bytes before they become text. The 300 Z in kData
// exceed the 255 that one count byte can hold, and its five 0x90 bytes are the run marker itself
// and must be escaped.
std::string encoded(Bytes const& body) {
    return oldfmt::binhexText(oldfmt::runLengthCode(body));
}

// A delta other than 0 makes the stored CRC of the header or the data fork wrong while the text
// stays well formed.
std::string file(std::string const& before, std::string const& between, uint16_t headerDelta = 0,
                 uint16_t dataDelta = 0, std::string const& data = kData) {
    return before + between +
           encoded(oldfmt::binhexBody("notes.txt", data, kResource, headerDelta, dataDelta));
}

OpenedReader openText(std::string const& text) {
    return OpenedReader::over(QzPtr<ExtractArchive>(BinHexExtractArchive::create().get()), text);
}

TEST(BinHexExtractArchive, TheBannerAndColonAreFoundWhereverTheTextPutsThem) {
    struct Case {
        char const* name;
        std::string text;
    } const cases[] = {
        {"bannerFirst", file("", kBinHexBanner + "\n")},
        {"mailBefore", file("From: someone\nSubject: a file\n\n", kBinHexBanner + "\n")},
        {"textBeforeTheBanner", file("", "see: " + kBinHexBanner + "\n")},
        {"colonLinesLater", file("", kBinHexBanner + "\n\nsome words\n\n")},
        {"crLineEnds", file("", kBinHexBanner + "\r\n")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedReader open = openText(c.text);
        ASSERT_EQ(open.load(), 0u);
        QzArchiveItem* const item = open.find(L"notes.txt");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getSize(), kData.size());
        // The packed size is that of the whole text, with the banner and any mail lines before it.
        EXPECT_EQ(item->getCompressSize(), c.text.size());
        EXPECT_EQ(item->getCompressMethodID(), Qz_COMPRESS_STORE);
        OpenedReader::Extracted const out = open.extract(item);
        EXPECT_EQ(out.code, 0u);
        EXPECT_EQ(out.check, 0u);
        EXPECT_EQ(out.bytes, kData);
    }
}

TEST(BinHexExtractArchive, TheLongestNameIsRead) {
    // The name's length is stored in one byte, so 255 is the maximum.
    std::string const name(255, 'n');
    OpenedReader open =
        openText(kBinHexBanner + "\n" + encoded(oldfmt::binhexBody(name, kData, kResource)));
    ASSERT_EQ(open.load(), 0u);
    QzArchiveItem* const item = open.find(std::wstring(255, L'n').c_str());
    ASSERT_TRUE(item);
    EXPECT_EQ(open.extract(item).bytes, kData);
}

TEST(BinHexExtractArchive, WithoutBannerOrColonThereIsNoHeader) {
    // The body with its colon is there, but a colon counts only after the true banner.
    EXPECT_EQ(openText(file("", "(This file must be converted; you knew that already.)\n")).load(),
              1u);
    EXPECT_EQ(openText(kBinHexBanner + "\nno colon anywhere\n").load(), 1u);
    EXPECT_EQ(openText("").load(), 1u);
}

TEST(BinHexExtractArchive, CrcsAreCheckedAndShortTextIsRefused) {
    std::string const banner = kBinHexBanner + "\n";
    // The header CRC is checked while loading, so nothing is listed. A wrong data CRC, below,
    // leaves load successful and shows up on extraction.
    EXPECT_EQ(openText(file("", banner, 1)).load(), 1000000u + 1401);

    OpenedReader badData = openText(file("", banner, 0, 1));
    ASSERT_EQ(badData.load(), 0u);
    OpenedReader::Extracted const out = badData.extract(badData.find(L"notes.txt"));
    // A CRC mismatch is reported, and it fails the entry: nothing is kept.
    EXPECT_EQ(out.code, 1002u);
    EXPECT_EQ(out.check, 1002u);

    OpenedReader empty = openText(file("", banner, 0, 0, ""));
    ASSERT_EQ(empty.load(), 0u);
    OpenedReader::Extracted const none = empty.extract(empty.find(L"notes.txt"));
    EXPECT_EQ(none.check, 0u);
    EXPECT_EQ(none.bytes, "");

    // Text that ends inside the data fork, and inside the header.
    std::string const whole = file("", banner);
    // After the colon, 49 characters of 6 bits carry 36 whole bytes. The header with its 9-letter
    // name and CRC takes 31, so the cut falls early in the data fork. The closing colon added
    // below ends the text in proper form, but too soon.
    std::string cut = whole.substr(0, banner.size() + 50);
    OpenedReader shortText = openText(cut + ":\n");
    ASSERT_EQ(shortText.load(), 0u);
    EXPECT_EQ(shortText.extract(shortText.find(L"notes.txt")).code, 405u);
    // Only 11 characters, or 8 bytes, follow the colon, so the header is incomplete and counts as
    // not found.
    EXPECT_EQ(openText(whole.substr(0, banner.size() + 12)).load(), 1u);

    // The encoded text itself cannot be checked.
    OpenedReader raw = openText(whole);
    ASSERT_EQ(raw.load(), 0u);
    OpenedReader::Extracted const text = raw.extract(raw.find(L"notes.txt"), 1);
    EXPECT_EQ(text.code, QzErr::InvalidArgument);
}

// The decoded bytes before the run-length expansion, as BinHex text.
std::string expand(Bytes const& coded, uint32_t readSize) {
    // The decoder starts behind the opening colon, so that character is dropped. readSize must not
    // exceed the 64 bytes of the buffer.
    QzPtr<ByteStream> const text = ByteStream::create(oldfmt::binhexText(coded).substr(1));
    QzPtr<BinHexDecodeStream> const decoder = BinHexDecodeStream::create(text.get());
    std::string out;
    char buffer[64];
    for (uint32_t n; (n = decoder->read(buffer, readSize)) != 0;)
        out.append(buffer, n);
    return out;
}

TEST(BinHexDecodeStream, RunLengthCodingExpandsAcrossReads) {
    struct Case {
        // The cases with a zero byte need the explicit lengths. A count includes the byte already
        // written: A, 0x90, 4 gives four A in all. A count of 0 stands for a literal 0x90, which
        // can itself be repeated, as the third case shows.
        Bytes coded;
        Bytes plain;
    } const cases[] = {
        {Bytes("A\x90\x04", 3), "AAAA"},
        {Bytes("\x90\x00", 2), "\x90"},
        {Bytes("\x90\x00\x90\x03", 4), "\x90\x90\x90"},
        {Bytes("A\x90\x02", 3), "AA"},
        {Bytes("A\x90\x01"
               "B",
               4),
         "AB"},  // a count of 1 adds nothing
        {Bytes("xy\x90\x05z", 5), "xyyyyyz"},
    };
    for (Case const& c : cases) {
        // With reads of 1 byte a run is left and resumed several times, so the decoder must keep
        // the repeated byte and the remaining count between calls; 64 takes each case in one read.
        for (uint32_t readSize : {1u, 2u, 64u}) {
            SCOPED_TRACE(c.plain + " by " + std::to_string(readSize));
            EXPECT_EQ(expand(c.coded, readSize), c.plain);
        }
    }
}

TEST(BinHexDecodeStream, TheCrcIsXmodemsOverWhatWasDelivered) {
    Bytes const data = "123456789";
    // 0x31C3 is the well-known XMODEM check value for the digits 1 to 9 with a start value of 0.
    EXPECT_EQ(BinHexDecodeStream::computeCrc16(data.data(), 9, 0), 0x31C3);
    QzPtr<ByteStream> const text = ByteStream::create(oldfmt::binhexText(data).substr(1));
    QzPtr<BinHexDecodeStream> const decoder = BinHexDecodeStream::create(text.get());
    char buffer[16];
    EXPECT_EQ(qzStreamReadFull(decoder.get(), buffer, 9), 9u);
    EXPECT_EQ(decoder->getCheckSum(), 0x31C3);
    // Header and data fork have separate CRCs, so the sum must be able to start again from 0 in
    // the middle of a stream.
    decoder->resetCheckSum();
    EXPECT_EQ(decoder->getCheckSum(), 0);
    EXPECT_THROW(decoder->write("x", 1), QzException);
}

}  // namespace

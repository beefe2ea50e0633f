// The hash stream: only the bytes that really passed are hashed; the
// text-or-binary judgement; the hash list; the stream operations with and
// without an inner stream. The checksums and digests against python3's zlib
// and sha256sum/sha512sum are in HashStreamPeerTest.cpp.
#include "foundation/streams/HashStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/streams/QzStream.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashStreamTestSupport.h"

namespace {

using namespace hashstreamtest;
using testsupport::bytesOf;
using testsupport::codeOf;
using testsupport::patternBytes;

// Checks what a hash stream hashes, how it judges content and how it behaves as a stream, either
// as a sink with no inner stream or above a scripted or memory stream whose limits and counters
// the tests control. Bytes pass through read or write, and the expected checksum is then computed
// over exactly the prefix that should have passed, by zlib or as a literal. The content type is
// asked of the class behind the interface, so the judging tests go through classOf. They must
// first start detection with setContentType or reset, because a new stream judges nothing. One
// table of cases feeds both the free judging function and the stream, which differ only when the
// bytes decide nothing.
HashStream* classOf(QzHashStream* stream) {
    return qzQuery<HashStream>(stream);
}

// A sink with a CRC-32 and an Adler-32.
QzHashStreamPtr checksumSink() {
    // A null session is enough for these two, since checksums are made without a crypto provider.
    // SHA-256 with a null session raises MissingObject instead.
    QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, QzHashId::Crc32);
    s->createHash(QzHashId::Adler32);
    return s;
}

// zlib's CRC-32, the oracle.
uint32_t zlibCrc32(Bytes const& data) {
    // For an empty vector data() may be null. zlib then returns its start value 0, which is also
    // the CRC-32 of no bytes, so the "takes nothing" case below compares correctly.
    return static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// ---- only the bytes that passed ---------------------------------------------

TEST(HashStreamPassedBytesTest, ShortReadsHashWhatEachReadReturned) {
    Bytes const data = patternBytes(5000, 11);
    ScriptedPtr inner = scripted(data);
    inner->readLimit = 300;
    QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), QzHashId::Crc32);

    Bytes buffer(4096);
    uint32_t const got = s->read(buffer.data(), 4096);
    ASSERT_EQ(got, 300u);
    // Asking for the checksum midway must leave the running hash intact: the same object goes on
    // through the remaining reads and is compared again at the end.
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), zlibCrc32(Bytes(data.begin(), data.begin() + 300)));
    // The rest of the buffer, never filled, is not hashed.
    size_t total = got;
    // Goes on from the 300 bytes already counted: fifteen more reads of 300 and one of 200 make
    // 5000, and the read that returns 0 ends the loop.
    while (uint32_t n = s->read(buffer.data(), 4096))
        total += n;
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), zlibCrc32(data));
}

TEST(HashStreamPassedBytesTest, AShortWriteOfTheInnerStreamIsAnErrorAndOnlyTakenBytesAreHashed) {
    struct Case {
        char const* name;
        uint32_t limit;  // bytes the inner stream takes per write
    };
    constexpr Case kCases[] = {{"takes 5 of 8", 5}, {"takes nothing", 0}, {"takes 7 of 8", 7}};
    Bytes const data = bytesOf("abcdefgh");
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedPtr inner = scripted();
        inner->writeLimit = c.limit;
        QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), QzHashId::Crc32);
        // With detection on, the bytes are judged as well as hashed, so the partial count has to
        // hold on that path too. The resulting type is not checked here.
        classOf(s.get())->setContentType(Qz_CONTENT_DETECT);
        EXPECT_EQ(codeOf([&] { s->write(data.data(), 8); }), QzErr::ShortWrite);
        // A limit of 0 gives an empty prefix. The expected checksum is then 0, the value of a
        // CRC-32 that has seen nothing, although eight bytes were offered.
        Bytes const taken(data.begin(), data.begin() + c.limit);
        EXPECT_EQ(inner->written, taken);
        EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), zlibCrc32(taken));
    }
}

TEST(HashStreamPassedBytesTest, AFullMemoryStreamBelowIsAShortWrite) {
    // Made over no data and with room for four bytes. Of the six offered, 1234 passes and is
    // hashed; 56 must not reach the CRC.
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 4);
    QzHashStreamPtr s = qzCreateHashStream(nullptr, memory.get(), QzHashId::Crc32);
    Bytes const data = bytesOf("123456");
    EXPECT_EQ(codeOf([&] { s->write(data.data(), 6); }), QzErr::ShortWrite);
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), zlibCrc32(bytesOf("1234")));
}

TEST(HashStreamPassedBytesTest, AnEmptyWriteTouchesNeitherHashesNorInnerStream) {
    ScriptedPtr inner = scripted();
    QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), QzHashId::Adler32);
    classOf(s.get())->setContentType(Qz_CONTENT_DETECT);
    unsigned char const byte = 0;
    EXPECT_EQ(s->write(&byte, 0), 0u);
    // A null pointer is accepted only because the count is 0. The same pointer with a count of 1
    // raises InvalidArgument, as the sink test shows.
    EXPECT_EQ(s->write(nullptr, 0), 0u);
    EXPECT_EQ(inner->writes, 0);
    // Adler-32 starts its low sum at 1, so 1 means a held hash that saw no bytes. A hash that is
    // not held would give 0.
    EXPECT_EQ(s->getCheckSum(QzHashId::Adler32), 1u);  // Adler-32 of nothing
    // Nothing was judged either: the 0x00 offered did not make it binary,
    // and the text that follows decides.
    s->write("text", 4);
    EXPECT_EQ(classOf(s.get())->getContentType(), Qz_CONTENT_TEXT);
}

TEST(HashStreamPassedBytesTest, ReadingAgainAfterASeekBackHashesTheBytesTwice) {
    Bytes data = bytesOf("hello, world");
    QzPtr<QzStream> memory = qzCreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()));
    QzHashStreamPtr s = qzCreateHashStream(nullptr, memory.get(), QzHashId::Crc32);
    Bytes buffer(64);
    ASSERT_EQ(s->read(buffer.data(), 64), data.size());
    // The seek moves the inner stream but does not take back what was hashed. A caller who wants
    // the checksum of a single pass has to reset the hashes before reading again.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    ASSERT_EQ(s->read(buffer.data(), 64), data.size());
    // The expected input is 24 bytes, the 12-byte text twice in a row: the hash follows the bytes
    // in the order they pass, not their positions in the stream.
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), zlibCrc32(twice));
}

TEST(HashStreamPassedBytesTest, ResetStartsEveryHashAfresh) {
    QzHashStreamPtr s = checksumSink();
    s->write("discarded", 9);
    // Has to reach both hashes of the sink. One that was left out would give the checksum of
    // "discardedabc".
    s->reset();
    s->write("abc", 3);
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), 0x352441C2u);    // CRC-32 of "abc"
    // Worked by hand: the low sum is 1 + 97 + 98 + 99 = 295 = 0x127, and the high sum adds up its
    // steps, 98 + 196 + 295 = 589 = 0x24D.
    EXPECT_EQ(s->getCheckSum(QzHashId::Adler32), 0x024D0127u);  // Adler-32 of "abc"
}

// ---- the text-or-binary judgement -------------------------------------------

struct JudgeCase {
    char const* name;
    // A std::string rather than a char pointer because some cases contain NUL. With the s suffix
    // "\0"s is one byte long; without it the string would be empty and the case would test
    // nothing.
    std::string bytes;
    Qz_CONTENT_TYPE expected;  // of qzJudgeContent
};

// Three rules are covered: one binary byte outweighs everything else, a text byte outweighs
// tolerated control bytes, and tolerated bytes alone leave the question open, which the function
// reports as Qz_CONTENT_DETECT.
std::vector<JudgeCase> judgeCases() {
    using namespace std::string_literals;
    // The UTF-8 literal is split before its "e" because a hex escape takes in all hex digits that
    // follow: "\x9Fe" would be read as one escape that does not fit a char.
    return {
        {"ASCII with LF", "plain text\n", Qz_CONTENT_TEXT},
        {"ASCII with CR LF and tab", "a\tb\r\n", Qz_CONTENT_TEXT},
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e, \xE6\x97\xA5\xE6\x9C\xAC\n",
         Qz_CONTENT_TEXT},
        {"Latin-1", "caf\xE9 na\xEFve \xA9\xFF", Qz_CONTENT_TEXT},
        {"DEL", "\x7F", Qz_CONTENT_TEXT},
        {"form feed and Ctrl-Z inside text", "page\x0Cnext\x1A", Qz_CONTENT_TEXT},
        {"ESC sequences inside text", "\x1B[1mbold\x1B[0m", Qz_CONTENT_TEXT},
        {"NUL", "\0"s, Qz_CONTENT_BINARY},
        {"NUL inside text", "text\0more"s, Qz_CONTENT_BINARY},
        {"0x01 after UTF-8", "\xC3\xBC\x01", Qz_CONTENT_BINARY},
        {"0x06, the last of the low binary bytes", "ab\x06", Qz_CONTENT_BINARY},
        {"0x0E", "ab\x0E", Qz_CONTENT_BINARY},
        {"0x19", "ab\x19", Qz_CONTENT_BINARY},
        {"0x1C", "ab\x1C", Qz_CONTENT_BINARY},
        {"0x1F", "ab\x1F", Qz_CONTENT_BINARY},
        {"binary byte after tolerated ones", "\x07\x08\x03", Qz_CONTENT_BINARY},
        {"ESC alone", "\x1B", Qz_CONTENT_DETECT},
        {"tolerated bytes only", "\x07\x08\x0B\x0C\x1A\x1B", Qz_CONTENT_DETECT},
        {"nothing", "", Qz_CONTENT_DETECT},
    };
}

TEST(ContentJudgementTest, ClassifiesByZlibsByteClasses) {
    for (JudgeCase const& c : judgeCases())
        EXPECT_EQ(qzJudgeContent(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.expected)
            << c.name;
}

TEST(ContentJudgementTest, EveryByteValueHasTheDocumentedClass) {
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char const alone = static_cast<unsigned char>(b);
        bool const binary = b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31);
        bool const text = b == 9 || b == 10 || b == 13 || b >= 32;
        // What falls in neither set is 7, 8, 11, 12, 26 and 27, the tolerated bytes. With 23
        // binary and 227 text values that accounts for all 256.
        Qz_CONTENT_TYPE const expected = binary ? Qz_CONTENT_BINARY
                                         : text ? Qz_CONTENT_TEXT
                                                : Qz_CONTENT_DETECT;
        EXPECT_EQ(qzJudgeContent(&alone, 1), expected) << "byte " << b;
    }
}

TEST(ContentJudgementTest, EveryByteValueCountsAtEveryPlaceOfALongRun) {
    // Runs long enough to be judged in wide steps, with one byte of each
    // value at each place (in a step, straddling two, in the tail), among
    // text, among tolerated bytes and among bytes of its own kind.
    for (unsigned b = 0; b < 256; ++b) {
        bool const binary = b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31);
        bool const text = b == 9 || b == 10 || b == 13 || b >= 32;
        // Both fillers are needed. Among 'a' a text byte that was overlooked would go unnoticed,
        // since the answer is text anyway; among 0x07 it is the only evidence, and missing it
        // would give Qz_CONTENT_DETECT.
        for (char filler : {'a', '\x07'}) {
            for (uint32_t length : {16u, 17u, 47u}) {
                for (uint32_t at = 0; at < length; ++at) {
                    std::string bytes(length, filler);
                    bytes[at] = static_cast<char>(b);
                    // The order of the tests matters: a binary byte decides even among text, so it
                    // is asked first. Byte 0x07 among 'a' is text because of the filler, and among
                    // 0x07 it stays undecided.
                    Qz_CONTENT_TYPE const expected = binary                  ? Qz_CONTENT_BINARY
                                                     : text || filler == 'a' ? Qz_CONTENT_TEXT
                                                                             : Qz_CONTENT_DETECT;
                    // ASSERT stops at the first mismatch. The loops make 256 x 2 x 80 = 40960
                    // judgements, and one wrong byte class would otherwise report a failure for
                    // each place it was tried at.
                    ASSERT_EQ(qzJudgeContent(bytes.data(), length), expected)
                        << "byte " << b << " at " << at << " of " << length << " among "
                        << static_cast<int>(filler);
                }
            }
        }
        // Repeating a byte must not change its class: 33 tolerated bytes are as undecided as one.
        std::string const same(33, static_cast<char>(b));
        EXPECT_EQ(qzJudgeContent(same.data(), 33), qzJudgeContent(same.data(), 1)) << "byte " << b;
    }
}

TEST(ContentJudgementTest, TheHashStreamJudgesLikeTheFunctionHoweverTheBytesAreSplit) {
    for (JudgeCase const& c : judgeCases()) {
        // A judgement the data ended before: tolerated bytes only (or none)
        // are binary.
        Qz_CONTENT_TYPE const final =
            c.expected == Qz_CONTENT_DETECT ? Qz_CONTENT_BINARY : c.expected;
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", in one write"));
            // Id 0 asks for no hash, so this also shows that judging does not depend on a hash
            // being present.
            QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, 0);
            HashStream* h = classOf(s.get());
            h->setContentType(Qz_CONTENT_DETECT);
            if (byteByByte) {
                // What earlier writes showed must be kept from call to call: in "text\0more" the
                // NUL comes in a write of its own, and the letters after it must not turn the
                // answer back to text. For the empty case this loop makes no write at all, while
                // the other branch writes zero bytes.
                for (char ch : c.bytes)
                    s->write(&ch, 1);
            } else {
                s->write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
            }
            // No call marks the end of the data. The stream answers binary for as long as no text
            // byte has been seen, where the function would say Qz_CONTENT_DETECT.
            EXPECT_EQ(h->getContentType(), final);
        }
    }
}

TEST(ContentJudgementTest, TheWindowIsTheFirst8192BytesAfterDetectionStarts) {
    using namespace std::string_literals;
    struct Case {
        char const* name;
        size_t textBefore;  // ASCII bytes before the odd byte
        std::string odd;    // then these bytes (empty: the data end)
        size_t chunk;       // write size
        Qz_CONTENT_TYPE expected;
    };
    // The 100-byte case puts the window's edge inside a write: the 82nd starts at offset 8100 and
    // holds 93 bytes, 92 within the window and then the NUL, which must be ignored. In the last
    // case 192 of the 0xE9 bytes still count and the NUL at offset 9000 does not. A window filled
    // with tolerated bytes is settled as binary, so the text after it comes too late.
    Case const cases[] = {
        {"NUL after 8192 text bytes", 8192, "\0"s, 8193, Qz_CONTENT_TEXT},
        {"NUL after 8192 text bytes, in 100-byte writes", 8192, "\0"s, 100, Qz_CONTENT_TEXT},
        {"NUL as byte 8192", 8191, "\0"s, 8193, Qz_CONTENT_BINARY},
        {"NUL as byte 100", 99, "\0"s, 1000, Qz_CONTENT_BINARY},
        {"500 text bytes and the end", 500, "", 1000, Qz_CONTENT_TEXT},
        {"8192 tolerated bytes then text", 0, std::string(8192, '\x0C') + "text", 8196,
         Qz_CONTENT_BINARY},
        {"Latin-1 past the window", 8000, std::string(1000, '\xE9') + "\0"s, 3000, Qz_CONTENT_TEXT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data(c.textBefore, 'x');
        data += c.odd;
        QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, 0);
        s->reset();  // starts detection
        for (size_t at = 0; at < data.size(); at += c.chunk)
            s->write(data.data() + at, static_cast<uint32_t>(std::min(c.chunk, data.size() - at)));
        EXPECT_EQ(classOf(s.get())->getContentType(), c.expected);
    }
}

TEST(ContentJudgementTest, ReadBytesAreJudgedToo) {
    Bytes data(200, 'x');
    // Reads of 64 bring offset 150 in the third one, which covers 128 to 191. The type is
    // therefore text after two reads and binary after three.
    data[150] = 0;
    ScriptedPtr inner = scripted(data);
    inner->readLimit = 64;
    QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), 0);
    HashStream* h = classOf(s.get());
    h->setContentType(Qz_CONTENT_DETECT);
    Bytes buffer(64);
    for (int i = 0; i < 2; ++i)
        s->read(buffer.data(), 64);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_TEXT);  // 128 text bytes so far
    s->read(buffer.data(), 64);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_BINARY);
}

TEST(ContentJudgementTest, SetTypesStandUntilDetectionIsAskedFor) {
    QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, 0);
    HashStream* h = classOf(s.get());
    // Binary after construction, and no judgement runs.
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_BINARY);
    s->write("only text", 9);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_BINARY);

    h->setContentType(Qz_CONTENT_TEXT);
    // The length is given because the data is NUL bytes. Under detection they would make the type
    // binary; a type that was set by hand must survive them.
    s->write("\0\0", 2);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_TEXT);

    // Detection on the bytes that follow: nothing so far is binary.
    h->setContentType(Qz_CONTENT_DETECT);
    // While detection is undecided the stream reports binary and not Qz_CONTENT_DETECT, so callers
    // of getContentType get a usable answer at any time.
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_BINARY);
    s->write("text", 4);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_TEXT);
    // Text is only provisional while detection runs: a single binary byte in a later write
    // overturns it.
    s->write("\x02", 1);
    EXPECT_EQ(h->getContentType(), Qz_CONTENT_BINARY);
}

// ---- the hash list ----------------------------------------------------------

TEST(HashStreamListTest, CheckSumIsTheChecksumAsANumber) {
    struct Case {
        unsigned short id;
        uint32_t expected;  // over the nine digits 1 to 9
    };
    // The standard check values; Adler-32 hands out its bytes most
    // significant first, the CRCs least significant first, and both come
    // back as the same numbers. The CRC-24 (3 bytes) is no 16- or 32-bit
    // number.
    constexpr Case kCases[] = {{QzHashId::Crc32, 0xCBF43926u},
                               {QzHashId::Crc16, 0xBB3Du},
                               {QzHashId::Adler32, 0x091E01DEu},
                               {QzHashId::Crc24, 0u}};
    QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, 0);
    // getCheckSum gives 0 both for a hash that is not held and for one whose value is no 16- or
    // 32-bit number. Asserting each createHash keeps the CRC-24 row from passing merely because
    // there is no CRC-24.
    for (Case const& c : kCases)
        ASSERT_TRUE(s->createHash(c.id)) << c.id;
    ASSERT_TRUE(s->createHash(QzHashId::AuthenticityCheck));
    s->write("123456789", 9);
    for (Case const& c : kCases)
        EXPECT_EQ(s->getCheckSum(c.id), c.expected) << c.id;

    // The authenticity checksum's two 16-bit words, least significant first.
    QzBuffer av;
    s->getHash(QzHashId::AuthenticityCheck)->getHashValue(av);
    ASSERT_EQ(av.getSize(), 4u);
    unsigned char const* p = av.getData();
    // Compares two routes to the same value, the hash's own bytes and the number. Each byte is
    // widened to uint32_t before its shift, since a byte of 0x80 or more, promoted to int and
    // shifted by 24, would run into the sign bit.
    EXPECT_EQ(s->getCheckSum(QzHashId::AuthenticityCheck),
              uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    EXPECT_EQ(s->getCheckSum(kSha256), 0u);  // not held
}

TEST(HashStreamListTest, OneHashPerAlgorithm) {
    QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, QzHashId::Crc32);
    QzHashPtr first = s->getHash(QzHashId::Crc32);
    ASSERT_TRUE(first);
    EXPECT_EQ(s->createHash(QzHashId::Crc32), first);

    QzHashPtr second = qzCreateHash(nullptr, QzHashId::Crc32);
    // A second object for an algorithm already held is ignored without an error, so the caller
    // must not expect its own object to be fed.
    s->addHash(second.get());
    EXPECT_EQ(s->getHash(QzHashId::Crc32), first);
    s->write("abc", 3);
    QzBuffer untouched;
    // Four zero bytes are the CRC-32 of no input. Had the object seen "abc", its bytes would be C2
    // 41 24 35, least significant first.
    second->getHashValue(untouched);
    EXPECT_EQ(std::vector<unsigned char>(untouched.getData(), untouched.getData() + 4),
              Bytes(4, 0));  // the ignored object saw nothing

    QzHashPtr other = qzCreateHash(nullptr, QzHashId::Crc16);
    s->addHash(other.get());
    // Compares pointers: the stream holds the very object it was given, not a new one of the same
    // algorithm.
    EXPECT_EQ(s->getHash(QzHashId::Crc16), other);
    EXPECT_EQ(codeOf([&] { s->addHash(nullptr); }), QzErr::InvalidArgument);
}

TEST(HashStreamListTest, DigestsThatCannotBeMadeAddNothing) {
    cryptotest::SessionPtr noProvider = cryptotest::makeSession(false);
    // A session without a provider and no session at all fail differently. Here the stream is
    // still created and the digest is just absent, so callers have to test what getHash returns;
    // with a null session MissingObject is raised, by the factory as well.
    QzHashStreamPtr s = qzCreateHashStream(noProvider.get(), nullptr, kSha256);
    EXPECT_FALSE(s->getHash(kSha256));
    EXPECT_FALSE(s->createHash(kSha256));
    // The checksums need no provider.
    EXPECT_TRUE(s->createHash(QzHashId::Crc32));

    QzHashStreamPtr bare = qzCreateHashStream(nullptr, nullptr, 0);
    EXPECT_EQ(codeOf([&] { bare->createHash(kSha256); }), QzErr::MissingObject);
    EXPECT_FALSE(bare->getHash(kSha256));
    EXPECT_EQ(codeOf([&] { qzCreateHashStream(nullptr, nullptr, kSha256); }), QzErr::MissingObject);
}

// ---- stream operations --------------------------------------------------------

TEST(HashStreamOperationsTest, AnswersItsThreeNumbers) {
    QzHashStreamPtr s = qzCreateHashStream(nullptr, nullptr, 0);
    EXPECT_EQ(s->getInterface(QzIid::Stream), static_cast<QzStream*>(s.get()));
    EXPECT_EQ(s->getInterface(QzIid::HashStream), s.get());
    EXPECT_NE(classOf(s.get()), nullptr);
    EXPECT_EQ(s->getInterface(QzIid::FilteredStreamClass), nullptr);
    // The stream holds hashes but does not pose as one; they are reached through getHash.
    EXPECT_EQ(s->getInterface(QzIid::Hash), nullptr);
}

TEST(HashStreamOperationsTest, WithoutAnInnerStreamItIsASink) {
    QzPtr<HashStream> s = HashStream::create(nullptr, nullptr, QzHashId::Crc32);
    unsigned char buffer[8];
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(s->write("abc", 3), 3u);
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), 0x352441C2u);
    EXPECT_EQ(s->getStat(nullptr), Qz_STREAM_WRITE | Qz_STREAM_POSITION);
    // Without an inner stream there is no position to move: the seek is no error, but it answers 0
    // whatever was asked for.
    EXPECT_EQ(s->seek(10, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_EQ(s->getSegmentCount(), 1u);
    EXPECT_FALSE(s->clone());
    // Reading, flushing, resizing and reserving need an inner stream and raise NotOpen without
    // one. Writing, the position queries and close do not.
    EXPECT_EQ(codeOf([&] { s->read(buffer, 8); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->flush(); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->setSize(1); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->reserve(1, 0); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->close(); }), 0u);
    EXPECT_EQ(codeOf([&] { s->write(nullptr, 1); }), QzErr::InvalidArgument);
}

TEST(HashStreamOperationsTest, PassesOperationsToTheInnerStream) {
    ScriptedPtr inner = scripted(bytesOf("0123456789"));
    inner->stateBits = 0x3FF;
    QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), 0);
    EXPECT_TRUE(s->isOpen());
    // The 7 and 9 must come from the scripted stream, since a sink answers 0 and 1.
    EXPECT_EQ(s->getSegment(), 7u);
    EXPECT_EQ(s->getSegmentCount(), 9u);
    EXPECT_EQ(s->seek(4, Qz_SEEK_BEGIN, 0), 4u);
    // These four bits are withheld from the inner stream's state even though seek and setSize are
    // themselves passed down, so the state bits do not tell which calls will work.
    EXPECT_EQ(s->getStat(nullptr), 0x3FFu & ~(Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                                              Qz_STREAM_RESIZE | Qz_STREAM_SHARED));
    EXPECT_TRUE(s->reserve(12, 1));
    EXPECT_EQ(inner->reserved, 12u);
    // Counted from here rather than from zero, so that the check below does not depend on whether
    // an earlier call flushed.
    int const flushesBefore = inner->flushes;
    EXPECT_TRUE(s->setSize(99));
    EXPECT_EQ(inner->sizeSet, 99u);
    EXPECT_EQ(inner->flushes, flushesBefore + 1);  // setSize flushes first
    EXPECT_FALSE(s->clone());
}

TEST(HashStreamOperationsTest, CloseFlushesAndLeavesTheInnerStreamToItsHolder) {
    ScriptedPtr inner = scripted();
    QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), QzHashId::Crc32);
    s->write("ab", 2);
    s->close();
    EXPECT_EQ(inner->flushes, 1);
    EXPECT_FALSE(s->isOpen());
    // After close writes only hash.
    EXPECT_EQ(s->write("c", 1), 1u);
    EXPECT_EQ(inner->written, bytesOf("ab"));
    // This is the CRC-32 of "abc": the "ab" written before the close and the "c" written after it
    // form one running hash, though the inner stream received just "ab".
    EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), 0x352441C2u);
    unsigned char b;
    EXPECT_EQ(codeOf([&] { s->read(&b, 1); }), QzErr::NotOpen);
    // The holder still uses the inner stream.
    EXPECT_EQ(inner->write("z", 1), 1u);
    // A second close does nothing more. The inner stream is no longer attached, so its flush count
    // stays at 1.
    s->close();
    EXPECT_EQ(inner->flushes, 1);
}

TEST(HashStreamOperationsTest, ReleasingTheStreamDoesNotFlush) {
    ScriptedPtr inner = scripted();
    {
        QzHashStreamPtr s = qzCreateHashStream(nullptr, inner.get(), 0);
        s->write("x", 1);
    }
    EXPECT_EQ(inner->flushes, 0);
    // addRef returns the new count, so 2 is the test's own reference plus the one taken here. A
    // reference the hash stream had failed to give back would make it 3. The release that follows
    // undoes this extra one.
    EXPECT_EQ(inner->addRef(), 2);  // only this test's reference is left
    inner->release();
}

}  // namespace

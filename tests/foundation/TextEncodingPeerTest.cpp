// Round trips of the text encoding streams against independent encoders
// and decoders on the same bytes: sharutils, coreutils base64, python3's
// binascii and quopri, gpg and macutils.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/EncodeStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextEncodingTestSupport.h"

namespace {

using namespace textencodingtest;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::throwsCode;
using testsupport::writeFile;

// Runs the tool with standard input from the file in, standard output to
// the file out and its errors discarded; the exit status.
int runTool(std::vector<std::string> const& args, std::string const& in, std::string const& out,
            std::vector<std::string> const& extraEnv = {}) {
    return testsupport::runProgram(args, {in, out, "/dev/null"}, extraEnv).status;
}

// Converts every input with one python3 run (its start is slow): the
// expression gives `out` from the bytes `d`, with binascii and quopri at hand.
std::vector<std::string> python(TempFolder const& folder, char const* expression,
                                std::vector<std::string> const& inputs) {
    // The index in the file name ties input i to output i. A second call for the same folder
    // writes over the files of the first, so calls must follow one another and not overlap.
    for (size_t i = 0; i < inputs.size(); ++i)
        writeFile(folder.path("py.in" + std::to_string(i)), inputs[i]);
    // The expression lands behind "out = " inside the loop, so it has to be a single Python
    // expression that gives bytes.
    std::string const program = std::string(
                                    "import binascii, quopri, sys\n"
                                    "for i in range(int(sys.argv[2])):\n"
                                    "    d = open(f'{sys.argv[1]}/py.in{i}', 'rb').read()\n"
                                    "    out = ") +
                                expression +
                                "\n"
                                "    open(f'{sys.argv[1]}/py.out{i}', 'wb').write(out)\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the folder is argv[1] and the number of
    // inputs argv[2].
    int const status =
        runTool({"python3", "-c", program, folder.root, std::to_string(inputs.size())}, "/dev/null",
                "/dev/null");
    // An ASSERT would need a function that returns void. After a failure here the outputs are read
    // all the same, so later mismatches in the test may only follow from this one.
    EXPECT_EQ(status, 0) << expression;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < inputs.size(); ++i)
        outputs.push_back(readFile(folder.path("py.out" + std::to_string(i))));
    return outputs;
}

// The xxencode alphabet in place of the uuencode one (backquote for 0) and
// back: the line layouts are the same, so sharutils and binascii check the
// layout of xxencode text through this map.
std::string translate(std::string const& text, char const* from, char const* to) {
    // Each character found in from is replaced by the one at the same index in to, so both
    // alphabets must list their values in the same order. The length mark of a full line, 45,
    // turns from "h" in xxencode into "M" in uuencode. Characters outside from stay as they are.
    std::string out = text;
    for (char& c : out)
        if (c != '\n')
            if (char const* p = std::strchr(from, c)) c = to[p - from];
    return out;
}

class TextEncodingPeerTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no tool is started without a
    // folder to work in.
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    TempFolder folder{"qztextenc."};
};

TEST_F(TextEncodingPeerTest, UuencodeWithSharutils) {
    if (!onPath("uuencode") || !onPath("uudecode")) GTEST_SKIP() << "sharutils is not installed";
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        // The second argument is worked out from the size alone, so each run asks for the same
        // bytes and a failure can be repeated.
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 3 + 1);
        writeFile(folder.path("data"), data);
        // Ours, in both alphabets, decoded by uudecode.
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_UUE, Qz_ENCODE_UUE_BQ}) {
            writeFile(folder.path("ours.uue"),
                      "begin 644 data\n" + encode(type, kLf, data) + "end\n");
            ASSERT_EQ(runTool({"uudecode", "-o", folder.path("back"), folder.path("ours.uue")},
                              "/dev/null", "/dev/null"),
                      0);
            EXPECT_EQ(readFile(folder.path("back")), data) << "type " << type;
        }
        // Theirs, decoded by ours, begin and end lines included.
        ASSERT_EQ(runTool({"uuencode", folder.path("data"), "data"}, "/dev/null",
                          folder.path("their.uue")),
                  0);
        // The comparison below cuts off only the first line. The closing line of length zero thus
        // has to come from our encoder, while "begin" and "end" are added by the test.
        std::string const theirs = readFile(folder.path("their.uue"));
        EXPECT_EQ(decode(Qz_ENCODE_UUE_BQ, theirs), data);
        // Their body is exactly what ours writes.
        EXPECT_EQ(theirs.substr(theirs.find('\n') + 1),
                  encode(Qz_ENCODE_UUE_BQ, kLf, data) + "end\n");
        // uuencode -m writes Base64 with 76-character lines and "====".
        ASSERT_EQ(runTool({"uuencode", "-m", folder.path("data"), "data"}, "/dev/null",
                          folder.path("their.b64")),
                  0);
        std::string const mime = readFile(folder.path("their.b64"));
        // Only the "begin-base64" line is cut off, since its letters are Base64 characters
        // themselves and would be taken for data. The closing "====" stays in the input, so the
        // decoder has to cope with it.
        EXPECT_EQ(decode(Qz_ENCODE_BASE64, mime.substr(mime.find('\n') + 1)), data);
    }
}

TEST_F(TextEncodingPeerTest, XxencodeLayoutWithSharutils) {
    if (!onPath("uuencode") || !onPath("uudecode")) GTEST_SKIP() << "sharutils is not installed";
    char const* const xx = qzEncodeAlphabet(Qz_ENCODE_XXE);
    // The backquote alphabet has no blank in it, so the translated text has no trailing blanks
    // that could get lost.
    char const* const uu = qzEncodeAlphabet(Qz_ENCODE_UUE_BQ);
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 5 + 2);
        writeFile(folder.path("data"), data);
        std::string const ours = encode(Qz_ENCODE_XXE, kLf, data);
        writeFile(folder.path("ours.uue"), "begin 644 data\n" + translate(ours, xx, uu) + "end\n");
        ASSERT_EQ(runTool({"uudecode", "-o", folder.path("back"), folder.path("ours.uue")},
                          "/dev/null", "/dev/null"),
                  0);
        EXPECT_EQ(readFile(folder.path("back")), data);
        ASSERT_EQ(runTool({"uuencode", folder.path("data"), "data"}, "/dev/null",
                          folder.path("their.uue")),
                  0);
        std::string const theirs = readFile(folder.path("their.uue"));
        std::string const body = theirs.substr(theirs.find('\n') + 1);
        // The last 4 characters are "end" and its line feed. Lower-case letters are not in the
        // uuencode alphabet and would pass through the translation unchanged, but they are valid
        // in xxencode, where the line would look like more data.
        EXPECT_EQ(decode(Qz_ENCODE_XXE, translate(body.substr(0, body.size() - 4), uu, xx)), data);
    }
}

TEST_F(TextEncodingPeerTest, UuencodeWithPythonBinascii) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // binascii converts one line per call, 45 bytes at most. The first byte
    // of the input picks the alphabet.
    char const* const encodeLines =
        "b''.join(binascii.b2a_uu(d[k:k + 45], backtick=d[:1] == b'B') "
        "for k in range(1, len(d), 45)) + binascii.b2a_uu(b'', backtick=d[:1] == b'B')";
    // The condition at the end drops the empty piece that split leaves behind the last line feed.
    // The closing line of length zero is passed on and decodes to nothing.
    char const* const decodeLines = "b''.join(binascii.a2b_uu(l) for l in d.split(b'\\n') if l)";
    // These lists and types run in step: index i is the same sample in each, and python() returns
    // its results in that order too.
    std::vector<std::string> data, tagged, ours;
    std::vector<Qz_ENCODE_TYPE> types;
    for (size_t size : kSizes) {
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_UUE, Qz_ENCODE_UUE_BQ}) {
            data.push_back(randomBytes(size, static_cast<uint32_t>(size) * 7 + 3));
            types.push_back(type);
            // The tag is read by encodeLines and not encoded: its range starts at 1. "B" selects
            // the backquote for zero, "S" the blank. An empty sample is then a single tag byte,
            // gives no data line and leaves just the closing line.
            tagged.push_back((type == Qz_ENCODE_UUE_BQ ? "B" : "S") + data.back());
            ours.push_back(encode(type, kLf, data.back()));
        }
    }
    std::vector<std::string> const theirs = python(folder, encodeLines, tagged);
    std::vector<std::string> const back = python(folder, decodeLines, ours);
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "size " << data[i].size() << " type " << types[i]);
        EXPECT_EQ(ours[i], theirs[i]);
        EXPECT_EQ(back[i], data[i]);
        EXPECT_EQ(decode(types[i], theirs[i]), data[i]);
    }
}

TEST_F(TextEncodingPeerTest, Base64WithCoreutils) {
    if (!onPath("base64")) GTEST_SKIP() << "coreutils base64 is not installed";
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 11 + 4);
        writeFile(folder.path("data"), data);
        // The width of 76 is the line length our encoder uses, so the two texts can be compared
        // character by character and not only by what they decode to.
        ASSERT_EQ(runTool({"base64", "-w76"}, folder.path("data"), folder.path("their.b64")), 0);
        std::string const theirs = readFile(folder.path("their.b64"));
        std::string const ours = encode(Qz_ENCODE_BASE64, kLf, data);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(decode(Qz_ENCODE_BASE64, theirs), data);
        writeFile(folder.path("ours.b64"), encode(Qz_ENCODE_BASE64, kCrLf, data));
        // The text was written with CR LF line ends. base64 takes a line feed in its stride but
        // rejects a CR as a foreign character unless -i tells it to ignore those.
        ASSERT_EQ(runTool({"base64", "-d", "-i"}, folder.path("ours.b64"), folder.path("back")), 0);
        EXPECT_EQ(readFile(folder.path("back")), data);
    }
}

TEST_F(TextEncodingPeerTest, QuotedPrintableWithPythonQuopri) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // Gathers what the encoding has to treat specially: the escape character itself, bytes above
    // 127, an empty line, blanks and a tab, a blank right before a line end, and a line of 180
    // characters that must be broken softly to stay within 76.
    std::string const text =
        "Subject line with = sign and caf\xC3\xA9\n\n  indented \tline with trailing blank \n" +
        std::string(180, 'w') + "\nlast line";
    // Once without and once with a line feed at the very end, since the last line must come back
    // exactly as it was.
    std::vector<std::string> samples = {text, text + "\n"};
    for (size_t size : kSizes)
        samples.push_back(randomBytes(size, static_cast<uint32_t>(size) * 13 + 5));
    // quopri's text form writes LF as a line end and keeps a CR as it is; a
    // bare CR is no quoted-printable text, so those go for that direction.
    std::vector<std::string> noCr, ours, oursWord;
    for (std::string const& data : samples) {
        noCr.push_back(data);
        noCr.back().erase(std::remove(noCr.back().begin(), noCr.back().end(), '\r'),
                          noCr.back().end());
        ours.push_back(encode(Qz_ENCODE_QP, kLf, data));
        oursWord.push_back(encode(Qz_ENCODE_QP_WORD, kLf, data));
    }
    std::vector<std::string> const back = python(folder, "quopri.decodestring(d)", ours);
    // decodestring runs without its header mode, in which an underscore stands for a blank. Here
    // an underscore decodes to itself, so the word form has to read correctly as plain
    // quoted-printable text.
    std::vector<std::string> const backWord = python(folder, "quopri.decodestring(d)", oursWord);
    std::vector<std::string> const theirs = python(folder, "quopri.encodestring(d)", noCr);
    // The binary form of the same codec escapes CR and LF too.
    std::vector<std::string> const theirsBinary =
        python(folder, "binascii.b2a_qp(d, istext=False)", samples);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].size());
        EXPECT_EQ(back[i], samples[i]);
        EXPECT_EQ(backWord[i], samples[i]);
        // What quopri encoded was the copy without CR, so that is what must come back. The binary
        // form was given the full sample and is compared with it, CR included.
        EXPECT_EQ(decode(Qz_ENCODE_QP, theirs[i]), noCr[i]);
        EXPECT_EQ(decode(Qz_ENCODE_QP, theirsBinary[i]), samples[i]);
    }
}

TEST_F(TextEncodingPeerTest, ArmourWithGpg) {
    if (!onPath("gpg")) GTEST_SKIP() << "gpg is not installed";
    // A home folder of its own keeps gpg away from the keys and settings of the user who runs the
    // test. It is closed to others because gpg complains about a home folder with wider
    // permissions.
    std::string const home = folder.path("gnupg");
    ASSERT_TRUE(std::filesystem::create_directory(home));
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    std::vector<std::string> const env = {"GNUPGHOME=" + home};
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 17 + 6);
        writeFile(folder.path("data"), data);
        writeFile(folder.path("ours.asc"), "-----BEGIN PGP ARMORED FILE-----\n\n" +
                                               encode(Qz_ENCODE_ARMOR, kLf, data) +
                                               "-----END PGP ARMORED FILE-----\n");
        ASSERT_EQ(runTool({"gpg", "--batch", "--quiet", "--dearmor"}, folder.path("ours.asc"),
                          folder.path("back"), env),
                  0);
        EXPECT_EQ(readFile(folder.path("back")), data);

        ASSERT_EQ(runTool({"gpg", "--batch", "--quiet", "--enarmor"}, folder.path("data"),
                          folder.path("their.asc"), env),
                  0);
        std::string const theirs = readFile(folder.path("their.asc"));
        // gpg may put header lines such as a comment below the BEGIN line, so the body starts
        // behind the first empty line and not at a fixed place. The END line stays in the body
        // given to the decoder.
        size_t const bodyAt = theirs.find("\n\n");
        ASSERT_NE(bodyAt, std::string::npos);
        std::string const body = theirs.substr(bodyAt + 2);
        EXPECT_EQ(decode(Qz_ENCODE_ARMOR, body), data);
        // Their CRC line, altered, no longer checks.
        std::string altered = body;
        size_t crcAt = 0;  // the CRC line's "="
        // Without data the CRC line comes first in the body, so there is no line feed before its
        // "=". Otherwise searching for "=" right after a line feed finds only the CRC line:
        // padding stands at the end of a Base64 group and never opens a line.
        if (body[0] != '=') {
            size_t const lineEnd = body.find("\n=");
            ASSERT_NE(lineEnd, std::string::npos);
            crcAt = lineEnd + 1;
        }
        // The second of the four CRC characters is exchanged for another valid one. A fixed "Q"
        // could be the character already there, and the text would then be unchanged; "R" covers
        // that case.
        altered[crcAt + 2] = altered[crcAt + 2] == 'Q' ? 'R' : 'Q';
        EXPECT_THAT([&] { decode(Qz_ENCODE_ARMOR, altered); }, throwsCode(QzErr::CheckValue));
    }
}

// BinHex 4.0 below its character layer: run-length coding (0x90), then a
// header, the data fork and the resource fork, each with a CRC-16 (XMODEM).
std::string undoRunLength(std::string const& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        auto const b = static_cast<unsigned char>(in[i]);
        if (b != 0x90 || i + 1 == in.size()) {
            out += static_cast<char>(b);
            continue;
        }
        // The count includes the byte already written: "r" 0x90 0x05 stands for five "r", so four
        // are added, and a count of 1 adds none. A count of 0 marks a literal 0x90, which can be
        // repeated in turn: 0x90 0x00 0x90 0x03 gives three of them. A 0x90 at the very end has no
        // count and is kept as it is, and a count with nothing before it is dropped.
        auto const n = static_cast<unsigned char>(in[++i]);
        if (n == 0)
            out += '\x90';
        else if (!out.empty())
            out.append(n - 1u, out.back());
    }
    return out;
}

uint16_t crc16Xmodem(std::string const& data, size_t from, size_t length) {
    // Starts from 0, takes the high bit first and has no final XOR, so an empty fork has the CRC
    // 0. The single byte 0x01 gives 0x0100, is shifted seven times to 0x8000, and the eighth step
    // leaves 0x1021.
    uint16_t crc = 0;
    for (size_t i = from; i < from + length; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t bigEndian(std::string const& s, size_t at, size_t width) {
    // The first byte ends up highest: 0x01 0x02 with width 2 gives 258. The width may be 4 at
    // most, and the caller has to make sure the bytes exist; the length assertions in the test
    // below do that before each call.
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST_F(TextEncodingPeerTest, BinHexCharactersFromMacutils) {
    if (!onPath("binhex") || !onPath("hexbin")) GTEST_SKIP() << "macutils is not installed";
    std::vector<std::string> samples;
    for (size_t size : kSizes)
        samples.push_back(randomBytes(size, static_cast<uint32_t>(size) * 19 + 7));
    // Runs for the run-length layer, a literal 0x90 among them.
    samples.push_back(std::string(300, 'r') + "\x90\x90\x90" + std::string(2, '\0') + "x");
    // The last sample starts with 300 equal bytes, more than one count byte can express, so its
    // run has to be split. The two zero bytes are built by count because a zero in a literal would
    // end the string.
    for (std::string const& data : samples) {
        SCOPED_TRACE(data.size());
        writeFile(folder.path("data"), data);
        for (char const* const option : {"-d", "-R"}) {
            // Run in the folder on the bare name: binhex keeps the name as
            // given and writes a broken header for one over 63 bytes, which
            // a long temporary folder would give.
            std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec binhex \"$@\"",
                                             folder.root, "-d"};
            // sh takes the folder as $0 and everything after it as "$@", so what is added here
            // reaches binhex as its arguments. The file name has to come last, behind the options.
            if (std::string(option) == "-R") args.push_back("-R");
            args.push_back("data");
            ASSERT_EQ(runTool(args, "/dev/null", folder.path("data.hqx")), 0);
            std::string const hqx = readFile(folder.path("data.hqx"));
            // The encoded characters start behind the first colon; the line of plain text before
            // it belongs to no layer and must not reach the decoder.
            size_t const colon = hqx.find(':');
            ASSERT_NE(colon, std::string::npos);
            std::string const layer =
                undoRunLength(decodeWith(Qz_ENCODE_BINHEX, hqx.substr(colon + 1), {333, 4096, 40}));

            // The header: name, version, type, creator, flags, fork lengths.
            ASSERT_GE(layer.size(), 1u);
            size_t const nameLength = static_cast<unsigned char>(layer[0]);
            // For the name "data" this is 1 + 4 + 1 + 4 + 4 + 2 + 4 + 4 = 24. The header CRC then
            // fills bytes 24 and 25, and the data fork starts at 26.
            size_t const headerLength = 1 + nameLength + 1 + 4 + 4 + 2 + 4 + 4;
            ASSERT_GE(layer.size(), headerLength + 2);
            EXPECT_EQ(layer.substr(1, nameLength), "data");
            // The CRC covers the header from the length byte of the name up to the fork lengths,
            // but not its own two bytes.
            EXPECT_EQ(crc16Xmodem(layer, 0, headerLength), bigEndian(layer, headerLength, 2));
            // The two fork lengths are the last 8 bytes of the header, data first, so counting
            // back from its end finds them for a name of any length.
            uint32_t const dataLength = bigEndian(layer, headerLength - 8, 4);
            uint32_t const resourceLength = bigEndian(layer, headerLength - 4, 4);
            size_t const dataAt = headerLength + 2;
            // Both forks carry a CRC, even an empty one. With 10 data bytes and no resource fork
            // the layer has 26 + 10 + 2 + 0 + 2 = 40 bytes. The equality also guarantees that the
            // reads below stay inside the layer.
            ASSERT_EQ(layer.size(), dataAt + dataLength + 2 + resourceLength + 2);
            EXPECT_EQ(layer.substr(dataAt, dataLength), data);
            EXPECT_EQ(crc16Xmodem(layer, dataAt, dataLength),
                      bigEndian(layer, dataAt + dataLength, 2));

            // hexbin undoes all of it; its data fork is the same.
            ASSERT_EQ(runTool({"hexbin", "-s", folder.path("data.hqx")}, "/dev/null",
                              folder.path("data.bin")),
                      0);
            std::string const macBinary = readFile(folder.path("data.bin"));
            ASSERT_GE(macBinary.size(), 128u);
            // MacBinary has a header of 128 bytes with the length of the data fork at offset 83,
            // high byte first, and the fork itself follows the header directly. The file may be
            // padded behind it, so the length is read from the header and not taken from the file
            // size.
            uint32_t const theirLength = bigEndian(macBinary, 83, 4);
            ASSERT_GE(macBinary.size(), 128u + theirLength);
            EXPECT_EQ(macBinary.substr(128, theirLength), layer.substr(dataAt, dataLength));
        }
    }
}

}  // namespace

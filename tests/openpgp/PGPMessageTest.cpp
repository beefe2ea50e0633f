// Messages written and read back through the library: every compression
// algorithm in both framings, read from a seekable and from a read-once
// input; the literal packet's name, date and format; the armour's header
// and comment; one item only; a tar archive inside; what a message holds
// that is not read yet.
#include <gtest/gtest.h>

#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/update/QzArchiveCreate.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"
#include "tests/openpgp/PGPMessages.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"

namespace {

using pgptest::ReadChoice;
using pgptest::readMessage;
using pgptest::WriteChoice;
using pgptest::writeMessage;
using testsupport::ByteStream;

// One way of compressing a message, with what the packet and the reader then show for it. ZIP and
// ZLIB share the method Deflate and differ by the zlib flag, so the reader reports the same method
// for both and the octet in the packet is what tells them apart.
struct AlgorithmRow {
    char const* name;
    Qz_COMPRESS_METHOD method;
    bool zlib;
    unsigned char algorithm;  // the octet written
    uint32_t readMethod;      // what the reader reports
};
constexpr AlgorithmRow kAlgorithms[] = {
    {"none", Qz_COMPRESS_STORE, false, 0, Qz_COMPRESS_STORE},
    {"zip", Qz_COMPRESS_DEFLATE, false, 1, Qz_COMPRESS_DEFLATE},
    {"zlib", Qz_COMPRESS_DEFLATE, true, 2, Qz_COMPRESS_DEFLATE},
    {"bzip2", Qz_COMPRESS_BZIP2, false, 3, Qz_COMPRESS_BZIP2},
};

// The compressed packet's algorithm octet: after 0xC8 and its first length
// (one octet for a partial chunk or a short body, two for up to 8383).
unsigned char algorithmOctet(std::string const& message) {
    // For C8 05 01 the first length octet is 5, so the algorithm is at index 2. For C8 C1 2C 02 it
    // is 193, which opens a two-octet length of (193 - 192) * 256 + 44 + 192 = 492, and the
    // algorithm is at index 3. A partial chunk starts at 224 and has one length octet again.
    unsigned char const first = static_cast<unsigned char>(message[1]);
    return static_cast<unsigned char>(message[first >= 192 && first < 224 ? 3 : 2]);
}

TEST(PGPMessageTest, EveryAlgorithmRoundTripsInBothFramingsAndBothReadings) {
    // No data at all, a short body, and one that, stored uncompressed, is longer than the 8383
    // octets a two-octet length can state.
    std::string const sizes[] = {std::string(), testsupport::pattern(100, 1),
                                 testsupport::pattern(300000, 2)};
    for (AlgorithmRow const& row : kAlgorithms) {
        for (bool const armour : {false, true}) {
            for (std::string const& data : sizes) {
                // Written once and read twice below, so both ways of reading get the same octets.
                std::string const message =
                    writeMessage(data, {.method = row.method, .zlib = row.zlib, .armour = armour});
                SCOPED_TRACE(std::string(row.name) + (armour ? " armoured " : " binary ") +
                             std::to_string(data.size()));
                if (armour) {
                    EXPECT_EQ(message.rfind("-----BEGIN PGP MESSAGE-----\n", 0), 0u);
                    // The closing line is 26 characters long with its line end, so nothing may
                    // follow it.
                    EXPECT_EQ(message.substr(message.size() - 26), "-----END PGP MESSAGE-----\n");
                } else {
                    EXPECT_EQ(static_cast<unsigned char>(message[0]), 0xC8);
                    // Looked at in the binary form, since the armour hides the octet in Base64.
                    EXPECT_EQ(algorithmOctet(message), row.algorithm);
                }
                for (bool const seekable : {true, false}) {
                    pgptest::ReadResult const read = readMessage(message, {.seekable = seekable});
                    ASSERT_EQ(read.code, 0u) << "seekable " << seekable;
                    EXPECT_EQ(read.data, data);
                    EXPECT_EQ(read.name, L"data.bin");
                    EXPECT_EQ(read.reader->getCompressMethodID(), row.readMethod);
                }
            }
        }
    }
}

// Looks at the octets of the literal packet and then at what the reader makes of them.
TEST(PGPMessageTest, TheLiteralPacketCarriesTheLastNameComponentAndTheTimeOfWriting) {
    // Taken before the writing; together with the clock read after it, this brackets the time in
    // the packet.
    QzDate const before = QzDate::currentTime();
    std::string const message =
        writeMessage("abc", {.method = Qz_COMPRESS_STORE, .name = L"docs/report.txt"});
    // None: the literal packet stands in the clear after C8, its length, 0.
    std::string const literal = message.substr(3);
    EXPECT_EQ(static_cast<unsigned char>(literal[0]), 0xCB);
    // After the tag and a one-octet length come the format b, the name's length 0x0A (10) and the
    // ten characters of report.txt, 12 octets together; docs/ is gone. The escape \x0A ends before
    // the r because r is not a hexadecimal digit.
    EXPECT_EQ(literal.substr(2, 12), std::string("b\x0Areport.txt", 12));
    pgptest::ReadResult const read = readMessage(message);
    EXPECT_EQ(read.name, L"report.txt");
    EXPECT_EQ(read.size, 3u);
    EXPECT_GE(read.date.getStdTime64(), before.getStdTime64());
    EXPECT_LE(read.date.getStdTime64(), QzDate::currentTime().getStdTime64());
}

// The literal packet states its name's length in a single octet, so 255 is the longest name it can
// hold.
TEST(PGPMessageTest, ANameOf255OctetsIsWrittenAndOneOf256Refused) {
    EXPECT_EQ(readMessage(writeMessage("x", {.name = std::wstring(255, L'n')})).name,
              std::wstring(255, L'n'));
    // The limit counts UTF-8 octets, not characters: the euro sign takes three, so 86 of them make
    // 258 octets, while 85 would make 255 and fit.
    for (std::wstring const& name : {std::wstring(256, L'n'), std::wstring(86, L'\u20AC')}) {
        try {
            writeMessage("x", {.name = name});
            // Records the failure without leaving the test, so that the second name is tried as
            // well.
            ADD_FAILURE() << name.size() << " characters were written";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzErr::InvalidArgument);
        }
    }
}

// A comment and armour setting for the writer, with the text the message then has to begin with.
struct ArmourRow {
    std::wstring comment;
    // Asks for armour outright. The rows with a comment leave it false and still expect an
    // armoured message, since only the armour header has room for a comment.
    bool flag;
    std::string header;  // everything before the Base64 text
};

TEST(PGPMessageTest, TheArmourHeaderFoldsTheCommentIntoLinesOf65Octets) {
    std::string const begin = "-----BEGIN PGP MESSAGE-----\nVersion: KORVANE Tessel 10.0 (UNIX)\n";
    // 70 characters give one line of 65 and one of 5. A CR LF pair within the comment turns into a
    // single space, so "abc\r\ndef" stays on one line as "abc def". An empty comment writes no
    // Comment line, and the blank line that ends the header follows Version directly.
    ArmourRow const rows[] = {
        {.comment = L"", .flag = true, .header = begin + "\n"},
        {.comment = std::wstring(70, L'c'),
         .flag = false,
         .header = begin + "Comment: " + std::string(65, 'c') + "\nComment: ccccc\n\n"},
        {.comment = L"abc\r\ndef", .flag = false, .header = begin + "Comment: abc def\n\n"},
        // Spaces from line ends are cut where a line breaks; the next line
        // then starts with one.
        {.comment = std::wstring(64, L'a') + L"\n\nb",
         .flag = false,
         .header = begin + "Comment: " + std::string(64, 'a') + "\nComment:   b\n\n"},
    };
    for (ArmourRow const& row : rows) {
        std::string const message =
            writeMessage("data", {.armour = row.flag, .comment = row.comment});
        // The header is compared up to and including its blank line; the Base64 text after it
        // holds the time of writing and so differs between runs.
        EXPECT_EQ(message.substr(0, row.header.size()), row.header);
        pgptest::ReadResult const read = readMessage(message);
        ASSERT_EQ(read.code, 0u);
        EXPECT_EQ(read.data, "data");
    }
}

TEST(PGPMessageTest, TheArmourCommentBecomesTheArchiveComment) {
    // Armour is not asked for; the comment alone brings it about.
    std::string const message = writeMessage("data", {.comment = L"nightly backup"});
    pgptest::ReadResult const read = readMessage(message);
    ASSERT_EQ(read.code, 0u);
    EXPECT_EQ(std::wstring(read.reader->getComment()), L"nightly backup");
}

TEST(PGPMessageTest, TextIsWrittenAsTextOnlyWhereLineEndsAreToBeTranslated) {
    QzPtr<ArchiveContext> const context = pgptest::newContext();
    // Writes two lines with the given content type and line-end mode, and returns what reading the
    // message gives. Storing without compression keeps the test to the literal packet.
    auto const written = [&](Qz_CONTENT_TYPE content, Qz_EOL eol) {
        QzPtr<ByteStream> const out = ByteStream::create();
        QzPtr<PGPCreateArchive> const writer = pgptest::newWriter(context.get(), out.get());
        QzPtr<QzItemOptions> const options = qzCreateItemOptions(Qz_ARCHIVE_PGP);
        options->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        options->setContentType(content);
        options->setEOLMode(eol);
        QzStat status(L"notes.txt", QzStatMask::Name);
        QzPtr<ByteStream> const source = ByteStream::create("one\ntwo\n");
        writer->addItem(context.get(), status, nullptr, source.get(), options.get());
        writer->save(context.get());
        // The writer may judge the content for itself, but the caller's options have to keep what
        // was set, so that they can serve for another item.
        EXPECT_EQ(options->getContentType(), content);
        return readMessage(out->bytes());
    };
    // The default (judge the content) with no translation asked: the bytes
    // as they are, so that they come back as they went in.
    pgptest::ReadResult const plain = written(Qz_CONTENT_DETECT, Qz_EOL_NONE);
    EXPECT_EQ(plain.data, "one\ntwo\n");
    // Bit 0x800 of the item's flags is what the two halves of this test tell apart: clear for data
    // written as it is, set for data written as text.
    EXPECT_EQ(plain.flags & 0x800, 0u);
    for (Qz_CONTENT_TYPE const content : {Qz_CONTENT_TEXT, Qz_CONTENT_DETECT}) {
        pgptest::ReadResult const text = written(content, Qz_EOL_UNIX);
        // OpenPGP text has CR LF line ends, and this reading does not translate them back: 8
        // octets went in and 10 come out. With DETECT the writer has to find out from the content
        // that this is text.
        EXPECT_EQ(text.data, "one\r\ntwo\r\n");
        EXPECT_NE(text.flags & 0x800, 0u);
    }
}

// A second item and a folder are both refused, and the first item still has to come out whole.
TEST(PGPMessageTest, TheMessageTakesOneItemOnly) {
    QzPtr<ArchiveContext> const context = pgptest::newContext();
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<PGPCreateArchive> const writer = pgptest::newWriter(context.get(), out.get());
    QzStat first(L"one", QzStatMask::Name);
    QzPtr<ByteStream> const a = ByteStream::create("first");
    writer->addItem(context.get(), first, nullptr, a.get(), nullptr);
    QzStat second(L"two", QzStatMask::Name);
    QzPtr<ByteStream> const b = ByteStream::create("second");
    try {
        writer->addItem(context.get(), second, nullptr, b.get(), nullptr);
        FAIL() << "a second item was taken";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzPGPErr::SecondItem);
    }
    // A folder is turned down by the return value, unlike the second item, which throws.
    EXPECT_FALSE(writer->addFolder(context.get(), second, nullptr, nullptr));
    // The message is finished after both refusals, so neither may have spoilt the state of the
    // writer or left octets in the output.
    writer->save(context.get());
    pgptest::ReadResult const read = readMessage(out->bytes());
    EXPECT_EQ(read.data, "first");
    EXPECT_EQ(read.name, L"one");
}

// Writes two files as a tar archive within a message, then reads them back as separate items from
// a seekable and from a read-once input.
TEST(PGPMessageTest, ATarArchiveInsideIsListedAndExtractedAsItsMembers) {
    QzSessionPtr const session = testsupport::programSession();
    QzPtr<ArchiveContext> const context = pgptest::newContext();
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<QzCreateArchive> const writer =
        qzCreateArchiveStream(session.get(), context.get(), out.get(),
                              static_cast<Qz_ARCHIVE_TYPE>(Qz_ARCHIVE_TAR_PGP), nullptr);
    std::string const contents[] = {"alpha\n", testsupport::pattern(70000, 5)};
    wchar_t const* const names[] = {L"a.txt", L"sub/b.bin"};
    for (int i = 0; i < 2; ++i) {
        QzStat status(names[i], QzStatMask::Name | QzStatMask::Size);
        // A tar header states the size before the data, so the size is set along with the name
        // before the item is added.
        status.setSize(contents[i].size());
        QzPtr<ByteStream> const source = ByteStream::create(contents[i]);
        writer->addItem(context.get(), status, nullptr, source.get(), nullptr);
    }
    writer->save(context.get());

    for (bool const seekable : {true, false}) {
        QzPtr<PGPExtractArchive> const reader = PGPExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        QzPtr<ByteStream> const in = ByteStream::create(out->bytes(), seekable);
        ASSERT_TRUE(reader->initializeStream(in.get()));
        // Listing comes before extraction and needs an input that can go back; the read-once input
        // goes straight to extractArchive.
        if (seekable) {
            reader->loadDirectory(context.get());
            ASSERT_EQ(reader->itemCount(QzItemKind::Files, true), 2u);
        }
        std::vector<std::wstring> seen;
        // State for the callback, which captures nothing and gets this through its data pointer.
        // targets keeps hold of the streams so that their bytes can be compared once extraction is
        // over.
        struct Walk {
            std::vector<std::wstring>* seen;
            std::vector<QzPtr<ByteStream>> targets;
        } walk{&seen, {}};
        auto const callback = [](QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                                 QzPtr<QzStream>& target, unsigned int value, void* data) {
            auto* const w = static_cast<Walk*>(data);
            // Folders, such as the sub of sub/b.bin, are answered with 1 at Begin; the two targets
            // expected below stand for files.
            if (phase == QzExtractPhase::Begin && (item->getFlags() & QzItemFlag::Folder))
                return 1u;
            // Gives the item a new stream to be written to and notes its name in the same turn, so
            // seen and targets keep the same order.
            if (phase == QzExtractPhase::Extract) {
                w->targets.push_back(ByteStream::create());
                target = QzPtr<QzStream>(w->targets.back().get());
                w->seen->push_back(item->getName());
            }
            if (phase == QzExtractPhase::End) {
                EXPECT_EQ(value, 0u);
            }
            return 0u;
        };
        reader->extractArchive(context.get(), callback, &walk, pgptest::kDecoded);
        // Has to stop the test on a wrong number, because the lines below index seen and targets.
        ASSERT_EQ(walk.targets.size(), 2u) << "seekable " << seekable;
        EXPECT_EQ(seen[0], L"a.txt");
        EXPECT_EQ(walk.targets[0]->bytes(), contents[0]);
        EXPECT_EQ(walk.targets[1]->bytes(), contents[1]);
    }
}

// save() reports by its result that there was nothing to write, and the output stays empty,
// without so much as a packet header.
TEST(PGPMessageTest, SaveWithoutAnItemWritesNoMessage) {
    QzPtr<ArchiveContext> const context = pgptest::newContext();
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<PGPCreateArchive> const writer = pgptest::newWriter(context.get(), out.get());
    EXPECT_FALSE(writer->save(context.get()));
    EXPECT_TRUE(out->bytes().empty());
}

// Sets an encryption method but neither a passphrase nor a recipient's key. The writer has to
// refuse when the item is added, not fall back to a plain message.
TEST(PGPMessageTest, EncryptionWithoutPassphraseOrKeyIsRefusedNotWrittenInTheClear) {
    QzPtr<ArchiveContext> const context = pgptest::newContext();
    QzPtr<QzArchiveOptions> const options = qzCreateArchiveOptions(Qz_ARCHIVE_PGP);
    auto* const cd = qzQuery<QzArchiveOptionsCD>(options.get());
    ASSERT_TRUE(cd);
    cd->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x6610), 256, 1);
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<PGPCreateArchive> const writer =
        pgptest::newWriter(context.get(), out.get(), options.get());
    QzStat status(L"secret", QzStatMask::Name);
    QzPtr<ByteStream> const source = ByteStream::create("x");
    try {
        writer->addItem(context.get(), status, nullptr, source.get(), nullptr);
        FAIL() << "an encrypted message was written unencrypted";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::InvalidArgument);
    }
    // A literal packet in the clear would show the item's name, so looking for it also catches a
    // message that was begun before the refusal.
    EXPECT_EQ(out->bytes().find("secret"), std::string::npos);
}

}  // namespace

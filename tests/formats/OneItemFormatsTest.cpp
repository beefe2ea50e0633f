// The one-item files through their readers and writers: gzip (every
// member's CRC checked, a damaged one reported as 1002), bzip2, and
// uuencoded text in the forms other tools write.
#include <gtest/gtest.h>

#include <string>

#include "archive/extract/ExtractArchiveItemStream.h"
#include "codec/DeflateCompressStream.h"
#include "crypto/CrcTable.h"
#include "formats/BZip2CreateArchive.h"
#include "formats/BZip2ExtractArchive.h"
#include "formats/GZipCreateArchive.h"
#include "formats/GZipExtractArchive.h"
#include "formats/UUDecodeArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "tests/support/ByteStream.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::ByteStream;

// A deflated ZIP entry as the ZIP reader shows it: method 8, its CRC-32
// (0 and marked known, as a WinZip AES entry of vendor version 2 has it),
// the compressed bytes for flags 2 and the plain ones for flags 4.
class DeflatedEntry final : public BaseArchiveItem {
  public:
    // With the constructor and destructor private, an entry can't be a local variable or be
    // deleted from outside, so it is made here and held by a QzPtr.
    static QzPtr<DeflatedEntry> create(uint32_t crc) {
        QzPtr<DeflatedEntry> item(new DeflatedEntry);
        item->crc = crc;
        return item;
    }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_DEFLATE; }
    unsigned int getCheckSum() override { return crc; }
    // Size, checksum and compressed size known, as a ZIP entry's are.
    unsigned int getUsageMask() override { return 0x3F007F; }
    // getUsageMask answers the same whatever stands here, so a 0 is still announced as a known
    // checksum.
    uint32_t crc = 0;

  private:
    DeflatedEntry() = default;
    ~DeflatedEntry() override = default;
};

// Stands in for a ZIP archive without parsing one. It holds the same data in both forms, hands out
// one of them by the flags, and records those flags so that a test can see which form the writer
// asked for.
class ZipSource final : public ExtractArchive {
  public:
    ZipSource(std::string plainBytes, std::string deflatedBytes)
        : plain(std::move(plainBytes)), deflated(std::move(deflatedBytes)) {}
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }
    bool loadDirectory(QzArchiveContext*) override { return true; }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem* item,
                                  unsigned int flags) override {
        asked.push_back(flags);
        // Only flags of exactly 2 give the deflated bytes; any other value, 4 among them, gives
        // the plain ones.
        QzPtr<ByteStream> bytes = ByteStream::create(flags == 2 ? deflated : plain);
        return QzPtr<QzStream>(
            ExtractArchiveItemStream::create(bytes.get(), item, flags, nullptr, nullptr, nullptr)
                .get());
    }
    std::vector<unsigned int> asked;

  private:
    std::string plain;
    std::string deflated;
};
using testsupport::RecordingListener;

// Each test gets its own session, context and listener. written() makes a file, extracted() reads
// one back, and checksumResult() looks at the notices gathered meanwhile. Those pile up over a
// test, so they are cleared between extractions whose results are checked.
class OneItemFormatsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        for (int i = 0; i < 5000; ++i)
            data += std::to_string(i * 31 % 977) + "\n";
    }

    template <class Writer>
    std::string written(QzPtr<Writer> writer) {
        QzPtr<ByteStream> out = ByteStream::create();
        writer->initialize(session.get(), nullptr, out.get(), nullptr, 0);
        QzStat status(L"dir/report.txt", QzStatMask::Name | QzStatMask::Size);
        status.setSize(data.size());
        // A source of its own for each addItem call, so the second one can't fail merely because
        // its stream was already read to the end.
        QzPtr<ByteStream> source = ByteStream::create(data);
        EXPECT_TRUE(writer->addItem(context.get(), status, nullptr, source.get(), nullptr));
        // One item only.
        QzPtr<ByteStream> again = ByteStream::create(data);
        EXPECT_THROW(writer->addItem(context.get(), status, nullptr, again.get(), nullptr),
                     QzException);
        // The bytes are taken only after save. Callers extract them again, which also shows that
        // the refused second item left the first one whole.
        writer->save(context.get());
        return out->bytes();
    }

    // The one item's data through extractStream with its checks.
    std::string extracted(QzPtr<ExtractArchive> reader, std::string const& bytes,
                          std::string* name = nullptr) {
        // Held until the function returns, as is the reader, because the data is still being read
        // during copyTo at the end.
        QzPtr<ByteStream> in = ByteStream::create(bytes);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(in.get());
        EXPECT_TRUE(reader->loadDirectory(context.get()));
        QzArchiveItem* const item = reader->getItem(0, QzItemKind::All);
        if (!item) return "no item";
        // Appends to what the caller passes, so the string must start empty. Each wide character
        // is cut to one char, which is enough for the ASCII names used here.
        if (name)
            for (wchar_t const* c = item->getName(); c && *c; ++c)
                name->push_back(static_cast<char>(*c));
        QzPtr<QzStream> source =
            reader->extractStream(context.get(), item, 0xC | QzExtractFlag::Checked);
        QzPtr<ByteStream> target = ByteStream::create();
        // The largest count means copying to the end of the data. A null source leaves the result
        // empty, and an exception goes on to the caller, which the damaged gzip case relies on.
        if (source) source->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr);
        return target->bytes();
    }

    unsigned int checksumResult() const {
        // The start value differs from both 0 and 1002, so a run that never announced a checksum
        // result can't pass for either. When several notices match, the last one counts.
        unsigned int result = ~0u;
        for (auto const& n : listener->notices)
            if (n.kind == 'e' && n.phase == Qz_PROGRESS_CHECKSUM) result = n.value;
        return result;
    }

    // Declared first and so destroyed last, after the context that was made from it.
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
    std::string data;
};

TEST_F(OneItemFormatsTest, GzipMembersAreEachCheckedAndJoined) {
    std::string const one = written(GZipCreateArchive::create());
    std::string name;
    EXPECT_TRUE(extracted(QzPtr<ExtractArchive>(GZipExtractArchive::create().get()), one, &name) ==
                data);
    EXPECT_EQ(name, "report.txt");
    EXPECT_EQ(checksumResult(), 0u);

    // Without this, the 0 from the first extraction would still be found if the second one
    // announced nothing.
    listener->notices.clear();
    EXPECT_TRUE(extracted(QzPtr<ExtractArchive>(GZipExtractArchive::create().get()), one + one) ==
                data + data);
    EXPECT_EQ(checksumResult(), 0u);

    // A flipped CRC byte in the second member's trailer.
    std::string damaged = one + one;
    // A gzip member ends with four bytes of CRC-32 and four of length, so the eighth byte from the
    // end is the first CRC byte. The first member stays intact.
    damaged[damaged.size() - 8] ^= 1;
    // It is reported, and it fails the extraction.
    listener->notices.clear();
    EXPECT_THROW(extracted(QzPtr<ExtractArchive>(GZipExtractArchive::create().get()), damaged),
                 QzException);
    EXPECT_EQ(checksumResult(), 1002u);

    // Trailing bytes that are no member end the data quietly.
    listener->notices.clear();
    EXPECT_TRUE(extracted(QzPtr<ExtractArchive>(GZipExtractArchive::create().get()),
                          one + "garbage!") == data);
    EXPECT_EQ(checksumResult(), 0u);
}

// A deflated ZIP entry is copied raw only when its CRC-32 is known: one that
// holds 0 for its data is compressed anew, so the trailer is right.
TEST_F(OneItemFormatsTest, ZipEntryWithoutItsCrcIsRecompressed) {
    QzPtr<ByteStream> packed = ByteStream::create();
    {
        QzPtr<DeflateCompressStream> deflate =
            DeflateCompressStream::create(packed.get(), Qz_COMPRESS_DEFLATE, 6);
        deflate->write(data.data(), static_cast<uint32_t>(data.size()));
        // The deflate data is complete only after close, so packed is not read before it.
        deflate->close();
    }
    // The caller supplies both the all-ones seed and the final inversion of the usual CRC-32.
    uint32_t const crc =
        qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    for (uint32_t stored : {crc, 0u}) {
        SCOPED_TRACE(stored);
        // A new source each round, so asked holds the flags of this round alone.
        QzPtr<ZipSource> source(new ZipSource(data, packed->bytes()));
        QzPtr<DeflatedEntry> entry = DeflatedEntry::create(stored);
        entry->setName(L"e.txt");
        entry->setSize(data.size());
        QzPtr<GZipCreateArchive> writer = GZipCreateArchive::create();
        QzPtr<ByteStream> out = ByteStream::create();
        writer->initialize(session.get(), nullptr, out.get(), nullptr, 0);
        writer->addExistingItem(context.get(), source.get(), entry.get(), nullptr, nullptr,
                                nullptr);
        EXPECT_EQ(source->asked.back(), stored ? 2u : 4u) << "raw only with a known CRC";
        listener->notices.clear();
        // Had the entry with 0 been copied raw, its 0 would have ended up in the trailer and this
        // checked extraction would fail.
        EXPECT_TRUE(extracted(QzPtr<ExtractArchive>(GZipExtractArchive::create().get()),
                              out->bytes()) == data);
        EXPECT_EQ(checksumResult(), 0u);
    }
}

TEST_F(OneItemFormatsTest, Bzip2RoundTrip) {
    std::string const bytes = written(BZip2CreateArchive::create());
    ASSERT_EQ(bytes.substr(0, 3), "BZh");
    EXPECT_TRUE(extracted(QzPtr<ExtractArchive>(BZip2ExtractArchive::create().get()), bytes) ==
                data);
    // Done by hand because extracted() expects loadDirectory to succeed. Foreign data must give
    // false here, not an exception.
    QzPtr<BZip2ExtractArchive> notBzip2 = BZip2ExtractArchive::create();
    QzPtr<ByteStream> in = ByteStream::create("not bzip2");
    notBzip2->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    notBzip2->initializeStream(in.get());
    EXPECT_FALSE(notBzip2->loadDirectory(nullptr));
}

// "hello world\n" in the forms other tools write.
TEST_F(OneItemFormatsTest, UuencodedTextInEachForm) {
    struct Case {
        char const* label;
        Qz_ENCODE_TYPE type;
        std::string text;
        char const* name;
    };
    // The first character of a body line is its length plus 32: the comma is 44, so 12 bytes,
    // carried by the 16 characters after it. The first four, ":&5L", are 26, 6, 21 and 44, which
    // join into "hel". A backquote or a blank alone is a line of length 0. All three cases pass
    // the same type, so the Base64 body has to be recognized from its header line.
    Case const cases[] = {
        {"sharutils, mail text before", Qz_ENCODE_UUE_BQ,
         "From: a\nbeginning of the message\nbegin: not either\n\nbegin 644 dir/hello.txt\n"
         ",:&5L;&\\@=V]R;&0*\n`\nend\n",
         "hello.txt"},
        // python3's b2a_uu writes a blank for 0 (here in the zero line).
        {"python3 blanks", Qz_ENCODE_UUE_BQ, "begin 644 hello.txt\n,:&5L;&\\@=V]R;&0*\n \nend\n",
         "hello.txt"},
        {"Base64 body", Qz_ENCODE_UUE_BQ, "begin-base64 644 hello.txt\naGVsbG8gd29ybGQK\n====\n",
         "hello.txt"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each case, since extracted() appends to it.
        std::string name;
        EXPECT_EQ(
            extracted(QzPtr<ExtractArchive>(UUDecodeArchive::create(c.type).get()), c.text, &name),
            "hello world\n");
        EXPECT_EQ(name, c.name);
    }
}

}  // namespace

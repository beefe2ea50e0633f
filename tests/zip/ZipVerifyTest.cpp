// The verifying copy of an entry through the ZIP reader: CRC-32 and size
// checks with and without an archive context, data descriptors behind the
// data, the WinZip AES and HMAC results of the decryption stream, line-end
// and record conversion after the checksum, signature records, and the
// refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/extract/ExtractOutput.h"
#include "foundation/QzSession.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/FilteredStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/zip/ZipCheckedCopy.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipVerify.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::RecordingListener;

uint32_t crcOf(std::string const& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<Bytef const*>(s.data()), static_cast<uInt>(s.size())));
}

void putLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string descriptor(uint32_t crc, uint64_t compressed, uint64_t size, bool zip64 = false) {
    std::string d;
    putLE(d, 0x08074b50, 4);
    putLE(d, crc, 4);
    putLE(d, compressed, zip64 ? 8 : 4);
    putLE(d, size, zip64 ? 8 : 4);
    return d;
}

// A decryption stream double: answers 191 and carries an AES result, or
// holds a MAC with a verdict.
class FakeDecryptStream final : public FilteredStream,
                                public ZipAesAuthentication,
                                public ZipMacCheck {
  public:
    static QzPtr<FakeDecryptStream> aes(uint32_t result) {
        auto* s = new FakeDecryptStream();
        s->aesResult = result;
        s->answersAes = true;
        return QzPtr<FakeDecryptStream>(s);
    }
    static QzPtr<FakeDecryptStream> mac(bool valid) {
        auto* s = new FakeDecryptStream();
        s->macHash = qzCreateHash(nullptr, QzHashId::Crc32);
        s->macValid = valid;
        return QzPtr<FakeDecryptStream>(s);
    }
    void* getInterface(unsigned int id) override {
        if (id == QzIid::WinZipAesStreamClass) return answersAes ? this : nullptr;
        return FilteredStream::getInterface(id);
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t) override { return 0; }
    QzPtr<QzStream> clone() override { return {}; }
    uint32_t getAuthenticationResult() override { return aesResult; }
    QzHashPtr getHash() override { return macHash; }
    bool isValid() override { return macValid; }

  private:
    FakeDecryptStream() : FilteredStream(nullptr) {}
    ~FakeDecryptStream() override = default;
    bool answersAes = false;
    uint32_t aesResult = 0;
    QzHashPtr macHash;
    bool macValid = true;
};

class ZipVerifyTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
    }

    // A stored entry of that size and CRC.
    static QzPtr<ZipArchiveItem> stored(uint64_t size, uint32_t crc, uint16_t flags = 0) {
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setStoredMethod(0);
        item->setSize(size);
        item->setCompressSize(size);
        item->setCheckSum(crc);
        item->setGeneralFlags(flags);
        return item;
    }

    // The results reported for a phase, in order.
    std::vector<uint64_t> results(Qz_PROGRESS phase) const {
        std::vector<uint64_t> out;
        for (auto const& n : listener->notices)
            if (n.kind == 'e' && n.phase == phase) out.push_back(n.value);
        return out;
    }

    QzPtr<QzSession> session;
    QzPtr<ZipExtractArchive> reader;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
};

// Each case is run with a context (the result is reported under phase 18)
// and without one; a failure is thrown either way (0 returns normally), so
// that no output of the entry is kept.
struct IntegrityCase {
    char const* what;
    std::string data;    // what the entry stream delivers
    uint64_t size;       // the entry's stated size
    uint32_t crc;        // its stored CRC-32
    uint16_t flags;      // general-purpose flags
    std::string behind;  // the source stream behind the data (a descriptor)
    uint32_t expected;
};

TEST_F(ZipVerifyTest, IntegrityChecksEndInTheirCodeWithOrWithoutAContext) {
    std::string const hello = "hello, world";
    uint64_t const n = hello.size();
    IntegrityCase const cases[] = {
        {"good", hello, n, crcOf(hello), 0, "", 0},
        {"flipped CRC", hello, n, crcOf(hello) ^ 0x00010000, 0, "", 1002},
        {"short data, its own CRC", hello.substr(0, 5), n, crcOf(hello.substr(0, 5)), 0, "", 1002},
        {"short data", hello.substr(0, 5), n, crcOf(hello), 0, "", 1002},
        {"long data", hello + "!!", n, crcOf(hello), 0, "", 1002},
        {"empty", "", 0, 0, 0, "", 0},
        {"empty with data behind", "x", 0, 0, 0, "", 1002},
        {"descriptor", hello, 0, 0, 8, descriptor(crcOf(hello), n, n), 0},
        {"descriptor, ZIP64 sizes", hello, 0xFFFFFFFF, 0, 8, descriptor(crcOf(hello), n, n, true),
         0},
        {"descriptor, flipped CRC", hello, 0, 0, 8, descriptor(crcOf(hello) ^ 1, n, n), 1002},
        {"descriptor, wrong size", hello, 0, 0, 8, descriptor(crcOf(hello), n, n + 1), 1002},
        {"descriptor, CRC 0 in it", hello, 0, 0, 8, descriptor(0, n, n), 0},
    };
    // Copied, and read by the caller in small pieces to the stream's end.
    for (bool const pulled : {false, true})
        for (bool withContext : {true, false}) {
            for (IntegrityCase const& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (withContext ? ", with context" : ", without") +
                             (pulled ? ", read" : ", copied"));
                listener->notices.clear();
                QzPtr<ZipArchiveItem> item = stored(c.size, c.crc, c.flags);
                QzPtr<ByteStream> data = ByteStream::create(c.data);
                QzPtr<ByteStream> behind = ByteStream::create(c.behind);
                QzPtr<ExtractArchiveItemStream> in = ExtractArchiveItemStream::create(
                    data.get(), item.get(), 0xC, behind.get(), nullptr, nullptr);
                QzPtr<ByteStream> out = ByteStream::create();
                uint64_t count = 0;
                QzArchiveContext* const given = withContext ? context.get() : nullptr;
                uint32_t const thrown = codeOf([&] {
                    if (!pulled) {
                        count = testsupport::checkedCopy(*reader, given, item.get(), in.get(),
                                                         out.get());
                        return;
                    }
                    QzPtr<QzStream> const checked = CheckedItemStream::create(
                        in.get(), reader->entryChecks(given, item.get(), in.get()));
                    char piece[3];
                    while (uint32_t const got = checked->read(piece, sizeof piece)) {
                        out->write(piece, got);
                        count += got;
                    }
                });
                EXPECT_EQ(thrown, c.expected);
                if (withContext) {
                    EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM), std::vector<uint64_t>{c.expected});
                }
                if (thrown == 0) {
                    // The output holds what was read, never more than the stated
                    // size when there is one.
                    EXPECT_EQ(count, out->bytes().size());
                    EXPECT_EQ(out->bytes(),
                              c.data.substr(0, c.flags & 8 ? std::string::npos : c.size));
                }
                // A descriptor read behind the data was consumed whole, so a walk
                // in order goes on behind it.
                if ((c.flags & 8) && thrown == 0 && c.crc == 0) {
                    EXPECT_EQ(behind->tell(), c.behind.size());
                }
            }
        }
}

TEST_F(ZipVerifyTest, AesAndMacResultsOfTheDecryptionStream) {
    std::string const data = "secret data";
    struct Case {
        char const* what;
        bool ae2;  // AE-2 keeps no CRC
        uint32_t crc;
        uint32_t aesResult;
        uint32_t expected;  // phase 18
    } const cases[] = {
        {"AE-2, code matched", true, 0, 0, 0},
        {"AE-2, code differs", true, 0, 1107, 1107},
        {"AE-1, code matched, CRC good", false, crcOf(data), 0, 0},
        {"AE-1, code matched, CRC flipped", false, crcOf(data) ^ 4, 0, 1002},
        {"AE-1, code differs", false, crcOf(data), 1107, 1107},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool withContext : {true, false}) {
            listener->notices.clear();
            QzPtr<ZipArchiveItem> item = stored(data.size(), c.crc);
            item->setEncryptMethod(c.ae2 ? Qz_ENCRYPT_AE2 : Qz_ENCRYPT_AE1, 256, 0);
            ASSERT_TRUE(item->isWinZipAES());
            QzPtr<FakeDecryptStream> aes = FakeDecryptStream::aes(c.aesResult);
            QzPtr<ByteStream> plain = ByteStream::create(data);
            QzPtr<ExtractArchiveItemStream> in = ExtractArchiveItemStream::create(
                plain.get(), item.get(), 0xC, nullptr, aes.get(), nullptr);
            uint32_t const thrown = codeOf([&] {
                testsupport::checkedCopy(*reader, withContext ? context.get() : nullptr, item.get(),
                                         in.get(), nullptr);
            });
            // A failed check of decrypted data is thrown, also with a
            // context: the entry's output is never kept.
            EXPECT_EQ(thrown, c.expected);
            if (withContext) {
                EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM),
                          c.expected ? std::vector<uint64_t>{} : std::vector<uint64_t>{0});
            }
        }
    }

    // The HMAC of strong encryption under phase 50, reported with a context
    // and thrown either way.
    for (bool valid : {true, false}) {
        listener->notices.clear();
        QzPtr<ZipArchiveItem> item = stored(data.size(), crcOf(data));
        QzPtr<FakeDecryptStream> mac = FakeDecryptStream::mac(valid);
        for (bool withContext : {true, false}) {
            QzPtr<ByteStream> plain = ByteStream::create(data);
            QzPtr<ExtractArchiveItemStream> in = ExtractArchiveItemStream::create(
                plain.get(), item.get(), 0xC, nullptr, mac.get(), nullptr);
            uint32_t const thrown = codeOf([&] {
                testsupport::checkedCopy(*reader, withContext ? context.get() : nullptr, item.get(),
                                         in.get(), nullptr);
            });
            EXPECT_EQ(thrown, valid ? 0u : 1002u);
        }
        EXPECT_EQ(results(Qz_PROGRESS_HASH_CHECK), std::vector<uint64_t>{valid ? 0u : 1002u});
        EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM), std::vector<uint64_t>{0});
    }
}

// The checks run over the decoded data, written into the caller's output,
// which converts line ends after them.
TEST_F(ZipVerifyTest, ConversionComesAfterTheChecksum) {
    // A text entry in DOS line ends, taken before conversion for its CRC.
    std::string const text = "one\ntwo\nthree\n";
    QzPtr<ZipArchiveItem> item = stored(text.size(), crcOf(text));
    item->setFlags(ZipItemFlag::Text, 0);
    QzPtr<ByteStream> data = ByteStream::create(text);
    QzPtr<ExtractArchiveItemStream> in =
        ExtractArchiveItemStream::create(data.get(), item.get(), 0xC, nullptr, nullptr, nullptr);
    QzPtr<ByteStream> out = ByteStream::create();
    ExtractOutput dos(item.get(), out.get(), LineEnds::Dos);
    EXPECT_EQ(testsupport::checkedCopy(*reader, context.get(), item.get(), in.get(), dos.top()),
              text.size());
    dos.close();
    EXPECT_EQ(out->bytes(), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM), std::vector<uint64_t>{0});
    EXPECT_FALSE(out->wasClosed());

    // A mainframe entry: records with a length prefix become lines, by the
    // format's own conversion that the output takes from the ZIP
    // descriptor. Only hosts 11 and 18 with internal attribute 0x0002 have
    // records.
    std::string records;
    for (std::string const r : {"AB", "CDE"}) {
        putLE(records, r.size(), 4);
        records += r;
    }
    struct Case {
        uint16_t madeBy;
        uint16_t attributes;
        std::string expected;
    } const cases[] = {
        {0x0B00, 0x0002, "AB\nCDE"},
        {0x1200, 0x0002, "AB\nCDE"},
        {0x0300, 0x0002, records},  // Unix: binary data passes unchanged
        {0x0B00, 0x0000, records},
    };
    unsigned int const verify = 0xC;
    for (Case const& c : cases) {
        listener->notices.clear();
        QzPtr<ZipArchiveItem> mainframe = stored(records.size(), crcOf(records));
        mainframe->setVersionCreatedBy(c.madeBy);
        mainframe->setInternalAttributes(c.attributes);
        QzPtr<ByteStream> raw = ByteStream::create(records);
        QzPtr<ExtractArchiveItemStream> stream = ExtractArchiveItemStream::create(
            raw.get(), mainframe.get(), verify, nullptr, nullptr, nullptr);
        QzPtr<ByteStream> lines = ByteStream::create();
        ExtractOutput toLines(mainframe.get(), lines.get(), LineEnds::Unix);
        EXPECT_EQ(testsupport::checkedCopy(*reader, context.get(), mainframe.get(), stream.get(),
                                           toLines.top()),
                  records.size());
        toLines.close();
        EXPECT_EQ(lines->bytes(), c.expected) << std::hex << c.madeBy;
        EXPECT_EQ(results(Qz_PROGRESS_CHECKSUM), std::vector<uint64_t>{0});
    }

    // A record length beyond the entry's data is refused as the copy runs.
    std::string hostile;
    putLE(hostile, 0x7FFFFFFF, 4);
    hostile += "AB";
    QzPtr<ZipArchiveItem> bad = stored(hostile.size(), crcOf(hostile));
    bad->setVersionCreatedBy(0x0B00);
    bad->setInternalAttributes(0x0002);
    QzPtr<ByteStream> raw = ByteStream::create(hostile);
    QzPtr<ExtractArchiveItemStream> stream =
        ExtractArchiveItemStream::create(raw.get(), bad.get(), verify, nullptr, nullptr, nullptr);
    QzPtr<ByteStream> lines = ByteStream::create();
    ExtractOutput toLines(bad.get(), lines.get(), LineEnds::Unix);
    EXPECT_EQ(codeOf([&] {
                  testsupport::checkedCopy(*reader, context.get(), bad.get(), stream.get(),
                                           toLines.top());
              }),
              1002u);
    EXPECT_EQ(lines->bytes(), "");
}

// A signer's identifier in the form of the record's version: 1 the long
// form (the length less four, twice, then 32-bit lengths), 2 the short one
// (16-bit lengths).
std::string identityOf(uint8_t version, std::string const& issuer, std::string const& serial) {
    unsigned int const width = version == 1 ? 4 : 2;
    std::string id;
    if (version == 1) {
        uint64_t const rest = 4 + 2 * width + issuer.size() + serial.size();
        putLE(id, rest, 4);
        putLE(id, rest, 4);
    }
    putLE(id, issuer.size(), width);
    id += issuer;
    putLE(id, serial.size(), width);
    return id + serial;
}

std::string signatureRecord(uint8_t version, uint16_t hashId, std::string const& identity,
                            std::string const& signature) {
    std::string r;
    putLE(r, version, 1);
    putLE(r, 0, 1);
    putLE(r, hashId, 2);
    putLE(r, identity.size(), 2);
    r += identity;
    putLE(r, signature.size(), 2);
    return r + signature;
}

TEST_F(ZipVerifyTest, SignatureRecordsAreLoadedBeforeTheDataAndReportedUnverified) {
    std::string const data = "signed content";
    struct Case {
        char const* what;
        std::string record;
        uint32_t thrown;                 // before any data is read
        std::vector<uint64_t> reported;  // phase 20
    } const cases[] = {
        // Signers that no certificate store of the archive holds.
        {"sha-256 record",
         signatureRecord(1, 0x800C, identityOf(1, "issuer", "7"), "sig"),
         0,
         {1105}},
        {"version 2, unknown hash",
         signatureRecord(2, 0x1234, identityOf(2, "id", "8"), ""),
         0,
         {1105}},
        // An identifier that is no certificate identifier: a damaged record.
        {"raw identity", signatureRecord(1, 0x800C, "issuer", "sig"), 0, {1117}},
        {"bytes beyond the record", signatureRecord(1, 0x8004, "id", "s") + "zz", 0, {1117}},
        {"unknown version", signatureRecord(3, 0x8004, "id", "s"), 1111, {}},
        {"cut short", signatureRecord(1, 0x8004, "identity", "s").substr(0, 9), 104, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        listener->notices.clear();
        QzPtr<ZipArchiveItem> item = stored(data.size(), crcOf(data));
        item->addExtraField(QzExtraId::FileSignature, c.record.data(),
                            static_cast<uint32_t>(c.record.size()));
        item->resetFlags();
        ASSERT_TRUE(item->getFlags() & ZipItemFlag::Signed);
        QzPtr<ByteStream> in = ByteStream::create(data);
        EXPECT_EQ(codeOf([&] {
                      testsupport::checkedCopy(*reader, context.get(), item.get(), in.get(),
                                               nullptr);
                  }),
                  c.thrown);
        if (c.thrown) {
            EXPECT_EQ(in->tell(), 0u);
        }
        EXPECT_EQ(results(Qz_PROGRESS_CAV_CHECK), c.reported);
    }
}

TEST_F(ZipVerifyTest, RefusalsAndAborts) {
    QzPtr<ByteStream> in = ByteStream::create("abc");
    EXPECT_EQ(codeOf([&] {
                  testsupport::checkedCopy(*reader, context.get(), nullptr, in.get(), nullptr);
              }),
              104u);
    // An entry of another format.
    QzPtr<testsupport::TestItem> foreign = testsupport::TestItem::create(L"x");
    EXPECT_EQ(codeOf([&] {
                  testsupport::checkedCopy(*reader, context.get(), foreign.get(), in.get(),
                                           nullptr);
              }),
              104u);
    QzPtr<ZipArchiveItem> item = stored(3, crcOf("abc"));
    EXPECT_EQ(codeOf([&] {
                  testsupport::checkedCopy(*reader, context.get(), item.get(), nullptr, nullptr);
              }),
              104u);

    // A listener that answers 4 to the check's result aborts.
    struct Aborting final : QzImplements<QzProgressListener> {
        void* getInterface(unsigned int id) override {
            return id == QzIid::ProgressListener ? static_cast<QzProgressListener*>(this) : nullptr;
        }
        unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS,
                                     wchar_t const*, unsigned long long) override {
            return 0;
        }
        unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                unsigned long long, unsigned long long) override {
            return 0;
        }
        unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                   wchar_t const*, unsigned int) override {
            return phase == Qz_PROGRESS_CHECKSUM ? 4 : 0;
        }
    };
    QzPtr<Aborting> aborting(new Aborting);
    QzPtr<ArchiveContext> stopping = ArchiveContext::create(session.get());
    stopping->addProgressListener(aborting.get());
    EXPECT_EQ(codeOf([&] {
                  testsupport::checkedCopy(*reader, stopping.get(), item.get(), in.get(), nullptr);
              }),
              4u);

    // A read error inside the data passes through unchanged.
    QzPtr<ZipArchiveItem> big = stored(100, 0);
    QzPtr<ByteStream> closed = ByteStream::create(std::string(100, 'x'));
    closed->close();
    EXPECT_NE(codeOf([&] {
                  testsupport::checkedCopy(*reader, nullptr, big.get(), closed.get(), nullptr);
              }),
              0u);
}

}  // namespace

// The ZIP signature state over real certificates (the fixtures' signer with
// its key, trusted through a database of the test's own): per-file records
// it signs verify against the digest and name their signer, and what does
// not count - another digest, a weak digest, a signer outside the signer
// store, a record cut short, an entry without a record in a signed
// archive - never reports as verified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "certs/CertFactories.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/MemoryStream.h"
#include "library/QzRegisterFormats.h"
#include "library/ZipDS.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/TestExtractArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCentralExtraData.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

namespace {

using testsupport::Notice;
using testsupport::RecordingListener;

constexpr uint16_t kSha1 = 0x8004;
constexpr uint16_t kSha256 = 0x800C;
constexpr uint64_t kVerified = 0;
constexpr uint64_t kNotVerified = 1105;
constexpr uint64_t kWeakOrNoDigest = 1110;
constexpr uint64_t kDamaged = 1117;

class ZipDSTest : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        qzRegisterFormats();
        certs.trustTestRoot();
        signer = certs.certificate("signer", true);
        ASSERT_TRUE(signer);
        context = ArchiveContext::create(certs.session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
    }
    // A digest of data with hashId, as the reader's hash stream keeps it.
    QzPtr<HashStream> digests(std::string const& data, uint16_t hashId) {
        QzPtr<HashStream> hashes = HashStream::create(certs.session.get(), nullptr, 0);
        hashes->createHash(hashId);
        hashes->write(data.data(), static_cast<uint32_t>(data.size()));
        return hashes;
    }
    // The 0x0015 record of signer over data.
    std::string signedRecord(ZipDS& state, std::string const& data, uint16_t hashId) {
        QzPtr<HashStream> hashes = digests(data, hashId);
        QzBuffer record;
        EXPECT_TRUE(state.signItem(certs.session.get(), signer.get(), hashId,
                                   hashes->getHash(hashId).get(), false, record));
        return std::string(reinterpret_cast<char const*>(record.getData()), record.getSize());
    }
    // The results of phase 21 for the entry.
    std::vector<uint64_t> verdicts() const {
        std::vector<uint64_t> out;
        for (Notice const& n : listener->notices)
            if (n.kind == 'e' && n.phase == Qz_PROGRESS_CAV_SIGN_CHECK) out.push_back(n.value);
        return out;
    }
    std::vector<uint64_t> missing() const {
        std::vector<uint64_t> out;
        for (Notice const& n : listener->notices)
            if (n.kind == 'e' && n.phase == Qz_PROGRESS_CAV_CHECK) out.push_back(n.value);
        return out;
    }

    testsupport::CertSession certs;
    X509CertOpenSSLPtr signer;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<ZipExtractArchive> root = ZipExtractArchive::create();
};

TEST_F(ZipDSTest, PerFileRecordsVerifyOnlyOverTheirOwnDataAndSigner) {
    ZipDS state(certs.session.get());
    std::string const data = "signed entry data";
    struct Row {
        char const* what;
        std::string record;
        std::string checked;  // the data the reader hashed
        uint16_t hashId;
        bool legacy;
        std::vector<uint64_t> expected;
    } const rows[] = {
        {"its own data", signedRecord(state, data, kSha256), data, kSha256, false, {kVerified}},
        {"other data",
         signedRecord(state, data, kSha256),
         data + "!",
         kSha256,
         false,
         {kNotVerified}},
        {"no digest of its hash",
         signedRecord(state, data, kSha256),
         data,
         kSha1,
         false,
         {kWeakOrNoDigest}},
        {"sha-1 is weak", signedRecord(state, data, kSha1), data, kSha1, false, {kWeakOrNoDigest}},
        {"sha-1 accepted as legacy",
         signedRecord(state, data, kSha1),
         data,
         kSha1,
         true,
         {kVerified}},
        {"cut short", signedRecord(state, data, kSha256).substr(0, 20), data, kSha256, false, {}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        listener->notices.clear();
        state.setAcceptLegacy(row.legacy);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->addExtraField(QzExtraId::FileSignature, row.record.data(),
                            static_cast<uint32_t>(row.record.size()));
        state.verifyItemDS(context.get(), root.get(), item.get(),
                           digests(row.checked, row.hashId).get());
        EXPECT_EQ(verdicts(), row.expected);
        if (row.expected.empty()) {
            EXPECT_EQ(missing(), std::vector<uint64_t>{kDamaged});
        }
    }
    // The signer is looked up by the record's identifier.
    std::string const record = signedRecord(state, data, kSha256);
    QzCertificatePtr found =
        state.recordSigner(reinterpret_cast<unsigned char const*>(record.data()),
                           static_cast<uint32_t>(record.size()));
    ASSERT_TRUE(found);
    EXPECT_TRUE(signer->isEqual(found.get()));
    // MD5 never signs.
    QzBuffer refused;
    QzPtr<HashStream> md5 = digests(data, 0x8003);
    EXPECT_THROW(state.signItem(certs.session.get(), signer.get(), 0x8003,
                                md5->getHash(0x8003).get(), false, refused),
                 QzException);
}

TEST_F(ZipDSTest, ASignerOutsideTheSignerStoreIsNotVerifiedAndAnUnsignedEntryNotJudged) {
    ZipDS writer(certs.session.get());
    std::string const data = "data";
    std::string const record = signedRecord(writer, data, kSha256);
    // A reader whose archive carried a central record but no signer store.
    ZipDS reader(certs.session.get());
    QzPtr<ZipArchiveItem> first = ZipArchiveItem::create();
    unsigned char const central[] = {1, 0, 0x0C, 0x80, 0, 0, 0, 0};
    first->addExtraField(0x0016, central, sizeof central);
    reader.parseItem(first.get());
    EXPECT_EQ(first->getExtraSize(), 0u);  // the central record leaves the entry

    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->addExtraField(QzExtraId::FileSignature, record.data(),
                        static_cast<uint32_t>(record.size()));
    reader.verifyItemDS(context.get(), root.get(), item.get(), digests(data, kSha256).get());
    EXPECT_EQ(missing(), std::vector<uint64_t>{kNotVerified});

    // An entry without a signature field is unsigned: nothing is judged,
    // though the directory carries a signature record.
    listener->notices.clear();
    QzPtr<ZipArchiveItem> unsigned_ = ZipArchiveItem::create();
    unsigned_->setSize(4);
    reader.verifyItemDS(context.get(), root.get(), unsigned_.get(), digests(data, kSha256).get());
    EXPECT_TRUE(listener->notices.empty());
}

TEST_F(ZipDSTest, DamagedSignatureRecordsAreDamageNeverAVerdict) {
    struct Row {
        char const* what;
        std::string bytes;
    } const rows[] = {
        {"not a record", std::string("PK\x06\x06\x00\x00", 6)},
        {"size zero", std::string("PK\x05\x05\x00\x00", 6)},
        {"cut record", std::string("PK\x05\x05\x40\x00\x01\x00", 8)},
        // An evidence length far beyond the bytes is refused before any
        // allocation.
        {"evidence too long",
         std::string("PK\x05\x05\x08\x00\x01\x00\x0C\x80\x00\x00\x00\x00", 14) +
             std::string("PK\x04\x05\xF0\xFF\xFF\x7F\x01\x00", 10)},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        ZipDS state(certs.session.get());
        std::string copy = row.bytes;
        QzPtr<QzStream> stream = MemoryStream::create(reinterpret_cast<unsigned char*>(copy.data()),
                                                      static_cast<uint32_t>(copy.size()));
        state.verifyCentralDS(context.get(), root.get(), stream.get(), nullptr);
        EXPECT_TRUE(state.getStatusFlags() & ZipDS::kDamaged);
        bool valid = true;
        (void)state.signerOf(valid);
        EXPECT_FALSE(valid);
    }
}

// The archive's recipient list (field 0x0019 of the archive extra data
// record) is read into the recipient store; a damaged list leaves the store
// empty without failing the record, and the field stays in the record.
TEST_F(ZipDSTest, TheRecipientListOfTheRecordIsReadIntoTheRecipientStore) {
    QzCertificateStorePtr const saved =
        qzCreateCertificateStore(certs.session.get(), Qz_STORE_KIND_MEMORY, nullptr);
    ASSERT_TRUE(saved);
    saved->add(signer.get(), 6, nullptr);
    auto* const persist = qzQuery<QzPersistMemory>(saved);
    ASSERT_TRUE(persist);
    std::string store(persist->sizeMax(0), '\0');
    store.resize(persist->save(store.data(), static_cast<unsigned int>(store.size()), 0));
    std::string const first = std::string("\1\0", 2);
    struct Row {
        char const* what;
        std::string field;
        size_t certificates;  // in the recipient store; -1: no store
    } const rows[] = {
        {.what = "a list of one", .field = first + store, .certificates = 1},
        {.what = "a damaged list",
         .field = first + store.substr(0, store.size() / 2),
         .certificates = size_t(-1)},
        {.what = "version 0", .field = std::string("\0\0", 2) + store, .certificates = size_t(-1)},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        ZipDS state(certs.session.get());
        ZipCentralExtraData record;
        record.addExtraField(0x0019, reinterpret_cast<unsigned char const*>(row.field.data()),
                             static_cast<uint32_t>(row.field.size()));
        state.parseCentral(&record);
        if (row.certificates == size_t(-1)) {
            EXPECT_FALSE(state.recipientStore);
        } else {
            ASSERT_TRUE(state.recipientStore);
            size_t count = 0;
            QzCertificateIteratorPtr each = state.recipientStore->getIterator(0);
            while (QzCertificatePtr next = each ? each->next() : QzCertificatePtr())
                ++count;
            EXPECT_EQ(count, row.certificates);
        }
        uint32_t size = 0;
        EXPECT_TRUE(
            qzGetExtraFieldData(0x0019, size, record.getExtraData(), record.getExtraSize(), 4));
    }
}

}  // namespace

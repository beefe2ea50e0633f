// Hashing and signing entries while writing: the CRC-32 and every signer's
// digest in one pass, the per-file signature fields in signer order, the
// failure reports of a signer, and the archive rule that every file be
// signed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/options/SignatureList.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/streams/HashStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "zip/ZipCreateArchive.h"

using testsupport::codeOf;
using testsupport::widen;

namespace {

// Stands in for a real certificate. Its tag is what a test uses to tell which signer was asked,
// and it answers every interface request with null.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    explicit FakeCertificate(int tag) : tag(tag) {}
    void* getInterface(unsigned int) override { return nullptr; }
    int const tag;
};

// What the fake signature state was asked, and how it answers.
struct SignCall {
    int certificate;
    uint16_t hashId;
    // The raw digest bytes, not hex text, to be compared with digestOf.
    std::string digest;
    bool blank;
};
// Global because the writer gets its sign states from a plain factory function, out of the test's
// reach. SetUp clears it together with the fail code, so no test sees another's calls.
std::vector<SignCall> g_calls;
unsigned int g_failCode = 0;  // a QzException code thrown by every signer; 0: none

class FakeSignState final : public ZipSignState {
  public:
    bool signItem(QzSession*, QzCertificate* certificate, uint16_t hashId, QzHash* digest,
                  bool blank, QzBuffer& record) override {
        QzBuffer value;
        // Reads the digest at the moment of signing, so it must already cover all the data
        // written.
        digest->getHashValue(value);
        std::string const bytes(reinterpret_cast<char const*>(value.getData()), value.getSize());
        // The cast holds only because the certificates added in these tests are all
        // FakeCertificate objects.
        int const tag = static_cast<FakeCertificate*>(certificate)->tag;
        // Recorded before the throw below, so a signer that fails still counts as asked.
        g_calls.push_back({tag, hashId, bytes, blank});
        if (g_failCode) throw QzException(g_failCode);
        // The record names its signer, for example "SIG2" for tag 2, so the order of the fields in
        // the entry can be read back.
        std::string saved = "SIG" + std::to_string(tag);
        record.assign(saved.data(), static_cast<unsigned int>(saved.size()));
        return true;
    }
};

std::unique_ptr<ZipSignState> makeFake(QzSession*) {
    return std::make_unique<FakeSignState>();
}

// Works the digest out separately through OpenSSL, as a reference for the writer's single pass.
// The name must be one OpenSSL knows; SHA1 gives 20 bytes and SHA256 gives 32.
std::string digestOf(char const* name, std::string const& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out, &size, EVP_get_digestbyname(name), nullptr);
    return std::string(reinterpret_cast<char*>(out), size);
}

// The 0x0015 fields of an entry, in order.
std::vector<std::string> signatureFields(ZipArchiveItem& item) {
    std::vector<std::string> out;
    unsigned char const* block = item.getExtraData();
    uint32_t left = item.getExtraSize();
    // Ends at the end of the block or at the first field that cannot be parsed, keeping what was
    // found before it.
    while (block && left) {
        uint16_t id = 0;
        uint16_t size = 0;
        unsigned char const* data = item.parseExtraField(block, id, size, left);
        if (!data) break;
        if (id == kZipSignatureField) out.emplace_back(reinterpret_cast<char const*>(data), size);
        // Only the data size is taken off here; the field's id and size bytes are left for
        // parseExtraField to account for.
        left -= size;
        block = data + size;
    }
    return out;
}

// Answers abort to every result of phase 30.
class AbortOnSignFailure final : public testsupport::ProgressListenerDouble {
  public:
    // Answers 0 for the other phases, so nothing but the end of a signing step is turned into an
    // abort.
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int) override {
        return phase == Qz_PROGRESS_SIGN_ITEM ? QzErr::Aborted : 0;
    }
};

class ZipItemHashTest : public testing::Test {
  protected:
    void SetUp() override {
        // The factory is shared by the whole program, so the old one is kept and TearDown puts it
        // back; otherwise later tests would go on signing with the fake.
        previous = qzSetZipSignStateFactory(makeFake);
        g_calls.clear();
        g_failCode = 0;
        session = testsupport::programSession();
        ASSERT_TRUE(session);
        context = ArchiveContext::create(session.get());
        listener = testsupport::RecordingListener::create();
        context->addProgressListener(listener.get());
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        path = folder.path("out.zip");
        // The file exists on disk from here on, so a test that finds it gone knows that the writer
        // removed it.
        output = FileStream::create(widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                    Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        // Only created here, not initialized, so that a test can first set up signers and rules.
        writer = ZipCreateArchive::create();
    }
    void TearDown() override { qzSetZipSignStateFactory(previous); }
    // Called by each test once its options are ready; entries can be inserted only after it.
    void initialize() {
        writer->initialize(session.get(), context.get(), output.get(), options.get(), 1);
    }
    // An entry of the writer's tree in a fresh record.
    QzPtr<ZipCreateItemData> entry(wchar_t const* name, bool isFolder = false) {
        QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
        QzStat status(name, QzStatMask::Name);
        status.setAttributes(isFolder ? 0x41ED0010u : 0x81A40000u);
        status.setModifyDate(QzDate(1700000000));
        // Folders get options of their own, so the flag set here does not reach the shared item
        // options used for files.
        QzPtr<ItemOptions> folders = ItemOptions::create(Qz_ARCHIVE_ZIP);
        folders->setOptionFlags(0x1);
        // Fills the record with the entry that setupHash and saveHash work on.
        writer->insertItem(nullptr, &status, nullptr, isFolder ? folders.get() : item.get(), 2,
                           record.get());
        return record;
    }
    // setupHash over a sink, the data written through it, saveHash.
    void hashThrough(ZipCreateItemData* record, std::string const& data) {
        writer->setupHash(context.get(), nullptr, item.get(), record);
        // In a helper this only leaves the helper: the failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(record->hashStream);
        record->hashStream->write(data.data(), static_cast<uint32_t>(data.size()));
        // Needs the whole data written before it, since it takes the checksum and the digests from
        // what has passed through the stream.
        writer->saveHash(context.get(), record);
    }

    // The factory found by SetUp, kept for TearDown.
    ZipSignStateFactory previous = nullptr;
    testsupport::TempFolder folder;
    std::string path;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<testsupport::RecordingListener> listener;
    QzPtr<ArchiveOptions> options;
    QzPtr<ItemOptions> item;
    QzPtr<QzStream> output;
    QzPtr<ZipCreateArchive> writer;
    // Tag 1 is the first signer and tag 2 the second; the tests tell them apart by these numbers.
    QzPtr<FakeCertificate> first{new FakeCertificate(1)};
    QzPtr<FakeCertificate> second{new FakeCertificate(2)};
};

TEST_F(ZipItemHashTest, CrcAndContentTypeOfTheDataThatPassed) {
    initialize();
    struct Case {
        std::string data;
        Qz_CONTENT_TYPE type;
    };
    // The binary sample is given with its length because its leading zero byte would otherwise end
    // the string. Empty data counts as binary, so the text flag stays clear for it.
    Case const cases[] = {
        {"plain text\n", Qz_CONTENT_TEXT},
        {std::string("\x00\x01\x02 binary", 9), Qz_CONTENT_BINARY},
        {"", Qz_CONTENT_BINARY},
    };
    // Leaves the type to be found from the data; setupHash is handed these options for each entry.
    item->setContentType(Qz_CONTENT_DETECT);
    // Gives every record a name of its own: f0, f1, f2.
    int n = 0;
    for (Case const& c : cases) {
        QzPtr<ZipCreateItemData> record = entry((L"f" + std::to_wstring(n++)).c_str());
        hashThrough(record.get(), c.data);
        // The reference value comes straight from zlib; for the empty case it is 0.
        uLong const expected = crc32(0, reinterpret_cast<Bytef const*>(c.data.data()),
                                     static_cast<uInt>(c.data.size()));
        EXPECT_EQ(record->item->getCheckSum(), expected);
        EXPECT_EQ((record->item->getFlags() & ZipItemFlag::Text) != 0, c.type == Qz_CONTENT_TEXT);
        // saveHash has to let go of the stream, so that the record is not left with a finished
        // one.
        EXPECT_FALSE(record->hashStream);
    }
    // Without any signature in the options no signer may be asked at all.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ZipItemHashTest, FolderGetsNoHash) {
    initialize();
    QzPtr<ZipCreateItemData> record = entry(L"dir", true);
    ASSERT_TRUE(record->item);
    // Called directly because hashThrough insists on a stream, and a folder must not get one.
    writer->setupHash(context.get(), nullptr, item.get(), record.get());
    EXPECT_FALSE(record->hashStream);
    // Has to accept a record without a stream and leave the checksum at 0.
    writer->saveHash(context.get(), record.get());
    EXPECT_EQ(record->item->getCheckSum(), 0u);
}

TEST_F(ZipItemHashTest, ItemSignersSignInOrderOverTheSamePass) {
    item->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    item->addSignature(second.get(), QzSignHash::SHA256, nullptr, 0);
    // Turns on signing by the item's own signers; the archive-wide rule is a different bit, 0x08,
    // set on the archive options.
    item->setAuthMethod(0x02);
    initialize();
    QzPtr<ZipCreateItemData> record = entry(L"signed");
    std::string const data = "data that is signed twice";
    hashThrough(record.get(), data);
    // Stops the test on a wrong count, as the checks below index both calls.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].certificate, 1);
    EXPECT_EQ(g_calls[0].hashId, QzSignHash::SHA1);
    EXPECT_EQ(g_calls[0].digest, digestOf("SHA1", data));
    EXPECT_EQ(g_calls[1].certificate, 2);
    // The data was written once, yet the second signer gets a full digest with its own algorithm,
    // so each hash sees every byte of the pass.
    EXPECT_EQ(g_calls[1].digest, digestOf("SHA256", data));
    EXPECT_FALSE(g_calls[0].blank);
    // The fields stand in the order in which the signers were added.
    EXPECT_EQ(signatureFields(*record->item), (std::vector<std::string>{"SIG1", "SIG2"}));
    // The signers are dropped once their records are in the entry, so they cannot sign it twice.
    EXPECT_TRUE(record->signers.empty());
}

TEST_F(ZipItemHashTest, BlankSignatureFlagReachesTheSigner) {
    item->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    // 0x02 as before plus 0x80; the added bit is what reaches the signer as blank.
    item->setAuthMethod(0x82);
    initialize();
    QzPtr<ZipCreateItemData> record = entry(L"blank");
    hashThrough(record.get(), "x");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].blank);
}

TEST_F(ZipItemHashTest, ArchiveRuleTakesTheFirstArchiveSignerElseTheItemSigners) {
    // Only the rule is set, with no signer in the archive options yet.
    options->setAuthMethod(0x08);
    item->addSignature(second.get(), QzSignHash::SHA256, nullptr, 0);
    item->setAuthMethod(0x02);
    initialize();
    // No archive signer: the item's.
    QzPtr<ZipCreateItemData> a = entry(L"a");
    hashThrough(a.get(), "a");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].certificate, 2);

    g_calls.clear();
    // Added after initialize and still used for the next entry, so the archive's signers are
    // looked up per entry and not fixed at the start.
    options->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    options->addSignature(second.get(), QzSignHash::SHA1, nullptr, 0);
    QzPtr<ZipCreateItemData> b = entry(L"b");
    hashThrough(b.get(), "b");
    // One call out of three possible signers: the second archive signer is not asked, and the
    // item's signer has given way to the archive's.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].certificate, 1);
}

TEST_F(ZipItemHashTest, FailingSignerUnderTheArchiveRuleGivesTheArchiveUp) {
    options->setAuthMethod(0x08);
    options->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    initialize();
    g_failCode = 1234;
    QzPtr<ZipCreateItemData> record = entry(L"f");
    // The caller sees NotSigned and not the signer's 1234, because under this rule an unsigned
    // file makes the whole archive useless.
    EXPECT_EQ(codeOf([&] { hashThrough(record.get(), "data"); }), QzZipWriteErr::NotSigned);
    // The output was created in SetUp, so giving up includes deleting it.
    EXPECT_FALSE(std::filesystem::exists(path));
    bool reported = false;
    // The signer's own code is not lost: the listener gets it as the value of the signing phase's
    // end notice.
    for (auto const& n : listener->notices)
        if (n.phase == Qz_PROGRESS_SIGN_ITEM && n.kind == 'e') reported = n.value == 1234;
    EXPECT_TRUE(reported);
}

TEST_F(ZipItemHashTest, FailingSignerUnderTheItemRuleLeavesTheEntryUnsigned) {
    item->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    item->addSignature(second.get(), QzSignHash::SHA1, nullptr, 0);
    item->setAuthMethod(0x02);
    initialize();
    g_failCode = 1234;
    QzPtr<ZipCreateItemData> record = entry(L"f");
    // Must return normally here; the same failure throws under the archive rule.
    hashThrough(record.get(), "data");
    EXPECT_EQ(g_calls.size(), 2u);  // the second signer still had its turn
    // No field is written for a failed signer, not even an empty one.
    EXPECT_TRUE(signatureFields(*record->item).empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ZipItemHashTest, AbortAnswerToASignFailureEndsWithTheSignersCode) {
    QzPtr<AbortOnSignFailure> aborting(new AbortOnSignFailure);
    // Joins the recording listener already registered, and its answer alone is enough to stop the
    // work.
    context->addProgressListener(aborting.get());
    item->addSignature(first.get(), QzSignHash::SHA1, nullptr, 0);
    item->setAuthMethod(0x02);
    initialize();
    g_failCode = 1234;
    QzPtr<ZipCreateItemData> record = entry(L"f");
    // Neither Aborted, which the listener answered, nor NotSigned comes out, but the code that the
    // signer threw.
    EXPECT_EQ(codeOf([&] { hashThrough(record.get(), "data"); }), 1234u);
}

TEST_F(ZipItemHashTest, RecordAndStoreRefusals) {
    initialize();
    QzPtr<ZipCreateItemData> empty = ZipCreateItemData::create();
    // A missing record is refused first, and a record without an entry gets a different code
    // below, although the other arguments are null in both calls.
    EXPECT_EQ(codeOf([&] { writer->setupHash(nullptr, nullptr, nullptr, nullptr); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->setupHash(nullptr, nullptr, nullptr, empty.get()); }),
              QzZipWriteErr::NoItem);
    QzPtr<ZipCreateItemData> record = entry(L"f");
    // The record is complete this time, so it is the null context that is refused.
    EXPECT_EQ(codeOf([&] { writer->saveHash(nullptr, record.get()); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->signHash(nullptr, record.get()); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { writer->setCertificateStore(0x14, nullptr); }), QzErr::InvalidArgument);
    // A refused store leaves the sign state without one.
    EXPECT_FALSE(writer->getSignState()->signerStore);
}

}  // namespace

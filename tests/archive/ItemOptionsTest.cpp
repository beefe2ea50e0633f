/*
 * Exercises ItemOptions: its defaults, its setters and their refusals, its lists of recipients and
 * signers, copying between implementations, and the packed binary record that save writes and load
 * reads. Many cases start from a set of options whose fields were moved off their defaults, pass
 * it through a reset, a copy or a record, and compare the result field by field; refusals are
 * checked as error codes with codeOf. The layout and number tables here pin a byte format, so a
 * changed offset or limit must change both the code and these tables. Some cases swap process-wide
 * state, the file system object or the working directory, and put it back before they go on.
 */
#include "archive/options/ItemOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/model/RecordFields.h"
#include "archive/options/CompressProfile.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestLocale.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::ChildChecks;
using testsupport::codeOf;
using testsupport::NoThrow;
using testsupport::runInLocale;
using testsupport::TempFolder;
using testsupport::ThreadsafeDeathTests;

// The type most cases start from; by the defaults table below, type 0 means deflate at level 5.
constexpr auto kZip = static_cast<Qz_ARCHIVE_TYPE>(0);

// Allocates sizeMax bytes and expects save to fill them exactly, so each use also checks that
// sizeMax is the true record size and not just an upper bound.
Bytes saveOf(QzPersistMemory const& record, unsigned int flags = 0) {
    Bytes bytes(record.sizeMax(flags));
    EXPECT_EQ(record.save(bytes.data(), static_cast<unsigned int>(bytes.size()), flags),
              bytes.size());
    return bytes;
}

// Widens one char to one wchar_t without decoding, so the result is right only for ASCII text; the
// folder names used by these tests have to keep to that.
std::wstring wideOf(std::string const& text) {
    return std::wstring(text.begin(), text.end());
}

// Turns a null path into an empty string so that two paths can be compared by value. Null and
// empty look alike here, which is why the test of a cleared path compares the raw pointer instead.
std::wstring textOf(wchar_t const* text) {
    return text ? std::wstring(text) : std::wstring();
}

// A folder of the test's own, spelt as the file system resolves it.
std::wstring realFolder(TempFolder const& folder) {
    // The result has no trailing slash, so tests append one before comparing it with
    // getRelativePath. Resolving links matters because the comparison is by spelling: a temporary
    // folder reached through a link would otherwise differ.
    return wideOf(std::filesystem::canonical(folder.root).string());
}

// Serves as an identity only: tests compare its address and its reference count, and it answers
// null to any interface number.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

// Records what is added to it; hands back the certificate it was given.
class FakeStore final : public QzImplements<QzCertificateStore> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::CertificateStore ? static_cast<QzCertificateStore*>(this) : nullptr;
    }
    // Returns a counted pointer, so an addRecipient that kept this answer would raise the
    // certificate's reference count, which the recipient test looks for.
    QzCertificatePtr add(QzCertificate* certificate, unsigned int flags, unsigned int*) override {
        added.push_back(certificate);
        addFlags.push_back(flags);
        return QzCertificatePtr(certificate);
    }
    void append(QzCertificateStore*) override {}
    QzCertificateIteratorPtr getIterator(unsigned int) override { return {}; }

    // Raw pointers on purpose: a counted pointer here would add a reference of its own and spoil
    // the count check in the recipient test. The test must therefore keep its certificates alive.
    std::vector<QzCertificate*> added;
    std::vector<unsigned int> addFlags;
};

// Options set to a value in every field, none of them a default.
QzPtr<ItemOptions> busyOptions(std::wstring const& folder) {
    QzPtr<ItemOptions> o = ItemOptions::create(kZip);
    o->setAuthMethod(0x82);
    o->setAttributeMask(0x01FF00FF);
    o->setAttributeAdd(0x00240001);
    o->setContentType(Qz_CONTENT_TEXT);
    // 64 is a key length that 0x6702 accepts and flags are nonzero, so both are stored as given;
    // the record test expects them as 0x40 0x00 and 0x23 0x01.
    o->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x6702), 64, 0x0123);
    o->setOptionFlags(0xA5F0);
    o->setEOLMode(Qz_EOL_EBCDIC_CRNL);
    o->setNameConvert(Qz_NAME_CONVERT_OS2);
    o->setOverwrite(Qz_OVERWRITE_INCREMENT);
    o->setProcessMode(Qz_PROCESS_UPDATE);
    o->setSaveActions(0x06);
    o->setTimeMask(0x05);
    o->setPathStorage(Qz_PATH_STORE_ROOT);
    o->setCompressMethod(Qz_COMPRESS_BZIP2, 3, 0);
    // The path is set through the file system object, so g_pFileSystem must be present when this
    // helper runs.
    o->setRelativePath(folder.c_str());
    return o;
}

// Every field the record carries, compared one by one.
void expectSameRecordFields(QzItemOptions& got, QzItemOptions& want) {
    // Reads through the interface, so either side may be any implementation. Signers, recipients
    // and the compress profile are not compared here; tests that care check them separately.
    EXPECT_EQ(got.getAuthMethod(), want.getAuthMethod());
    EXPECT_EQ(got.getAttributeMask(), want.getAttributeMask());
    EXPECT_EQ(got.getAttributeAdd(), want.getAttributeAdd());
    EXPECT_EQ(got.getContentType(), want.getContentType());
    unsigned int gotKey = 0, gotFlags = 0, wantKey = 0, wantFlags = 0;
    EXPECT_EQ(got.getEncryptMethod(&gotKey, &gotFlags),
              want.getEncryptMethod(&wantKey, &wantFlags));
    EXPECT_EQ(gotKey, wantKey);
    EXPECT_EQ(gotFlags, wantFlags);
    EXPECT_EQ(got.getOptionFlags(), want.getOptionFlags());
    EXPECT_EQ(got.getEOLMode(), want.getEOLMode());
    EXPECT_EQ(got.getNameConvert(), want.getNameConvert());
    EXPECT_EQ(got.getOverwrite(), want.getOverwrite());
    EXPECT_EQ(got.getProcessMode(), want.getProcessMode());
    EXPECT_EQ(got.getSaveActions(), want.getSaveActions());
    EXPECT_EQ(got.getTimeMask(), want.getTimeMask());
    EXPECT_EQ(got.getPathStorage(), want.getPathStorage());
    unsigned short gotLevel = 0, wantLevel = 0;
    EXPECT_EQ(got.getCompressMethodID(&gotLevel, nullptr),
              want.getCompressMethodID(&wantLevel, nullptr));
    EXPECT_EQ(gotLevel, wantLevel);
    // Compares the text and not the pointer, since two objects hold their own strings; two null
    // paths count as equal.
    EXPECT_EQ(textOf(got.getRelativePath()), textOf(want.getRelativePath()));
}

class ItemOptionsTest : public ::testing::Test {};

// ---- defaults and setters --------------------------------------------------

TEST_F(ItemOptionsTest, ResetGivesTheDefaultsOfTheArchiveType) {
    struct Row {
        uint32_t type;
        Qz_COMPRESS_METHOD method;
        unsigned short level;
    };
    Row const rows[] = {
        {0, Qz_COMPRESS_DEFLATE, 5},    {3, Qz_COMPRESS_DEFLATE, 5},
        {1, Qz_COMPRESS_BZIP2, 9},      {4, Qz_COMPRESS_STORE, 0},
        {7, Qz_COMPRESS_STORE, 0},      {0x0304, Qz_COMPRESS_STORE, 0},
        {0x0104, Qz_COMPRESS_STORE, 0}, {0x1904, Qz_COMPRESS_STORE, 0},
        {0xFF, Qz_COMPRESS_STORE, 0},
    };
    // The default relative path is the working directory at the time of the reset, ended by a
    // slash, so it is read before the loop and must not change during it.
    std::wstring const current = wideOf(std::filesystem::current_path().string()) + L"/";
    for (Row const& row : rows) {
        SCOPED_TRACE(row.type);
        QzPtr<QzItemOptions> o = qzCreateItemOptions(static_cast<Qz_ARCHIVE_TYPE>(row.type));
        // Starting at 99, a value no row expects, shows that the call really wrote both outputs.
        // The key and flags below start at 1 for the same reason.
        unsigned short level = 99, options = 99;
        EXPECT_EQ(o->getCompressMethodID(&level, &options), row.method);
        EXPECT_EQ(level, row.level);
        EXPECT_EQ(options, 0);
        EXPECT_EQ(o->getAuthMethod(), 0);
        EXPECT_EQ(o->getAttributeMask(), 0xFFFFFFFFu);
        EXPECT_EQ(o->getAttributeAdd(), 0u);
        EXPECT_EQ(o->getContentType(), Qz_CONTENT_DETECT);
        unsigned int key = 1, flags = 1;
        EXPECT_EQ(o->getEncryptMethod(&key, &flags), Qz_ENCRYPT_NONE);
        EXPECT_EQ(key, 0u);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(o->getOptionFlags(), 3);
        EXPECT_EQ(o->getEOLMode(), Qz_EOL_NONE);
        EXPECT_EQ(o->getNameConvert(), Qz_NAME_CONVERT_NONE);
        EXPECT_EQ(o->getOverwrite(), Qz_OVERWRITE_PROMPT);
        EXPECT_EQ(o->getProcessMode(), Qz_PROCESS_ALL);
        EXPECT_EQ(o->getSaveActions(), 0);
        EXPECT_EQ(o->getTimeMask(), 7);
        EXPECT_EQ(o->getPathStorage(), Qz_PATH_STORE_CURRENT);
        EXPECT_EQ(textOf(o->getRelativePath()), current);
        EXPECT_FALSE(o->getCompressProfile());
        EXPECT_FALSE(o->getRecipientList());
        EXPECT_EQ(o->getSignatureCount(), 0u);
    }
}

// The record comparison cannot see recipients, profile or signers, so they are filled in here and
// checked one by one after the reset.
TEST_F(ItemOptionsTest, ResetClearsWhatWasSet) {
    TempFolder folder;
    QzPtr<ItemOptions> o = busyOptions(realFolder(folder));
    QzPtr<FakeStore> store(new FakeStore());
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    o->setRecipientList(store.get());
    o->setCompressProfile(qzCreateCompressProfile().get());
    o->addSignature(signer.get(), QzSignHash::SHA256, nullptr, 0);
    // Type 1 also defaults to BZIP2, the method busyOptions set, but at level 9 instead of 3; a
    // reset that left the compression settings alone would fail on the level.
    o->reset(static_cast<Qz_ARCHIVE_TYPE>(1));
    QzPtr<QzItemOptions> fresh = qzCreateItemOptions(static_cast<Qz_ARCHIVE_TYPE>(1));
    expectSameRecordFields(*o, *fresh);
    EXPECT_FALSE(o->getRecipientList());
    EXPECT_FALSE(o->getCompressProfile());
    EXPECT_EQ(o->getSignatureCount(), 0u);
}

TEST_F(ItemOptionsTest, EnumeratedSettersRefuseValuesOutOfRangeAndKeepTheOld) {
    // Holds one setter and getter pair as plain function pointers, so the lambdas in the table
    // must not capture anything. Values travel as uint32_t, which lets a row pass numbers that the
    // enumeration does not name.
    struct Setter {
        char const* name;
        std::vector<uint32_t> accepted;
        std::vector<uint32_t> refused;
        void (*set)(QzItemOptions&, uint32_t);
        uint32_t (*get)(QzItemOptions&);
    };
    // Several refused values have a legal low byte: 0x104 ends in 4, an accepted overwrite mode,
    // and 256 ends in 0, an accepted EOL mode. A setter that narrowed to a byte before its range
    // check would let them through. Overwrite 5 is a gap inside the range, so a check against the
    // largest value alone is not enough.
    Setter const setters[] = {
        {"content type",
         {0, 1, 2},
         {3, 255, 0xFFFFFFFF},
         [](QzItemOptions& o, uint32_t v) { o.setContentType(static_cast<Qz_CONTENT_TYPE>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getContentType(); }},
        {"EOL mode",
         {0, 4, 5, 9, 10},
         {11, 256},
         [](QzItemOptions& o, uint32_t v) { o.setEOLMode(static_cast<Qz_EOL>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getEOLMode(); }},
        {"name convert",
         {0, 1, 2},
         {3, 0x100},
         [](QzItemOptions& o, uint32_t v) { o.setNameConvert(static_cast<Qz_NAME_CONVERT>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getNameConvert(); }},
        {"overwrite",
         {0, 1, 2, 3, 4, 6},
         {5, 7, 0x104},
         [](QzItemOptions& o, uint32_t v) { o.setOverwrite(static_cast<Qz_OVERWRITE>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getOverwrite(); }},
        {"process mode",
         {0, 1, 2},
         {3, 0x102},
         [](QzItemOptions& o, uint32_t v) { o.setProcessMode(static_cast<Qz_PROCESS_MODE>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getProcessMode(); }},
        {"path storage",
         {0, 1, 2, 3},
         {4, 0x103},
         [](QzItemOptions& o, uint32_t v) { o.setPathStorage(static_cast<Qz_PATH_STORE>(v)); },
         [](QzItemOptions& o) -> uint32_t { return o.getPathStorage(); }},
    };
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
    for (Setter const& s : setters) {
        SCOPED_TRACE(s.name);
        for (uint32_t v : s.accepted) {
            s.set(*o, v);
            EXPECT_EQ(s.get(*o), v);
        }
        // After the loop this is the last accepted value, for instance 6 for overwrite; each
        // refused call must leave exactly that in place.
        uint32_t const kept = s.get(*o);
        for (uint32_t v : s.refused) {
            SCOPED_TRACE(v);
            EXPECT_EQ(codeOf([&] { s.set(*o, v); }, NoThrow::Fails), QzErr::InvalidArgument);
            EXPECT_EQ(s.get(*o), kept);
        }
    }
}

// Unlike the enumerated setters, these take 16 bits and drop the upper eight without an error:
// 0x304 is stored as 0x04.
TEST_F(ItemOptionsTest, ByteSettersKeepTheLowEightBits) {
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
    o->setAuthMethod(0x1FF);
    o->setSaveActions(0x304);
    o->setTimeMask(0x1F2);
    EXPECT_EQ(o->getAuthMethod(), 0xFF);
    EXPECT_EQ(o->getSaveActions(), 0x04);
    EXPECT_EQ(o->getTimeMask(), 0xF2);
}

TEST_F(ItemOptionsTest, EncryptMethodStoresItsKeyLengthAndFlags) {
    // One call and its outcome. For a row with a nonzero code the two stored columns are not read,
    // since the test then expects the earlier setting to remain.
    struct Row {
        uint32_t method, keyLength, flags;
        uint32_t code;  // 0: accepted
        uint32_t storedKey, storedFlags;
    };
    // Methods with one key length store that length whatever is passed: method 1 given 256 stores
    // 96, and 0x6603 given 1 stores 168. Methods with a choice keep a legal length, as 3 does with
    // 192, and refuse another, as 2 does with 64. Flags of 0 become 0x4101 while nonzero flags are
    // kept, except that method 0 stores a 0 as it is. Unknown methods such as 4 give code 104.
    Row const rows[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 0, 7, 0, 0, 7},
        {1, 0, 0, 0, 96, 0x4101},
        {1, 256, 0, 0, 96, 0x4101},
        {2, 0, 0, 0, 0, 0x4101},
        {3, 192, 5, 0, 192, 5},
        {2, 64, 0, 104, 0, 0},
        {0x6601, 0, 0, 0, 56, 0x4101},
        {0x6603, 1, 0, 0, 168, 0x4101},
        {0x6609, 0, 0, 0, 112, 0x4101},
        {0x660E, 0, 0, 0, 128, 0x4101},
        {0x660F, 0, 0, 0, 192, 0x4101},
        {0x6610, 0, 0, 0, 256, 0x4101},
        {0x6702, 40, 0, 0, 40, 0x4101},
        {0x6702, 56, 0, 104, 0, 0},
        {0x6801, 128, 9, 0, 128, 9},
        {0x6801, 192, 0, 104, 0, 0},
        {0x6705, 0, 0, 0, 128, 0x4101},
        {0x6706, 0, 0, 0, 128, 0x4101},
        {0x6602, 128, 0, 104, 0, 0},
        {4, 0, 0, 104, 0, 0},
        {0x660D, 0, 0, 104, 0, 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.keyLength));
        QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
        // Puts a known setting in place first. Key length 0 asks for the method's own length, so
        // 256 is stored along with 0x77, and a refused row must still read back these values.
        o->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x6610), 0, 0x77);
        // codeOf gives 0 when nothing is thrown, so one comparison covers accepted and refused
        // rows.
        uint32_t const code = codeOf([&] {
            o->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(row.method), row.keyLength,
                                row.flags);
        });
        EXPECT_EQ(code, row.code);
        unsigned int key = 0, flags = 0;
        Qz_ENCRYPT_METHOD const method = o->getEncryptMethod(&key, &flags);
        if (row.code == 0) {
            EXPECT_EQ(method, row.method);
            EXPECT_EQ(key, row.storedKey);
            EXPECT_EQ(flags, row.storedFlags);
        } else {
            // A refused call changes nothing.
            EXPECT_EQ(method, 0x6610);
            EXPECT_EQ(key, 256u);
            EXPECT_EQ(flags, 0x77u);
        }
    }
}

// The slash is added when missing and not doubled when present, and the folder need not exist, so
// callers can append a name to the result directly.
TEST_F(ItemOptionsTest, RelativePathIsAbsoluteAndEndsInASlash) {
    TempFolder folder;
    std::wstring const real = realFolder(folder);
    std::filesystem::create_directory(folder.path("sub"));
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);

    o->setRelativePath(real.c_str());
    EXPECT_EQ(textOf(o->getRelativePath()), real + L"/");
    o->setRelativePath((real + L"/sub/").c_str());
    EXPECT_EQ(textOf(o->getRelativePath()), real + L"/sub/");
    // A folder that does not exist yet keeps its name.
    o->setRelativePath((real + L"/sub/later").c_str());
    EXPECT_EQ(textOf(o->getRelativePath()), real + L"/sub/later/");

    // The working directory belongs to the whole process, so it is saved here and put back right
    // after the call, before the check.
    std::filesystem::path const saved = std::filesystem::current_path();
    std::filesystem::current_path(real);
    // Must be resolved while being set: the directory is already restored when the path is read,
    // so a path resolved on reading would come out under the wrong folder.
    o->setRelativePath(L"sub");
    std::filesystem::current_path(saved);
    EXPECT_EQ(textOf(o->getRelativePath()), real + L"/sub/");

    // Null clears the path and does not fall back to the working directory, so readers of
    // getRelativePath must be ready for a null pointer.
    o->setRelativePath(nullptr);
    EXPECT_EQ(o->getRelativePath(), nullptr);
}

TEST_F(ItemOptionsTest, WithoutTheFileSystemObjectResetAndRelativePathThrow102) {
    // Holds a reference while the global is null, so the file system object lives on and can be
    // put back. Codes are collected first and compared after it is restored, which keeps the
    // window without it short.
    QzPtr<FileSystem> const saved = g_pFileSystem;
    g_pFileSystem = static_cast<FileSystem*>(nullptr);
    uint32_t const create = codeOf([] { qzCreateItemOptions(kZip); });
    g_pFileSystem = saved.get();
    EXPECT_EQ(create, QzErr::MissingObject);

    // Has to be made while the file system object is back, because creation itself fails without
    // it, as the check above shows.
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
    g_pFileSystem = static_cast<FileSystem*>(nullptr);
    uint32_t const path = codeOf([&] { o->setRelativePath(L"/tmp"); });
    // Reset needs the file system too, even with a plain archive type, because the default
    // relative path is made from the working directory.
    uint32_t const reset = codeOf([&] { o->reset(kZip); });
    g_pFileSystem = saved.get();
    EXPECT_EQ(path, QzErr::MissingObject);
    EXPECT_EQ(reset, QzErr::MissingObject);
}

// The numbers are what callers query by, so they are written as literals: changing one breaks
// callers even if the named constants change with it.
TEST_F(ItemOptionsTest, InterfacesAnswerTheirNumbers) {
    QzPtr<ItemOptions> o = ItemOptions::create(kZip);
    QzItemOptions* const asOptions = o.get();
    EXPECT_EQ(o->getInterface(25), static_cast<void*>(asOptions));
    EXPECT_EQ(o->getInterface(145), static_cast<void*>(o.get()));
    // Cast to the base first and to void* second: a base part may lie at another address than the
    // whole object, and the caller will cast the void* straight back to that base.
    EXPECT_EQ(o->getInterface(44), static_cast<void*>(static_cast<QzSignatureList*>(asOptions)));
    EXPECT_EQ(o->getInterface(35), static_cast<void*>(static_cast<QzPersistMemory*>(asOptions)));
    for (unsigned int id : {0u, 1u, 24u, 39u, 146u})
        EXPECT_EQ(o->getInterface(id), nullptr) << id;
}

// ---- recipients and signers --------------------------------------------------

TEST_F(ItemOptionsTest, AddRecipientNeedsACertificateAndAStore) {
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
    QzPtr<FakeCertificate> certificate(new FakeCertificate());
    // Without a recipient list there is nowhere to add to, and the code is WrongKind; with a list
    // set, a null certificate gives InvalidArgument instead.
    EXPECT_EQ(codeOf([&] { o->addRecipient(certificate.get(), 0); }), QzErr::WrongKind);
    QzPtr<FakeStore> store(new FakeStore());
    o->setRecipientList(store.get());
    EXPECT_EQ(codeOf([&] { o->addRecipient(nullptr, 0); }), QzErr::InvalidArgument);
    // The certificate and the flags reach the store unchanged, and the refused null call before it
    // must not have reached the store, hence exactly one entry.
    o->addRecipient(certificate.get(), 0x21);
    ASSERT_EQ(store->added.size(), 1u);
    EXPECT_EQ(store->added[0], certificate.get());
    EXPECT_EQ(store->addFlags[0], 0x21u);
    // The store's answer is not kept: only the test holds the certificate.
    EXPECT_EQ(certificate->addRef(), 2);
    // Gives back the reference taken just to read the count. The 2 was the test's own reference
    // plus that one.
    certificate->release();
    EXPECT_EQ(o->getRecipientList().get(), store.get());
}

// A signer is identified by certificate and hash together, so one certificate may appear several
// times with different hashes. Repeating a pair adds nothing and is not an error.
TEST_F(ItemOptionsTest, SignatureListKeepsDistinctSignersInOrder) {
    QzPtr<QzItemOptions> o = qzCreateItemOptions(kZip);
    QzPtr<FakeCertificate> a(new FakeCertificate());
    QzPtr<FakeCertificate> b(new FakeCertificate());
    unsigned char const extra[] = {1, 2, 3};
    EXPECT_EQ(o->addSignature(a.get(), QzSignHash::SHA1, nullptr, 0), 1u);
    // A data pointer with length 0 counts as no data, so this is accepted, and it matches the
    // entry already there: the result stays 1.
    EXPECT_EQ(o->addSignature(a.get(), QzSignHash::SHA1, extra, 0), 1u);  // the same signer
    EXPECT_EQ(o->addSignature(a.get(), QzSignHash::SHA512, nullptr, 0), 2u);
    EXPECT_EQ(o->addSignature(b.get(), QzSignHash::MD5, nullptr, 0), 3u);
    // A signer keeps no data.
    EXPECT_EQ(codeOf([&] { o->addSignature(b.get(), QzSignHash::SHA1, extra, 3); }),
              QzErr::InvalidArgument);
    for (unsigned int hash : {0u, 0x8001u, 0x8005u, 0x800Bu, 0x800Fu})
        EXPECT_EQ(codeOf([&] {
                      o->addSignature(b.get(), static_cast<unsigned short>(hash), nullptr, 0);
                  }),
                  QzErr::InvalidArgument)
            << hash;
    EXPECT_EQ(codeOf([&] { o->addSignature(nullptr, QzSignHash::SHA1, nullptr, 0); }),
              QzErr::InvalidArgument);
    // A nonzero length is refused even when the data pointer is null; the length alone decides
    // that data was offered.
    EXPECT_EQ(codeOf([&] { o->addSignature(b.get(), QzSignHash::SHA1, nullptr, 2); }),
              QzErr::InvalidArgument);

    // Later entries move down. The list was a with SHA1, a with SHA512, b with MD5; now a with
    // SHA512 is at 0, b with MD5 at 1, and index 2 is out of range. It also shows that the refused
    // calls above left no entry behind.
    o->removeSignature(0);
    unsigned short hash = 0, other = 0;
    EXPECT_EQ(o->getSignature(0, &hash, &other).get(), a.get());
    EXPECT_EQ(hash, QzSignHash::SHA512);
    EXPECT_EQ(other, 4);
    // Either output pointer may be null when the caller does not want that value.
    EXPECT_EQ(o->getSignature(1, &hash, nullptr).get(), b.get());
    EXPECT_EQ(hash, QzSignHash::MD5);
    EXPECT_EQ(codeOf([&] { o->getSignature(2, nullptr, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { o->removeSignature(2); }), QzErr::InvalidArgument);

    // The signature-list part is the same list.
    auto* const list = qzQuery<QzSignatureList>(o);
    EXPECT_EQ(list->getSignatureCount(), 2u);
    // Clears through the base interface and then counts through the options, so a second list kept
    // on either side would show.
    list->clearSignatureList();
    EXPECT_EQ(o->getSignatureCount(), 0u);
}

// ---- copying ---------------------------------------------------------------------

// Another implementation: a real set of options behind it, with an EOL mode
// of its own that it may report out of range.
class ForeignOptions final : public QzImplements<QzItemOptions> {
  public:
    explicit ForeignOptions(QzPtr<ItemOptions> wrapped) : in(std::move(wrapped)) {}
    // Answers to the general options interface alone. Code that copies from it cannot ask for the
    // concrete class and has to read it through the virtual getters.
    void* getInterface(unsigned int id) override {
        return id == QzIid::ItemOptions ? static_cast<QzItemOptions*>(this) : nullptr;
    }
    uint8_t getAuthMethod() const override { return in->getAuthMethod(); }
    void setAuthMethod(unsigned short v) override { in->setAuthMethod(v); }
    uint32_t getAttributeMask() const override { return in->getAttributeMask(); }
    void setAttributeMask(unsigned int v) override { in->setAttributeMask(v); }
    QzCompressMethod const& getCompressMethod() const override { return in->getCompressMethod(); }
    Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* l, unsigned short* o) const override {
        return in->getCompressMethodID(l, o);
    }
    void setCompressMethod(Qz_COMPRESS_METHOD m, unsigned short l, unsigned short o) override {
        in->setCompressMethod(m, l, o);
    }
    void setCompressMethod(QzCompressMethod const& m) override { in->setCompressMethod(m); }
    QzPtr<QzCompressProfile> getCompressProfile() const override {
        return in->getCompressProfile();
    }
    void setCompressProfile(QzCompressProfile* p) override { in->setCompressProfile(p); }
    Qz_CONTENT_TYPE getContentType() const override { return in->getContentType(); }
    void setContentType(Qz_CONTENT_TYPE v) override { in->setContentType(v); }
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* k, unsigned int* f) const override {
        return in->getEncryptMethod(k, f);
    }
    void setEncryptMethod(Qz_ENCRYPT_METHOD m, unsigned int k, unsigned int f) override {
        in->setEncryptMethod(m, k, f);
    }
    // The EOL mode is the one setting not forwarded. The setter stores any value unchecked, which
    // the wrapped object would refuse.
    Qz_EOL getEOLMode() const override { return eol; }
    void setEOLMode(Qz_EOL v) override { eol = v; }
    Qz_NAME_CONVERT getNameConvert() const override { return in->getNameConvert(); }
    void setNameConvert(Qz_NAME_CONVERT v) override { in->setNameConvert(v); }
    uint16_t getOptionFlags() const override { return in->getOptionFlags(); }
    void setOptionFlags(unsigned short v) override { in->setOptionFlags(v); }
    Qz_OVERWRITE getOverwrite() const override { return in->getOverwrite(); }
    void setOverwrite(Qz_OVERWRITE v) override { in->setOverwrite(v); }
    Qz_PROCESS_MODE getProcessMode() const override { return in->getProcessMode(); }
    void setProcessMode(Qz_PROCESS_MODE v) override { in->setProcessMode(v); }
    uint8_t getSaveActions() const override { return in->getSaveActions(); }
    void setSaveActions(unsigned short v) override { in->setSaveActions(v); }
    uint8_t getTimeMask() const override { return in->getTimeMask(); }
    void setTimeMask(unsigned short v) override { in->setTimeMask(v); }
    Qz_PATH_STORE getPathStorage() const override { return in->getPathStorage(); }
    void setPathStorage(Qz_PATH_STORE v) override { in->setPathStorage(v); }
    wchar_t const* getRelativePath() const override { return in->getRelativePath(); }
    void setRelativePath(wchar_t const* p) override { in->setRelativePath(p); }
    QzCertificateStorePtr getRecipientList() const override { return in->getRecipientList(); }
    void setRecipientList(QzCertificateStore* s) override { in->setRecipientList(s); }
    void addRecipient(QzCertificate* c, unsigned int f) override { in->addRecipient(c, f); }
    // Resets the wrapped object only; the EOL mode held here keeps its value.
    void reset(Qz_ARCHIVE_TYPE t) override { in->reset(t); }
    uint32_t getAttributeAdd() const override { return in->getAttributeAdd(); }
    void setAttributeAdd(unsigned int v) override { in->setAttributeAdd(v); }
    unsigned int addSignature(QzCertificate* c, unsigned short h, unsigned char const* d,
                              unsigned int n) override {
        return in->addSignature(c, h, d, n);
    }
    unsigned int getSignatureCount() override { return in->getSignatureCount(); }
    QzCertificatePtr getSignature(unsigned int i, unsigned short* h, unsigned short* o) override {
        return in->getSignature(i, h, o);
    }
    void removeSignature(unsigned int i) override { in->removeSignature(i); }
    void clearSignatureList() override { in->clearSignatureList(); }
    // The record functions work on the wrapped object, so a saved record carries that object's EOL
    // mode and not the one reported by getEOLMode.
    unsigned int sizeMax(unsigned int f) const override { return in->sizeMax(f); }
    unsigned int load(void const* d, unsigned int n, unsigned int f) override {
        return in->load(d, n, f);
    }
    unsigned int save(void* b, unsigned int n, unsigned int f) const override {
        return in->save(b, n, f);
    }

  private:
    QzPtr<ItemOptions> in;
    // Differs from the wrapped object's default, Qz_EOL_NONE, so a copy that reads DOS must have
    // asked this object.
    Qz_EOL eol = Qz_EOL_DOS;
};

TEST_F(ItemOptionsTest, CopyTakesEveryFieldAndSharesProfileAndRecipients) {
    TempFolder folder;
    QzPtr<ItemOptions> source = busyOptions(realFolder(folder));
    QzPtr<FakeStore> store(new FakeStore());
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    QzPtr<FakeCertificate> a(new FakeCertificate());
    QzPtr<FakeCertificate> b(new FakeCertificate());
    source->setRecipientList(store.get());
    source->setCompressProfile(profile.get());
    source->addSignature(a.get(), QzSignHash::SHA384, nullptr, 0);
    source->addSignature(b.get(), QzSignHash::SHA1, nullptr, 0);

    // The cast names the overload that copies from options; the other create used in these tests
    // takes an archive type.
    QzPtr<ItemOptions> copy = ItemOptions::create(static_cast<QzItemOptions*>(source.get()));
    expectSameRecordFields(*copy, *source);
    // The copy refers to the same profile and the same store, so a change made inside either is
    // seen from both sets of options. Loading a record differs: it builds a profile of its own.
    EXPECT_EQ(copy->getCompressProfile().get(), profile.get());
    EXPECT_EQ(copy->getRecipientList().get(), store.get());
    ASSERT_EQ(copy->getSignatureCount(), 2u);
    unsigned short hash = 0;
    EXPECT_EQ(copy->getSignature(0, &hash, nullptr).get(), a.get());
    EXPECT_EQ(hash, QzSignHash::SHA384);
    EXPECT_EQ(copy->getSignature(1, &hash, nullptr).get(), b.get());
    EXPECT_EQ(hash, QzSignHash::SHA1);

    // The typed null picks the copying overload, which refuses it with an error instead of falling
    // back to defaults.
    EXPECT_EQ(codeOf([] { ItemOptions::create(static_cast<QzItemOptions*>(nullptr)); }),
              QzErr::InvalidArgument);
}

TEST_F(ItemOptionsTest, CopyFromAnImplementationWithAnEOLModeOutOfRangeThrows104) {
    QzPtr<ForeignOptions> foreign(new ForeignOptions(ItemOptions::create(kZip)));
    QzPtr<ItemOptions> copy = ItemOptions::create(static_cast<QzItemOptions*>(foreign.get()));
    // Shows first that this foreign object can be copied while its value is legal, so the failure
    // below can come only from the EOL mode.
    EXPECT_EQ(copy->getEOLMode(), Qz_EOL_DOS);
    // 11 is the first value past the accepted range. Copying applies the same check as the setter,
    // so a bad value from another implementation cannot enter.
    foreign->setEOLMode(static_cast<Qz_EOL>(11));
    EXPECT_EQ(codeOf([&] { ItemOptions::create(static_cast<QzItemOptions*>(foreign.get())); }),
              QzErr::InvalidArgument);
}

// ---- the record ------------------------------------------------------------------

TEST_F(ItemOptionsTest, RecordWithoutProfileOrPathIs38BytesInFieldOrder) {
    // The root folder is only a placeholder for the helper's argument; clearing the path next
    // leaves the two variable parts, profile and path, at length zero.
    QzPtr<ItemOptions> o = busyOptions(L"/");
    o->setRelativePath(nullptr);
    Bytes const record = saveOf(*o);
    // Fields are packed without padding, low byte first: the mask 0x01FF00FF becomes FF 00 FF 01,
    // and key length 64 becomes 40 00. The fixed part takes 32 bytes, then come a 4-byte profile
    // length and a 2-byte path length, which makes 38. Other tests patch single bytes by these
    // offsets.
    Bytes const want = {
        2,    0x82,                          // version, auth method
        0xFF, 0x00, 0xFF, 0x01,              // attribute mask
        0x01, 0x00, 0x24, 0x00,              // attribute add
        0,                                   // content type
        0x02, 0x67, 0x40, 0x00, 0x23, 0x01,  // encrypt method, key length, flags
        0xF0, 0xA5,                          // option flags
        9,    2,    6,    2,    6,           // EOL, name convert, overwrite, process, save actions
        5,    3,                             // time mask before path storage
        12,   0,    3,    0,    0,    0,     // method, level, options
        0,    0,    0,    0,                 // no profile
        0,    0,                             // empty path
    };
    EXPECT_EQ(record, want);

    // Filled with a signer, a store and a profile before loading, so the checks can tell that load
    // clears them. Signers and recipients are not part of the record, and its profile length of
    // zero means no profile.
    QzPtr<ItemOptions> other = ItemOptions::create(kZip);
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    QzPtr<FakeStore> store(new FakeStore());
    other->addSignature(signer.get(), QzSignHash::SHA1, nullptr, 0);
    other->setRecipientList(store.get());
    other->setCompressProfile(qzCreateCompressProfile().get());
    // Load returns the number of bytes it used, here the whole record.
    EXPECT_EQ(other->load(record.data(), static_cast<unsigned int>(record.size()), 0), 38u);
    expectSameRecordFields(*other, *o);
    EXPECT_EQ(other->getSignatureCount(), 0u);
    EXPECT_FALSE(other->getRecipientList());
    EXPECT_FALSE(other->getCompressProfile());
}

TEST_F(ItemOptionsTest, RecordRoundTripsWithProfileAndPath) {
    TempFolder folder;
    QzPtr<ItemOptions> o = busyOptions(realFolder(folder));
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    o->setCompressProfile(profile.get());
    // The profile's size moves everything after offset 36, so the expected positions below are
    // computed from it.
    unsigned int const p = profile->sizeMax(0);
    std::wstring const path = textOf(o->getRelativePath());
    Bytes const record = saveOf(*o);
    // Two bytes per character holds because the folder name is ASCII; a character above U+FFFF
    // would take four.
    ASSERT_EQ(record.size(), 38 + p + 2 * path.size());
    // Compares only the low byte of the 4-byte length, so this line holds as long as a profile
    // record stays under 256 bytes.
    EXPECT_EQ(record[32], p);
    EXPECT_EQ(record[36 + p], (2 * path.size()) & 0xFF);
    EXPECT_EQ(record[38 + p], path[0]);

    // Starts from a type whose default is STORE at level 0, so the compression settings can match
    // only if load replaced them.
    QzPtr<ItemOptions> other = ItemOptions::create(static_cast<Qz_ARCHIVE_TYPE>(4));
    EXPECT_EQ(other->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    expectSameRecordFields(*other, *o);
    ASSERT_TRUE(other->getCompressProfile());
    // Load makes a new profile object; that its content is the same follows from the identical
    // bytes of the second save.
    EXPECT_NE(other->getCompressProfile().get(), profile.get());
    EXPECT_EQ(saveOf(*other), record);
}

TEST_F(ItemOptionsTest, VersionOneRecordHasNoAttributeAdd) {
    QzPtr<ItemOptions> o = busyOptions(L"/");
    Bytes record = saveOf(*o);
    // Offsets 6 to 9 hold the attribute add in a version 2 record. Removing them and writing 1
    // into the version byte gives the older layout, with later fields four bytes earlier.
    record.erase(record.begin() + 6, record.begin() + 10);
    record[0] = 1;
    QzPtr<ItemOptions> other = ItemOptions::create(kZip);
    // A marker to show that loading version 1 leaves the field at its present value and does not
    // reset it to 0.
    other->setAttributeAdd(0x5A5A);
    EXPECT_EQ(other->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    EXPECT_EQ(other->getAttributeAdd(), 0x5A5Au);
    // Makes the one field that the old record lacks equal by hand, so the full comparison can be
    // used for the rest.
    other->setAttributeAdd(o->getAttributeAdd());
    expectSameRecordFields(*other, *o);
}

TEST_F(ItemOptionsTest, UnknownVersionsThrow104InsteadOfLoadingDefaults) {
    QzPtr<ItemOptions> o = busyOptions(L"/");
    Bytes record = saveOf(*o);
    // Versions 1 and 2 are the known ones. 0x82 has the low bits of 2, so a reader that masked the
    // version byte would take it by mistake.
    for (unsigned char version : {0, 3, 4, 0x82, 0xFF}) {
        SCOPED_TRACE(version);
        record[0] = version;
        QzPtr<ItemOptions> other = ItemOptions::create(kZip);
        QzPtr<FakeCertificate> signer(new FakeCertificate());
        other->addSignature(signer.get(), QzSignHash::SHA1, nullptr, 0);
        other->setContentType(Qz_CONTENT_BINARY);
        EXPECT_EQ(codeOf([&] {
                      other->load(record.data(), static_cast<unsigned int>(record.size()), 0);
                  }),
                  QzErr::InvalidArgument);
        // A failed load is not free of effects: the fields keep their values, but the signer list
        // has already been emptied. Callers must not count on the old signers after an error.
        EXPECT_EQ(other->getContentType(), Qz_CONTENT_BINARY);
        EXPECT_EQ(other->getSignatureCount(), 0u);
    }
}

TEST_F(ItemOptionsTest, EveryShortLengthOfAValidRecordThrows104) {
    TempFolder folder;
    QzPtr<ItemOptions> o = busyOptions(realFolder(folder));
    o->setCompressProfile(qzCreateCompressProfile().get());
    // Both layouts are cut, because version 1 has its own offsets and so its own places where a
    // field can end too early.
    for (Bytes record : {saveOf(*o), [&] {
                             // The same as version 1.
                             Bytes v1 = saveOf(*o);
                             v1.erase(v1.begin() + 6, v1.begin() + 10);
                             v1[0] = 1;
                             return v1;
                         }()}) {
        // Starts at 1 because length 0 is reported differently, as MissingObject, and is checked
        // after the loop. The full length is left out since it loads.
        for (size_t n = 1; n < record.size(); ++n) {
            SCOPED_TRACE(n);
            QzPtr<ItemOptions> other = ItemOptions::create(kZip);
            // A fresh copy of exactly n bytes, so that reading past it shows.
            Bytes const part(record.begin(), record.begin() + static_cast<long>(n));
            EXPECT_EQ(codeOf([&] { other->load(part.data(), static_cast<unsigned int>(n), 0); },
                             NoThrow::Fails),
                      QzErr::InvalidArgument);
        }
    }
    QzPtr<ItemOptions> other = ItemOptions::create(kZip);
    Bytes const record = saveOf(*o);
    // A null buffer gives MissingObject even though the stated length would hold a whole fixed
    // part.
    EXPECT_EQ(codeOf([&] { other->load(nullptr, 40, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { other->load(record.data(), 0, 0); }), QzErr::MissingObject);
}

TEST_F(ItemOptionsTest, InconsistentRecordsThrow104) {
    QzPtr<ItemOptions> o = busyOptions(L"/");
    o->setRelativePath(nullptr);
    Bytes const good = saveOf(*o);
    struct Change {
        char const* what;
        size_t offset;
        std::vector<unsigned char> bytes;
    };
    // Offsets follow the 38-byte layout checked above: 11 is the encrypt method, 13 its key
    // length, 32 the profile length, 36 the path length. A key length of 56 is bad only together
    // with method 0x6702, which busyOptions set. A profile length of 3 exceeds the 2 bytes left
    // after it. With all ones, a 32-bit sum of offset and length would wrap, 36 plus 0xFFFFFFFF
    // giving 35, so the length has to be compared with what remains.
    Change const changes[] = {
        {"content type 3", 10, {3}},
        {"encrypt method 0x6602", 11, {0x02, 0x66}},
        {"RC2 key length 56", 13, {56, 0}},
        {"EOL mode 11", 19, {11}},
        {"name convert 3", 20, {3}},
        {"overwrite 5", 21, {5}},
        {"process mode 3", 22, {3}},
        {"path storage 4", 25, {4}},
        {"profile longer than the rest", 32, {3, 0, 0, 0}},
        {"profile length all ones", 32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"path longer than the rest", 36, {2, 0}},
    };
    for (Change const& c : changes) {
        SCOPED_TRACE(c.what);
        Bytes record = good;
        // Overwrites in place, so the record keeps its length and the changed field is the only
        // reason to refuse it.
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + static_cast<long>(c.offset));
        QzPtr<ItemOptions> other = ItemOptions::create(kZip);
        EXPECT_EQ(
            codeOf([&] { other->load(record.data(), static_cast<unsigned int>(record.size()), 0); },
                   NoThrow::Fails),
            QzErr::InvalidArgument);
    }
    // An odd path length is no whole number of UTF-16 units.
    Bytes odd = good;
    // Three bytes are announced and three are appended, so the length fits the record and only its
    // being odd can cause the refusal.
    odd[36] = 3;
    odd.insert(odd.end(), {'/', 0, 'x'});
    QzPtr<ItemOptions> other = ItemOptions::create(kZip);
    EXPECT_EQ(codeOf([&] { other->load(odd.data(), static_cast<unsigned int>(odd.size()), 0); }),
              QzErr::InvalidArgument);
}

TEST_F(ItemOptionsTest, SaveRefusesMissingAndShortBuffers) {
    QzPtr<ItemOptions> o = ItemOptions::create(kZip);
    // Eight bytes longer than needed and filled with a pattern, so the test can see both a write
    // during a refused call and whether save reports the record size or the buffer size.
    Bytes buffer(o->sizeMax(0) + 8, 0xEE);
    EXPECT_EQ(codeOf([&] { o->save(nullptr, 100, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { o->save(buffer.data(), 0, 0); }), QzErr::MissingObject);
    // One byte short is enough to refuse, and the size is checked before anything is written: the
    // pattern below must still be whole.
    EXPECT_EQ(codeOf([&] { o->save(buffer.data(), o->sizeMax(0) - 1, 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
    EXPECT_EQ(o->save(buffer.data(), static_cast<unsigned int>(buffer.size()), 0), o->sizeMax(0));
}

// ---- texts in records ------------------------------------------------------------

TEST(RecordTextTest, CharactersAboveTheBasicPlaneAreSurrogatePairs) {
    std::wstring const text = L"a\U0001F600\U00010000\U0010FFFFz\u00E9";
    QzString const string(text.c_str());
    // Three characters take one unit each and three take a pair, so 9 units or 18 bytes, plus 2
    // bytes for the length in front.
    ASSERT_EQ(qzrecord::text16Size(string), 2u + 2 * 9);
    Bytes bytes(qzrecord::text16Size(string));
    qzrecord::storeText16(bytes.data(), string);
    // The length counts bytes, not units. For U+1F600, subtracting 0x10000 leaves 0xF600; its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00, stored low byte first
    // as 3D D8 00 DE.
    Bytes const want = {18,   0,    'a',  0,    0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8,
                        0x00, 0xDC, 0xFF, 0xDB, 0xFF, 0xDF, 'z',  0,    0xE9, 0};
    EXPECT_EQ(bytes, want);

    // Passed by reference and lowered by what is read, while the return value points just past the
    // text; a caller reading several fields has to carry both forward.
    uint32_t remaining = static_cast<uint32_t>(bytes.size());
    QzString back;
    EXPECT_EQ(qzrecord::loadText16(bytes.data(), remaining, back), bytes.data() + bytes.size());
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(std::wstring(back.c_str()), text);
}

TEST(RecordTextTest, LoneSurrogatesAndNonCharactersStayOneUnit) {
    // A lone low surrogate, a high one at the end: each stays its own value.
    Bytes const lone = {0x00, 0xDC, 'x', 0, 0x3D, 0xD8};
    // The second argument counts units, not bytes: 3 units are 6 bytes.
    QzString const back = qzrecord::loadUTF16LE(lone.data(), 3);
    EXPECT_EQ(std::wstring(back.c_str()), std::wstring({wchar_t(0xDC00), L'x', wchar_t(0xD83D)}));
    // No Unicode character: written as U+FFFD.
    wchar_t const bad[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1), 0};
    // Values that are no character still count as one unit, matching the single U+FFFD written for
    // each. Counting and storing must agree, since buffers are sized from the count.
    EXPECT_EQ(qzrecord::utf16Units(bad, 2), 2u);
    Bytes out(4);
    qzrecord::storeUTF16LE(out.data(), bad, 2);
    EXPECT_EQ(out, Bytes({0xFD, 0xFF, 0xFD, 0xFF}));
}

TEST(RecordTextTest, TextsTooLongForTheirLengthFieldAreRefused) {
    // 32767 units fit the 16-bit byte length; 32768 do not, counted in units.
    std::wstring fits(16383, L'\U0001F600');
    // 16383 pairs are 32766 units; this letter makes 32767, or 65534 bytes, the largest even
    // length a 16-bit field can hold.
    fits += L'x';
    // Only 16384 characters but 32768 units, so a check on characters would pass it. Its 65536
    // bytes would wrap to 0 in the length field.
    std::wstring const tooLong = std::wstring(16384, L'\U0001F600');
    // Large enough for the text that is too long as well, so the refusal cannot be put down to
    // lack of room.
    Bytes buffer(2 + 2 * 32768);
    EXPECT_EQ(qzrecord::storeText16(buffer.data(), QzString(fits.c_str())),
              buffer.data() + 2 + 65534);
    // 65534 is 0xFFFE, low byte first.
    EXPECT_EQ(buffer[0], 0xFE);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(codeOf([&] { qzrecord::storeText16(buffer.data(), QzString(tooLong.c_str())); }),
              QzErr::InvalidArgument);
}

// The relative path passes through the file system's narrow names, which
// hold characters above U+FFFF only in a UTF-8 locale: the case runs in a
// process of its own that starts in one.
class ItemOptionsUtf8Test : public ::testing::Test {
  protected:
    // A member, so it is built before the test body and destroyed after it, and covers the
    // EXPECT_EXIT inside.
    ThreadsafeDeathTests threadsafe;
};

TEST_F(ItemOptionsUtf8Test, RelativePathAboveTheBasicPlaneRoundTrips) {
    // The body runs in a child process, whose failed EXPECT lines would not reach the parent.
    // Results therefore go through report, and the parent judges by the exit code, which must be
    // 0.
    EXPECT_EXIT(runInLocale(nullptr, "C.UTF-8",
                            [](ChildChecks& report) {
                                // Comes before any path is handled, because the conversion to
                                // narrow names depends on the locale in force.
                                report.check(qzInitLocale(false), "a UTF-8 locale");
                                TempFolder folder;
                                std::wstring const path = realFolder(folder) + L"/\U0001F600x";
                                QzPtr<ItemOptions> o = ItemOptions::create(kZip);
                                o->setRelativePath(path.c_str());
                                Bytes record(o->sizeMax(0));
                                o->save(record.data(), static_cast<unsigned int>(record.size()), 0);
                                // Eight bytes are the last four units: the pair D83D DE00, the
                                // letter x and the slash that the setter added. The expected
                                // string is given its length of 8 because it contains zero bytes.
                                std::string const tail(record.end() - 8, record.end());
                                report.equalBytes(tail, std::string("\x3D\xD8\x00\xDEx\0/\0", 8),
                                                  "the path's last units");
                                QzPtr<ItemOptions> other = ItemOptions::create(kZip);
                                other->load(record.data(), static_cast<unsigned int>(record.size()),
                                            0);
                                // Compares whole characters after the trip through UTF-16, so the
                                // pair must have been joined into one again.
                                report.check(textOf(other->getRelativePath()) == path + L"/",
                                             "the path read back");
                            }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Archive options: defaults, the setters' rules, the copy, the signers and
// the binary record (layout, versions, truncation, refused records).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/options/ArchiveOptions.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::codeOf;

// Answers no interface query; the tests use certificates only by pointer identity, to see which
// one a list slot holds.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

class FakeEngine final : public QzImplements<QzSfxEngine> {
  public:
    // The cast fixes which base's address leaves as void pointer, since the caller turns it back
    // into a QzSfxEngine pointer.
    void* getInterface(unsigned int id) override {
        return id == QzIid::SfxEngine ? static_cast<QzSfxEngine*>(this) : nullptr;
    }
    uint64_t getSize() override { return 0; }
    void save(QzStream*) override {}
};

class FakeSfxOptions final : public QzImplements<QzSfxOptions> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

// Turns each byte into one wide character, which is right for ASCII text such as the temporary
// paths used here.
std::wstring wideOf(std::string const& narrow) {
    return std::wstring(narrow.begin(), narrow.end());
}

// Maps null to an empty string, so null and empty text look alike in the result. Tests that must
// tell them apart compare the pointer itself.
std::wstring textOf(wchar_t const* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Also checks that sizeMax is exact: save has to report as many bytes as the buffer sized by it
// holds.
std::vector<unsigned char> recordOf(ArchiveOptions const& options) {
    std::vector<unsigned char> bytes(options.sizeMax(0));
    EXPECT_EQ(options.save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0), bytes.size());
    return bytes;
}

// Reads little-endian by starting at the highest byte, b[at + 7], and shifting it up as lower ones
// come in. FF FF FF FF 00 00 00 00 gives 0xFFFFFFFF.
uint64_t u64At(std::vector<unsigned char> const& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

uint32_t u32At(std::vector<unsigned char> const& b, size_t at) {
    // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class ArchiveOptionsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        // The default temporary path comes back with links resolved, so it is compared with the
        // canonical form and not with folder.root as given.
        canonical = wideOf(std::filesystem::canonical(folder.root).string());
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    }

    testsupport::TempFolder folder;
    std::wstring canonical;
    QzPtr<ArchiveOptions> options;
};

TEST_F(ArchiveOptionsTest, EveryTypeGetsTheSameDefaults) {
    // Must be in place before the options are created, because the default temporary folder is
    // taken from the environment at that moment.
    testsupport::ScopedEnv tmp("TMPDIR", folder.root);
    for (Qz_ARCHIVE_TYPE type : {Qz_ARCHIVE_ZIP, Qz_ARCHIVE_TAR, Qz_ARCHIVE_PGP}) {
        QzPtr<QzArchiveOptions> made = qzCreateArchiveOptions(type);
        // A borrowed pointer into the object that made owns, valid only within this round of the
        // loop.
        auto* const o = qzQuery<ArchiveOptions>(made);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->getFlags(), 1u);
        EXPECT_EQ(o->getExtraData(), 5u);
        EXPECT_EQ(o->getHashAlg(), Qz_HASH_CRC32);
        EXPECT_EQ(o->getThreadLimit(), 8u);
        EXPECT_EQ(o->getThreadBufferSize(), 262144u);
        // The item limit defaults to 2^32 - 1 although the field is 64 bits wide; the two size
        // limits below use all 64 bits.
        EXPECT_EQ(o->getItemLimit(), 4294967295ull);
        EXPECT_EQ(o->getItemSizeLimit(), ~0ull);
        EXPECT_EQ(o->getSegmentSize(), ~0ull);
        EXPECT_EQ(o->getArchiveDate(), Qz_ARCHIVE_DATE_CURRENT);
        EXPECT_EQ(o->getFileWipe(), Qz_FILE_WIPE_NONE);
        EXPECT_EQ(o->getFormatOption(), Qz_DISK_FMT_NONE);
        // The outputs start at non-zero values, so the zeros expected below prove that the getter
        // wrote them.
        unsigned short level = 9;
        unsigned short methodOptions = 9;
        EXPECT_EQ(o->getCompressMethodID(&level, &methodOptions), Qz_COMPRESS_STORE);
        EXPECT_EQ(level, 0u);
        EXPECT_EQ(methodOptions, 0u);
        unsigned int bits = 1;
        unsigned int encryptionFlags = 1;
        EXPECT_EQ(o->getEncryptMethod(&bits, &encryptionFlags), Qz_ENCRYPT_NONE);
        EXPECT_EQ(bits, 0u);
        EXPECT_EQ(encryptionFlags, 0u);
        // Compared as a pointer, because null means never set, which differs from an empty
        // address.
        EXPECT_EQ(o->getTimestampURL(), nullptr);
        EXPECT_EQ(textOf(o->getTempPath()), canonical);
        EXPECT_FALSE(o->getSfxEngine());
        EXPECT_EQ(o->getSignatureCount(), 0u);
    }
}

// Each base interface can sit at its own address inside the object, and getInterface returns a
// void pointer. The casts therefore check that each id yields exactly the matching base.
TEST_F(ArchiveOptionsTest, InterfaceAnswers) {
    ArchiveOptions* const o = options.get();
    EXPECT_EQ(o->getInterface(5), static_cast<QzArchiveOptions*>(o));
    EXPECT_EQ(o->getInterface(53), static_cast<QzArchiveOptionsCD*>(o));
    EXPECT_EQ(o->getInterface(70), static_cast<QzArchiveOptions2*>(o));
    EXPECT_EQ(o->getInterface(72), static_cast<QzArchiveOptions3*>(o));
    EXPECT_EQ(o->getInterface(105), o);
    EXPECT_EQ(o->getInterface(44), static_cast<QzSignatureList*>(o));
    EXPECT_EQ(o->getInterface(35), static_cast<QzPersistMemory*>(o));
    for (unsigned int id : {0u, 1u, 25u, 101u})
        EXPECT_EQ(o->getInterface(id), nullptr) << id;
}

TEST_F(ArchiveOptionsTest, RangedSetters) {
    struct Case {
        unsigned int given, stored;
    };
    // 0 selects the default of 8, and anything above 16 is cut to 16; nothing here throws.
    for (Case c : {Case{0, 8}, Case{1, 1}, Case{16, 16}, Case{17, 16}, Case{~0u, 16}}) {
        options->setThreadLimit(c.given);
        EXPECT_EQ(options->getThreadLimit(), c.stored) << c.given;
    }
    // 0 selects 32768, which is not the 262144 a new object starts with. There is no lower bound
    // above 1, and the upper bound is 2^30, so 2^31 is stored as 2^30.
    for (Case c : {Case{0, 32768}, Case{1, 1}, Case{1073741824u, 1073741824u},
                   Case{2147483648u, 1073741824u}}) {
        options->setThreadBufferSize(c.given);
        EXPECT_EQ(options->getThreadBufferSize(), c.stored) << c.given;
    }
    options->setFormatOption(Qz_DISK_FMT_QUICK);
    EXPECT_EQ(options->getFormatOption(), Qz_DISK_FMT_QUICK);
    // An unknown format option silently becomes NONE. QUICK is set first so that this shows as a
    // change and not as the default left alone.
    options->setFormatOption(static_cast<Qz_DISK_FMT>(4));
    EXPECT_EQ(options->getFormatOption(), Qz_DISK_FMT_NONE);

    options->setFileWipe(Qz_FILE_WIPE_DOD5220);
    // Unlike the format option, an unknown wipe mode throws, and the earlier value stays. The hash
    // algorithm below follows the same rule.
    EXPECT_EQ(codeOf([&] { options->setFileWipe(static_cast<Qz_FILE_WIPE>(4)); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(options->getFileWipe(), Qz_FILE_WIPE_DOD5220);

    options->setHashAlg(Qz_HASH_SHA384);
    EXPECT_EQ(codeOf([&] { options->setHashAlg(static_cast<Qz_HASH_ALG>(0x8007)); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(options->getHashAlg(), Qz_HASH_SHA384);

    // Only the low 8 bits of these fields are kept.
    options->setAuthMethod(0x10C);
    EXPECT_EQ(options->getAuthMethod(), 0x0Cu);
    options->setExtraData(0x1FF);
    EXPECT_EQ(options->getExtraData(), 0xFFu);
    // 0x102 keeps only 2, which is the value of OLDEST.
    options->setArchiveDate(static_cast<Qz_ARCHIVE_DATE>(0x102));
    EXPECT_EQ(options->getArchiveDate(), Qz_ARCHIVE_DATE_OLDEST);

    // The central directory's compression is normalised per method.
    options->setCompressMethodID(Qz_COMPRESS_DEFLATE, 0, 0);
    unsigned short level = 0;
    EXPECT_EQ(options->getCompressMethodID(&level, nullptr), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(level, 5u);
}

TEST_F(ArchiveOptionsTest, EncryptionMethodTable) {
    // The first three fields go into the setter and the last two are what the getter must return.
    // In rows that are refused the stored values are not looked at.
    struct Case {
        unsigned int method, bits, flags;
        bool accepted;
        unsigned int storedBits, storedFlags;
    };
    // Flags of 0 become 0x101 for every accepted method but 0, and others keep their low 16 bits:
    // 0x10001 is stored as 1. Method 0 keeps its flags yet drops the key length, so 128 becomes 0.
    // Most methods dictate the length themselves; 0x6702 and 0x6801 store the caller's and refuse
    // lengths they do not know, such as 256 and 56.
    Case const cases[] = {
        {0, 0, 0, true, 0, 0},
        {0, 128, 7, true, 0, 7},
        {1, 0, 0, true, 96, 0x101},
        {0x6601, 0, 0, true, 56, 0x101},
        {0x6603, 0, 0, true, 168, 0x101},
        {0x6609, 0, 0, true, 112, 0x101},
        {0x660E, 256, 0, true, 128, 0x101},  // the given length is ignored
        {0x660F, 0, 0, true, 192, 0x101},
        {0x6610, 0, 0x1234, true, 256, 0x1234},
        {0x6705, 0, 0, true, 128, 0x101},
        {0x6706, 0, 0, true, 128, 0x101},
        {0x6702, 40, 0, true, 40, 0x101},
        {0x6702, 128, 0, true, 128, 0x101},
        {0x6801, 64, 0x10001, true, 64, 1},
        {0x6801, 0, 0, true, 0, 0x101},
        {0x6801, 56, 0, false, 0, 0},
        {0x6702, 256, 0, false, 0, 0},
        {2, 128, 0, false, 0, 0},
        {3, 256, 0, false, 0, 0},
        {0x6602, 128, 0, false, 0, 0},
    };
    for (Case const& c : cases) {
        // Puts a known method, length and flags in place before each row, so a refused call can be
        // seen to have changed none of the three.
        options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x660E), 0, 0x55);
        // codeOf gives 0 when the call throws nothing, so one variable serves both outcomes.
        uint32_t const code = codeOf([&] {
            options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(c.method), c.bits, c.flags);
        });
        unsigned int bits = 0;
        unsigned int flags = 0;
        unsigned int const method = options->getEncryptMethod(&bits, &flags);
        if (c.accepted) {
            EXPECT_EQ(code, 0u) << std::hex << c.method;
            EXPECT_EQ(method, c.method);
            EXPECT_EQ(bits, c.storedBits) << std::hex << c.method;
            EXPECT_EQ(flags, c.storedFlags) << std::hex << c.method;
        } else {
            EXPECT_EQ(code, QzErr::InvalidArgument) << std::hex << c.method;
            EXPECT_EQ(method, 0x660Eu);  // unchanged
            EXPECT_EQ(bits, 128u);
            EXPECT_EQ(flags, 0x55u);
        }
    }
}

TEST_F(ArchiveOptionsTest, TemporaryFolderMustBeAnExistingFolder) {
    testsupport::ScopedEnv tmp("TMPDIR", folder.root);
    std::filesystem::create_directory(folder.path("sub"));
    std::wstring const sub = wideOf(folder.path("sub"));
    options->setTempPath(sub.c_str());
    // A folder that exists is kept as it was spelled, without being resolved to its canonical
    // form.
    EXPECT_EQ(textOf(options->getTempPath()), sub);

    std::string const file = folder.path("file");
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // A plain file and a missing path are treated alike: no error, but a fall back to the system's
    // temporary folder.
    for (std::wstring const& path : {wideOf(file), wideOf(folder.path("missing"))}) {
        options->setTempPath(path.c_str());
        EXPECT_EQ(textOf(options->getTempPath()), canonical);
        // Goes back to sub so that the next round's fall back is a real change and not the result
        // of the round before.
        options->setTempPath(sub.c_str());
    }
    options->setTempPath(nullptr);
    EXPECT_EQ(textOf(options->getTempPath()), canonical);
}

TEST_F(ArchiveOptionsTest, TimestampAddressIsNullOnlyUntilSet) {
    EXPECT_EQ(options->getTimestampURL(), nullptr);
    options->setTimestampURL(L"http://tsa.example/");
    EXPECT_EQ(textOf(options->getTimestampURL()), L"http://tsa.example/");
    // Setting null stores an empty text, so the getter returns a valid pointer from here on. Only
    // reset brings null back.
    options->setTimestampURL(nullptr);
    ASSERT_NE(options->getTimestampURL(), nullptr);
    EXPECT_EQ(textOf(options->getTimestampURL()), L"");
    options->reset(Qz_ARCHIVE_ZIP);
    EXPECT_EQ(options->getTimestampURL(), nullptr);
}

TEST_F(ArchiveOptionsTest, ResetKeepsTheSelfExtractorAndClearsTheRest) {
    QzPtr<FakeEngine> engine(new FakeEngine());
    QzPtr<FakeSfxOptions> block(new FakeSfxOptions());
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    options->setSfxEngine(engine.get(), block.get());
    options->addSignature(signer.get(), 0x8004, nullptr, 0);
    options->setFlags(0x24);
    options->setThreadLimit(2);
    options->setComment(L"nested");
    // Also changes the archive type from ZIP to TAR; the defaults that come back are the same for
    // both.
    options->reset(Qz_ARCHIVE_TAR);
    EXPECT_EQ(options->getSfxEngine().get(), engine.get());
    EXPECT_EQ(options->getSfxOptions().get(), block.get());
    EXPECT_EQ(options->getSignatureCount(), 0u);
    EXPECT_EQ(options->getFlags(), 1u);
    EXPECT_EQ(options->getThreadLimit(), 8u);
    // The comment survives reset too, along with the engine and its options.
    EXPECT_EQ(textOf(options->getComment().c_str()), L"nested");
    // Passing null for both is the way to drop the engine and its options, since reset leaves them
    // in place.
    options->setSfxEngine(nullptr, nullptr);
    EXPECT_FALSE(options->getSfxEngine());
    EXPECT_FALSE(options->getSfxOptions());
}

TEST_F(ArchiveOptionsTest, SignersFollowTheSignatureListRules) {
    QzPtr<FakeCertificate> a(new FakeCertificate());
    QzPtr<FakeCertificate> b(new FakeCertificate());
    // The returned number counts from 1, while getSignature and removeSignature take an index from
    // 0.
    EXPECT_EQ(options->addSignature(a.get(), 0x8004, nullptr, 0), 1u);
    EXPECT_EQ(options->addSignature(a.get(), 0x8004, nullptr, 0), 1u);  // already listed
    // An entry is the pair of certificate and hash: the same certificate with another hash is a
    // new entry, while an exact repeat returns the number of the old one.
    EXPECT_EQ(options->addSignature(a.get(), 0x800C, nullptr, 0), 2u);
    EXPECT_EQ(options->addSignature(b.get(), 0x800E, nullptr, 0), 3u);
    EXPECT_EQ(codeOf([&] { options->addSignature(nullptr, 0x8004, nullptr, 0); }),
              QzErr::InvalidArgument);
    // The hash must be one that can sign; 1 is refused even with a valid certificate.
    EXPECT_EQ(codeOf([&] { options->addSignature(b.get(), 1, nullptr, 0); }),
              QzErr::InvalidArgument);
    unsigned short hash = 0;
    unsigned short other = 0;
    EXPECT_EQ(options->getSignature(2, &hash, &other).get(), b.get());
    EXPECT_EQ(hash, 0x800Eu);
    EXPECT_EQ(codeOf([&] { options->getSignature(3, nullptr, nullptr); }), QzErr::InvalidArgument);
    // Later entries move down by one. Certificate a with 0x800C goes from index 1 to 0, two
    // entries remain, and index 2 is then out of range.
    options->removeSignature(0);
    EXPECT_EQ(options->getSignature(0, &hash, nullptr).get(), a.get());
    EXPECT_EQ(hash, 0x800Cu);
    EXPECT_EQ(codeOf([&] { options->removeSignature(2); }), QzErr::InvalidArgument);
    options->clearSignatureList();
    EXPECT_EQ(options->getSignatureCount(), 0u);
}

TEST_F(ArchiveOptionsTest, CopyTakesEverythingButTheComment) {
    QzPtr<FakeEngine> engine(new FakeEngine());
    QzPtr<FakeCertificate> a(new FakeCertificate());
    QzPtr<FakeCertificate> b(new FakeCertificate());
    // The values from here on are chosen unlike the defaults, so a field that the copy leaves out
    // would come back as its default and fail its check.
    options->setArchiveDate(Qz_ARCHIVE_DATE_NEWEST);
    options->setAuthMethod(0x8);
    options->setExtraData(0x7);
    options->setFlags(0x91);
    options->setFileWipe(Qz_FILE_WIPE_NSA);
    options->setFormatOption(Qz_DISK_FMT_WIPE);
    options->setItemLimit(12);
    options->setItemSizeLimit(34);
    options->setSegmentSize(56);
    options->setSfxEngine(engine.get(), nullptr);
    options->setTempPath(wideOf(folder.root).c_str());
    options->addSignature(a.get(), 0x8004, nullptr, 0);
    options->addSignature(b.get(), 0x800D, nullptr, 0);
    options->setCompressMethodID(Qz_COMPRESS_BZIP2, 9, 0);
    // The length is given as 0 but stored as 256, and the copy must report the stored one.
    options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x6610), 0, 0x3);
    options->setHashAlg(Qz_HASH_SHA256);
    options->setTimestampURL(L"http://t/");
    options->setThreadLimit(3);
    options->setThreadBufferSize(65536);
    options->setComment(L"not copied");

    QzPtr<ArchiveOptions> copy =
        ArchiveOptions::create(static_cast<QzArchiveOptions*>(options.get()));
    EXPECT_EQ(copy->getArchiveDate(), Qz_ARCHIVE_DATE_NEWEST);
    EXPECT_EQ(copy->getAuthMethod(), 0x8u);
    EXPECT_EQ(copy->getExtraData(), 0x7u);
    EXPECT_EQ(copy->getFlags(), 0x91u);
    EXPECT_EQ(copy->getFileWipe(), Qz_FILE_WIPE_NSA);
    EXPECT_EQ(copy->getFormatOption(), Qz_DISK_FMT_WIPE);
    EXPECT_EQ(copy->getItemLimit(), 12u);
    EXPECT_EQ(copy->getItemSizeLimit(), 34u);
    EXPECT_EQ(copy->getSegmentSize(), 56u);
    // The engine is shared: the copy holds the same object, not a duplicate.
    EXPECT_EQ(copy->getSfxEngine().get(), engine.get());
    EXPECT_EQ(textOf(copy->getTempPath()), wideOf(folder.root));
    unsigned short level = 0;
    EXPECT_EQ(copy->getCompressMethodID(&level, nullptr), Qz_COMPRESS_BZIP2);
    EXPECT_EQ(level, 9u);
    unsigned int bits = 0;
    unsigned int flags = 0;
    EXPECT_EQ(copy->getEncryptMethod(&bits, &flags), 0x6610u);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 0x3u);
    EXPECT_EQ(copy->getHashAlg(), Qz_HASH_SHA256);
    EXPECT_EQ(textOf(copy->getTimestampURL()), L"http://t/");
    EXPECT_EQ(copy->getThreadLimit(), 3u);
    EXPECT_EQ(copy->getThreadBufferSize(), 65536u);
    EXPECT_TRUE(copy->getComment().isEmpty());

    // The same certificates, in a list of the copy's own.
    ASSERT_EQ(copy->getSignatureCount(), 2u);
    unsigned short hash = 0;
    EXPECT_EQ(copy->getSignature(0, &hash, nullptr).get(), a.get());
    EXPECT_EQ(hash, 0x8004u);
    EXPECT_EQ(copy->getSignature(1, &hash, nullptr).get(), b.get());
    EXPECT_EQ(hash, 0x800Du);
    // Removing from the copy must leave the source at two entries, which shows that the lists are
    // separate even though the certificates in them are shared.
    copy->removeSignature(0);
    EXPECT_EQ(options->getSignatureCount(), 2u);

    EXPECT_EQ(codeOf([] { ArchiveOptions::create(static_cast<QzArchiveOptions*>(nullptr)); }),
              QzErr::InvalidArgument);
}

// Options that implement only the first interface: the copy takes the
// defaults for what the later interfaces carry.
class PlainOptions final : public QzImplements<QzArchiveOptions> {
  public:
    // Null for every id is what makes these options plain: the copy asks for the later interfaces,
    // gets none and falls back to defaults.
    void* getInterface(unsigned int) override { return nullptr; }
    Qz_ARCHIVE_DATE getArchiveDate() const override { return Qz_ARCHIVE_DATE_ORIGINAL; }
    void setArchiveDate(Qz_ARCHIVE_DATE) override {}
    unsigned short getAuthMethod() const override { return 0; }
    void setAuthMethod(unsigned short) override {}
    unsigned short getExtraData() const override { return 0x42; }
    void setExtraData(unsigned short) override {}
    // Out of range: the copy keeps it as it comes.
    Qz_FILE_WIPE getFileWipe() const override { return static_cast<Qz_FILE_WIPE>(9); }
    void setFileWipe(Qz_FILE_WIPE) override {}
    unsigned long long getItemLimit() const override { return 1; }
    void setItemLimit(unsigned long long) override {}
    unsigned long long getItemSizeLimit() const override { return 2; }
    void setItemSizeLimit(unsigned long long) override {}
    QzPtr<QzSfxEngine> getSfxEngine() const override { return {}; }
    QzPtr<QzSfxOptions> getSfxOptions() const override { return {}; }
    void setSfxEngine(QzSfxEngine*, QzSfxOptions*) override {}
    unsigned long long getSegmentSize() const override { return 3; }
    void setSegmentSize(unsigned long long) override {}
    // A folder that does not exist, so a copy that went through the checking setter would end up
    // with another path.
    wchar_t const* getTempPath() const override { return L"/no/such/folder"; }
    void setTempPath(wchar_t const*) override {}
    Qz_DISK_FMT getFormatOption() const override { return Qz_DISK_FMT_FORMAT; }
    void setFormatOption(Qz_DISK_FMT) override {}
    void reset(Qz_ARCHIVE_TYPE) override {}
    // Returns 0 where the default is 1, so the copy shows whether it took the value or kept its
    // own.
    unsigned int getFlags() const override { return 0; }
    void setFlags(unsigned int) override {}
    unsigned int addSignature(QzCertificate*, unsigned short, unsigned char const*,
                              unsigned int) override {
        return 0;
    }
    unsigned int getSignatureCount() override { return 0; }
    QzCertificatePtr getSignature(unsigned int, unsigned short*, unsigned short*) override {
        return {};
    }
    void removeSignature(unsigned int) override {}
    void clearSignatureList() override {}
    unsigned int sizeMax(unsigned int) const override { return 0; }
    unsigned int load(void const*, unsigned int, unsigned int) override { return 0; }
    unsigned int save(void*, unsigned int, unsigned int) const override { return 0; }
};

TEST_F(ArchiveOptionsTest, CopyOfTheFirstInterfaceOnly) {
    QzPtr<PlainOptions> plain(new PlainOptions());
    QzPtr<ArchiveOptions> copy = ArchiveOptions::create(plain.get());
    EXPECT_EQ(copy->getArchiveDate(), Qz_ARCHIVE_DATE_ORIGINAL);
    EXPECT_EQ(copy->getExtraData(), 0x42u);
    // The setter refuses 4 and would not store 9 either, so this value can only arrive by a direct
    // copy of the field.
    EXPECT_EQ(static_cast<unsigned int>(copy->getFileWipe()), 9u);
    EXPECT_EQ(copy->getFlags(), 0u);
    EXPECT_EQ(textOf(copy->getTempPath()), L"/no/such/folder");  // copied unchecked
    // From here on the values come from the defaults, because PlainOptions has no way to supply
    // them.
    EXPECT_EQ(copy->getCompressMethodID(nullptr, nullptr), Qz_COMPRESS_STORE);
    EXPECT_EQ(copy->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_NONE);
    EXPECT_EQ(copy->getHashAlg(), Qz_HASH_CRC32);
    EXPECT_EQ(copy->getTimestampURL(), nullptr);
    EXPECT_EQ(copy->getThreadLimit(), 8u);
    EXPECT_EQ(copy->getThreadBufferSize(), 262144u);
}

TEST_F(ArchiveOptionsTest, RecordLayoutOfDefaults) {
    testsupport::ScopedEnv tmp("TMPDIR", folder.root);
    // SetUp created the options before TMPDIR was changed; reset reads the temporary folder again,
    // so the record holds the path the test knows.
    options->reset(Qz_ARCHIVE_ZIP);
    std::vector<unsigned char> const bytes = recordOf(*options);
    size_t const n = canonical.size();
    // The fixed part is 36 bytes before the path and 24 after it. The path takes two bytes per
    // character, so 20 characters make a record of 100 bytes.
    ASSERT_EQ(bytes.size(), 60 + 2 * n);
    EXPECT_EQ(bytes[0], 4);                      // version
    EXPECT_EQ(bytes[3], 5);                      // extra data
    EXPECT_EQ(u32At(bytes, 5), 1u);              // flags
    EXPECT_EQ(u64At(bytes, 10), 0xFFFFFFFFull);  // item limit
    EXPECT_EQ(u64At(bytes, 18), ~0ull);
    EXPECT_EQ(u64At(bytes, 26), ~0ull);
    // The stored length counts bytes, not characters, and is itself little-endian in 16 bits.
    EXPECT_EQ(bytes[34] | (bytes[35] << 8), static_cast<int>(2 * n));
    EXPECT_EQ(bytes[36], static_cast<unsigned char>(canonical[0]));
    EXPECT_EQ(bytes[37], 0);
    // Everything behind the path moves with its length, so the later fields are addressed from
    // here.
    size_t const cd = 36 + 2 * n;
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + cd, bytes.begin() + cd + 6),
              std::vector<unsigned char>(6, 0));  // store, level 0, options 0
    EXPECT_EQ(bytes[cd + 12], 1);                 // hash algorithm CRC-32
    // A null address is written as length 0 with no text, which puts the thread fields directly
    // behind it at cd + 16.
    EXPECT_EQ(bytes[cd + 14], 0);                 // no URL
    EXPECT_EQ(bytes[cd + 15], 0);
    EXPECT_EQ(u32At(bytes, cd + 16), 8u);
    EXPECT_EQ(u32At(bytes, cd + 20), 262144u);
}

TEST_F(ArchiveOptionsTest, RecordRoundTrip) {
    options->setArchiveDate(Qz_ARCHIVE_DATE_OLDEST);
    options->setAuthMethod(0xC);
    options->setExtraData(0x3);
    options->setFileWipe(Qz_FILE_WIPE_RANDOM);
    options->setFlags(0xDEADBEEF);
    options->setFormatOption(Qz_DISK_FMT_QUICK);
    options->setItemLimit(0x0102030405060708ull);
    options->setItemSizeLimit(77);
    options->setSegmentSize(0);
    options->setTempPath(canonical.c_str());
    options->setCompressMethodID(Qz_COMPRESS_DEFLATE, 9, 0);
    options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x6702), 64, 0x44);
    options->setHashAlg(Qz_HASH_SHA512);
    // A character beyond U+FFFF takes two units.
    options->setTimestampURL(L"http://tsa.example/\U0001F600");
    options->setThreadLimit(5);
    options->setThreadBufferSize(100000);
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    options->addSignature(signer.get(), 0x8004, nullptr, 0);

    std::vector<unsigned char> bytes = recordOf(*options);
    // The address has 19 ASCII characters and one that needs a surrogate pair, so 21 units or 42
    // bytes come on top of the fixed 60 and the path.
    EXPECT_EQ(bytes.size(), 60 + 2 * canonical.size() + 2 * 21);
    bytes.push_back(0xAA);  // not part of the record

    QzPtr<ArchiveOptions> back = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // Gives the target a signer of its own, so the count of 0 at the end shows that load cleared
    // the list.
    back->addSignature(signer.get(), 0x8004, nullptr, 0);
    // load returns how many bytes it used, not how many it was offered, so the extra byte at the
    // end is left for the caller.
    EXPECT_EQ(back->load(bytes.data(), static_cast<unsigned int>(bytes.size()), 0),
              bytes.size() - 1);
    // Comparing two fresh records checks all stored fields in one step.
    EXPECT_EQ(recordOf(*back), recordOf(*options));
    EXPECT_EQ(textOf(back->getTimestampURL()), L"http://tsa.example/\U0001F600");
    EXPECT_EQ(back->getFlags(), 0xDEADBEEFu);
    EXPECT_EQ(back->getSignatureCount(), 0u);  // the record has no signers
}

TEST_F(ArchiveOptionsTest, SaveRefusesBadBuffers) {
    unsigned int const length = options->sizeMax(0);
    std::vector<unsigned char> bytes(length, 0xEE);
    // A null buffer or a length of 0 counts as a missing object, while a real buffer that is one
    // byte short is an invalid argument.
    EXPECT_EQ(codeOf([&] { options->save(nullptr, length, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { options->save(bytes.data(), 0, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { options->save(bytes.data(), length - 1, 0); }), QzErr::InvalidArgument);
    // The size is checked before the first byte goes out, so a refused save leaves the 0xEE
    // filling as it was.
    EXPECT_EQ(bytes, std::vector<unsigned char>(length, 0xEE));  // nothing written

    // A text too long for its 16-bit length has no record.
    std::wstring const huge(40000, L'u');
    options->setTimestampURL(huge.c_str());
    std::vector<unsigned char> big(options->sizeMax(0), 0xEE);
    EXPECT_EQ(codeOf([&] { options->save(big.data(), static_cast<unsigned int>(big.size()), 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(big, std::vector<unsigned char>(big.size(), 0xEE));
}

TEST_F(ArchiveOptionsTest, OlderVersionsChangeOnlyTheirFields) {
    // These three settings lie behind the path in the record, outside what version 1 covers, so
    // they must survive the load below.
    options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x660E), 0, 0);
    options->setTimestampURL(L"http://keep/");
    options->setThreadLimit(4);
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    options->addSignature(signer.get(), 0x8004, nullptr, 0);

    QzPtr<ArchiveOptions> source = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    source->setItemLimit(99);
    source->setFlags(0x40);
    std::vector<unsigned char> v1 = recordOf(*source);
    // Relabels a full record as version 1, which ends after the temporary path. The bytes behind
    // it stay in the buffer but must be neither read nor counted.
    v1[0] = 1;
    size_t const v1Length = 36 + (v1[34] | (v1[35] << 8));
    EXPECT_EQ(options->load(v1.data(), static_cast<unsigned int>(v1.size()), 0), v1Length);
    EXPECT_EQ(options->getItemLimit(), 99u);
    EXPECT_EQ(options->getFlags(), 0x40u);
    EXPECT_EQ(options->getEncryptMethod(nullptr, nullptr), 0x660Eu);
    EXPECT_EQ(textOf(options->getTimestampURL()), L"http://keep/");
    EXPECT_EQ(options->getThreadLimit(), 4u);
    // The signers go with any load that is accepted, although no version of the record tested here
    // stores them.
    EXPECT_EQ(options->getSignatureCount(), 0u);

    // Version 0 is a record of nothing: one byte, and only the signers go.
    options->addSignature(signer.get(), 0x8004, nullptr, 0);
    unsigned char const zero = 0;
    EXPECT_EQ(options->load(&zero, 1, 0), 1u);
    EXPECT_EQ(options->getSignatureCount(), 0u);
    // Still the 99 from the version 1 load, so version 0 has not put the defaults back.
    EXPECT_EQ(options->getItemLimit(), 99u);
}

TEST_F(ArchiveOptionsTest, LoadRefusesTruncatedAndUnknownRecords) {
    std::vector<unsigned char> const good = recordOf(*options);
    EXPECT_EQ(codeOf([&] { options->load(nullptr, 10, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { options->load(good.data(), 0, 0); }), QzErr::MissingObject);
    // Every cut inside the record ends in 104, never past its end.
    for (size_t cut = 1; cut < good.size(); ++cut) {
        // A copy of exactly the cut size, so reading beyond the cut would also be reading beyond
        // the vector's own elements.
        std::vector<unsigned char> const part(good.begin(), good.begin() + cut);
        // Each cut gets a new target, so nothing that one failed load may have changed reaches the
        // next.
        QzPtr<ArchiveOptions> target = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        EXPECT_EQ(codeOf([&] { target->load(part.data(), static_cast<unsigned int>(cut), 0); },
                         testsupport::NoThrow::Fails),
                  QzErr::InvalidArgument)
            << cut;
    }
    // A text length beyond the record, or an odd one.
    for (uint16_t length : {uint16_t{0xFFFE}, uint16_t{3}}) {
        std::vector<unsigned char> bad = good;
        // Bytes 34 and 35 are the path's length, low byte first. 0xFFFE is even but far too long,
        // while 3 cannot hold whole two-byte units.
        bad[34] = static_cast<unsigned char>(length);
        bad[35] = static_cast<unsigned char>(length >> 8);
        EXPECT_EQ(
            codeOf([&] { options->load(bad.data(), static_cast<unsigned int>(bad.size()), 0); }),
            QzErr::InvalidArgument)
            << length;
    }
    // A later version is refused before anything changes.
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    options->addSignature(signer.get(), 0x8004, nullptr, 0);
    options->setItemLimit(5);
    std::vector<unsigned char> later = good;
    // One above the version that save writes.
    later[0] = 5;
    EXPECT_EQ(
        codeOf([&] { options->load(later.data(), static_cast<unsigned int>(later.size()), 0); }),
        QzErr::InvalidArgument);
    // Both the limit and the signer remain, so the version is checked before load clears the
    // signer list.
    EXPECT_EQ(options->getItemLimit(), 5u);
    EXPECT_EQ(options->getSignatureCount(), 1u);
}

TEST_F(ArchiveOptionsTest, LoadedValuesAreKeptAsReadButTheFolderIsChecked) {
    QzPtr<PlainOptions> plain(new PlainOptions());
    QzPtr<ArchiveOptions> odd = ArchiveOptions::create(plain.get());  // file wipe 9
    // Any value below 256 leaves the upper three bytes 0, so patching the lowest byte further down
    // is enough to turn 16 into 99.
    odd->setThreadLimit(16);
    std::vector<unsigned char> bytes = recordOf(*odd);
    // An encryption method the setter refuses, and thread settings out of range.
    size_t const cd = 36 + (bytes[34] | (bytes[35] << 8));
    // The low byte of the encryption method, 0 until now; 2 is a method that EncryptionMethodTable
    // shows being refused.
    bytes[cd + 6] = 2;
    // This offset holds only because the record has no timestamp address; its text would otherwise
    // push the thread fields back.
    size_t const threads = cd + 16;
    bytes[threads] = 99;
    bytes[threads + 4] = 1;
    // The default 262144 is stored as 00 00 04 00, so the upper bytes have to be cleared for the
    // buffer size to read as 1.
    bytes[threads + 5] = bytes[threads + 6] = bytes[threads + 7] = 0;
    // Set before load, because load looks up the fall back folder while it checks the stored path.
    testsupport::ScopedEnv tmp("TMPDIR", folder.root);
    EXPECT_EQ(options->load(bytes.data(), static_cast<unsigned int>(bytes.size()), 0),
              bytes.size());
    EXPECT_EQ(static_cast<unsigned int>(options->getFileWipe()), 9u);
    EXPECT_EQ(options->getEncryptMethod(nullptr, nullptr), 2u);
    // load writes the fields directly: the setter would have cut 99 to 16.
    EXPECT_EQ(options->getThreadLimit(), 99u);
    EXPECT_EQ(options->getThreadBufferSize(), 1u);
    // "/no/such/folder" is not a folder: the system's temporary folder.
    EXPECT_EQ(textOf(options->getTempPath()), canonical);
    // The copy checks the encryption method again.
    EXPECT_EQ(
        codeOf([&] { ArchiveOptions::create(static_cast<QzArchiveOptions*>(options.get())); }),
        QzErr::InvalidArgument);
}

}  // namespace

/*
 * Checks copy-on-write item options: an entry keeps compression, encryption, authentication, save
 * actions and option flags itself, and reads content type, line ends, attributes, recipients and
 * signers from a set that several entries may share. The tests attach one set to one or more
 * entries, change something through one entry, then look at the set and the other entries to see
 * who noticed. Object identity tells a shared set from a private copy, so many checks compare
 * pointers from getExtendedOptions and not only values. Failures are read as numeric codes through
 * codeOf, where 0 means the call went through.
 */
#include "archive/options/DelayItemOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/options/CompressProfile.h"
#include "archive/options/ItemOptions.h"
#include "archive/options/SignatureList.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::codeOf;

// The code that sizeMax, save and load must give, kept apart from QzErr::InvalidArgument, which
// the tests expect for bad arguments.
constexpr uint32_t kRefused = 5;

// Has no behaviour, because the tests tell certificates apart by address alone.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

class FakeStore final : public QzImplements<QzCertificateStore> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    QzCertificatePtr add(QzCertificate* certificate, unsigned int, unsigned int*) override {
        added.push_back(certificate);
        // The caller gets a counted pointer to the same certificate, while the list above holds
        // only the bare address.
        return QzCertificatePtr(certificate);
    }
    void append(QzCertificateStore*) override {}
    QzCertificateIteratorPtr getIterator(unsigned int) override { return {}; }

    // Bare pointers that take no reference: a test must keep its certificate alive for as long as
    // it looks at an entry here.
    std::vector<QzCertificate*> added;
};

// The entry that holds the options as a member: a plain counted object.
class OwnerDouble final : public QzImplements<QzObject> {
  public:
    // With constructor and destructor private, this is the way for a test to get an owner, so it
    // sits on the heap and its reference count decides when it dies.
    static QzPtr<OwnerDouble> create() { return QzPtr<OwnerDouble>(new OwnerDouble()); }
    void* getInterface(unsigned int) override { return nullptr; }
    // Goes up in the constructor and down in the destructor, so a test can see the exact moment an
    // owner is destroyed.
    static int alive;
    // Passing the owner ties the two lifetimes together: a counted reference to the options holds
    // the whole owner, not just this member.
    DelayItemOptions options{this};

  private:
    OwnerDouble() { ++alive; }
    ~OwnerDouble() override { --alive; }
};
int OwnerDouble::alive = 0;

class DelayItemOptionsTest : public ::testing::Test {
  public:
    // A shared set with a value in every field that the entry reads from it.
    static QzPtr<ItemOptions> sharedSet() {
        // The values below are chosen to differ from what an entry without a set answers, such as
        // mask 0x0FF0 against 0xFFFFFFFF, so a getter that fails to ask the set is caught.
        QzPtr<ItemOptions> set = ItemOptions::create(Qz_ARCHIVE_ZIP);
        set->setContentType(Qz_CONTENT_TEXT);
        set->setEOLMode(Qz_EOL_DOS);
        set->setAttributeMask(0x0FF0);
        set->setAttributeAdd(0x0001);
        set->setRecipientList(store.get());
        set->addSignature(signerA.get(), QzSignHash::SHA1, nullptr, 0);
        // Two signers with different hashes let a comparison notice a swapped order or a hash
        // paired with the wrong certificate.
        set->addSignature(signerB.get(), QzSignHash::SHA256, nullptr, 0);
        return set;
    }

    static inline QzPtr<FakeCertificate> signerA{new FakeCertificate()};
    static inline QzPtr<FakeCertificate> signerB{new FakeCertificate()};
    static inline QzPtr<FakeStore> store{new FakeStore()};
};

// Two entries sharing one set, as the entries of one add operation do.
struct TwoEntries {
    TwoEntries() {
        first.setExtendedOptions(set.get());
        second.setExtendedOptions(set.get());
    }
    // Declared before the entries, so it exists when the constructor body attaches it, and it is
    // destroyed after them.
    QzPtr<ItemOptions> set = DelayItemOptionsTest::sharedSet();
    DelayItemOptions first;
    DelayItemOptions second;
};

// Compares the entry with a set through the common interface, so the set may be an ItemOptions or
// another entry.
void expectReadsFrom(DelayItemOptions& o, QzItemOptions& set) {
    EXPECT_EQ(o.getContentType(), set.getContentType());
    EXPECT_EQ(o.getEOLMode(), set.getEOLMode());
    EXPECT_EQ(o.getAttributeMask(), set.getAttributeMask());
    EXPECT_EQ(o.getAttributeAdd(), set.getAttributeAdd());
    EXPECT_EQ(o.getRecipientList().get(), set.getRecipientList().get());
    // The counts must agree before the loop uses the entry's count to index both lists. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(o.getSignatureCount(), set.getSignatureCount());
    for (unsigned int i = 0; i < o.getSignatureCount(); ++i) {
        unsigned short got = 0, want = 0;
        EXPECT_EQ(o.getSignature(i, &got, nullptr).get(),
                  set.getSignature(i, &want, nullptr).get());
        EXPECT_EQ(got, want);
    }
}

// ---- own fields and fixed answers ---------------------------------------------

TEST_F(DelayItemOptionsTest, ANewObjectAnswersTheDefaults) {
    DelayItemOptions o;
    unsigned short level = 0;
    EXPECT_EQ(o.getCompressMethodID(&level, nullptr), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(o.getOptionFlags(), 3);
    // Starting from 9 proves that the getter really writes zeros to both outputs when there is no
    // encryption.
    unsigned int keyLength = 9, flags = 9;
    EXPECT_EQ(o.getEncryptMethod(&keyLength, &flags), Qz_ENCRYPT_NONE);
    EXPECT_EQ(keyLength, 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(o.getAuthMethod(), 0);
    EXPECT_EQ(o.getSaveActions(), 0);
    EXPECT_EQ(o.getContentType(), Qz_CONTENT_DETECT);
    EXPECT_EQ(o.getEOLMode(), Qz_EOL_NONE);
    EXPECT_EQ(o.getAttributeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(o.getAttributeAdd(), 0u);
    EXPECT_FALSE(o.getRecipientList());
    EXPECT_EQ(o.getSignatureCount(), 0u);
    // With no set attached, any index gives an empty pointer and not a failure.
    EXPECT_FALSE(o.getSignature(0, nullptr, nullptr));
    EXPECT_FALSE(o.getSignature(7, nullptr, nullptr));
    EXPECT_EQ(o.getExtendedOptions(), nullptr);
    // Without an owner there is nothing to count, so both calls answer 0. The object is on the
    // stack, and release must not try to delete it.
    EXPECT_EQ(o.addRef(), 0);
    EXPECT_EQ(o.release(), 0);
}

TEST_F(DelayItemOptionsTest, FixedAnswersIgnoreTheirSetters) {
    DelayItemOptions o;
    // The temporary pointer is gone after this statement; the reference taken by the entry keeps
    // the set alive.
    o.setExtendedOptions(sharedSet().get());
    o.setCompressProfile(qzCreateCompressProfile().get());
    o.setNameConvert(Qz_NAME_CONVERT_DOS);
    o.setOverwrite(Qz_OVERWRITE_NEVER);
    o.setProcessMode(Qz_PROCESS_UPDATE);
    o.setTimeMask(1);
    o.setPathStorage(Qz_PATH_STORE_NONE);
    o.setRelativePath(L"/tmp");
    EXPECT_FALSE(o.getCompressProfile());
    EXPECT_EQ(o.getNameConvert(), Qz_NAME_CONVERT_NONE);
    EXPECT_EQ(o.getOverwrite(), Qz_OVERWRITE_ALL);
    EXPECT_EQ(o.getProcessMode(), Qz_PROCESS_ALL);
    EXPECT_EQ(o.getTimeMask(), 7);
    EXPECT_EQ(o.getPathStorage(), Qz_PATH_STORE_ROOT);
    EXPECT_EQ(o.getRelativePath(), nullptr);
}

TEST_F(DelayItemOptionsTest, TheBitFieldsKeepTheirOwnBitsApart) {
    DelayItemOptions o;
    // Only the low three bits fit: 0xFF is stored as 7, and the surplus must not spill into the
    // authentication bits checked next.
    o.setSaveActions(0xFF);
    EXPECT_EQ(o.getSaveActions(), 7);
    EXPECT_EQ(o.getAuthMethod(), 0);
    o.setAuthMethod(0x83);
    EXPECT_EQ(o.getAuthMethod(), 3);
    EXPECT_EQ(o.getSaveActions(), 7);
    // Going from 7 to 2 shows that the setter clears its old bits first; merely or-ing the value
    // in would leave 7.
    o.setSaveActions(2);
    EXPECT_EQ(o.getSaveActions(), 2);
    EXPECT_EQ(o.getAuthMethod(), 3);
    o.setAuthMethod(0);
    EXPECT_EQ(o.getSaveActions(), 2);
    // The copy-on-write bit is not disturbed either: a set handed over
    // stays shared.
    QzPtr<ItemOptions> set = sharedSet();
    o.setExtendedOptions(set.get());
    o.setAuthMethod(3);
    o.setSaveActions(7);
    // This setter is the probe: had the two calls before it marked the set as owned, the new mode
    // would be written straight into the shared set.
    o.setEOLMode(Qz_EOL_MAC);
    EXPECT_EQ(set->getEOLMode(), Qz_EOL_DOS);
}

TEST_F(DelayItemOptionsTest, CompressionIsTheObjectsOwn) {
    DelayItemOptions o;
    o.setCompressMethod(Qz_COMPRESS_BZIP2, 0, 0);
    unsigned short level = 0;
    EXPECT_EQ(o.getCompressMethodID(&level, nullptr), Qz_COMPRESS_BZIP2);
    // Level 0 was passed in and 9 comes back, so zero is replaced by a level that depends on the
    // method; the default deflate entry above reads 5.
    EXPECT_EQ(level, 9);
    QzCompressMethod lzma(Qz_COMPRESS_LZMA);
    o.setCompressMethod(lzma);
    EXPECT_EQ(o.getCompressMethod().getMethodID(), Qz_COMPRESS_LZMA);
    // Setting compression creates no set, since the value lives in the entry itself.
    EXPECT_EQ(o.getExtendedOptions(), nullptr);
}

TEST_F(DelayItemOptionsTest, EncryptMethodsAndKeyLengths) {
    struct Row {
        uint32_t method;
        unsigned int keyIn;
        unsigned int flagsIn;
        bool accepted;
        unsigned int keyStored;
        unsigned int flagsStored;
    };
    // Method 0 drops the key length but keeps the flags: 77 and 9 become 0 and 9. For other
    // accepted methods, flags of 0 become 1, and wider flags keep their low 16 bits, so 0x12345 is
    // stored as 0x2345. Some methods impose their key length, as 0x6603 turns 1 into 168, while
    // others refuse a wrong one: 0x6801 takes 40 but not 56.
    Row const rows[] = {
        {0, 0, 0, true, 0, 0},        {0, 77, 9, true, 0, 9},
        {1, 0, 0, true, 96, 1},       {2, 192, 0, true, 192, 1},
        {3, 0, 0, true, 0, 1},        {2, 64, 0, false, 0, 0},
        {0x6601, 0, 0, true, 56, 1},  {0x6603, 1, 0, true, 168, 1},
        {0x6609, 0, 0, true, 112, 1}, {0x660E, 0, 0, true, 128, 1},
        {0x660F, 0, 0, true, 192, 1}, {0x6610, 0, 0x12345, true, 256, 0x2345},
        {0x6705, 0, 0, true, 128, 1}, {0x6706, 0, 0, true, 128, 1},
        {0x6702, 64, 0, true, 64, 1}, {0x6801, 40, 7, true, 40, 7},
        {0x6801, 56, 0, false, 0, 0}, {0x6602, 0, 0, false, 0, 0},
        {4, 0, 0, false, 0, 0},
    };
    for (Row const& row : rows) {
        // Both values are needed to name a row, because methods 0, 2 and 0x6801 each occur twice
        // with different key lengths.
        SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.keyIn));
        DelayItemOptions o;
        // Gives the entry a known earlier state, 96 bits and flags 0x40, so a refused row can
        // prove that nothing was half changed.
        o.setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0x40);
        uint32_t const code = codeOf([&] {
            o.setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(row.method), row.keyIn, row.flagsIn);
        });
        unsigned int key = 0, flags = 0;
        Qz_ENCRYPT_METHOD const method = o.getEncryptMethod(&key, &flags);
        if (row.accepted) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(method, row.method);
            EXPECT_EQ(key, row.keyStored);
            EXPECT_EQ(flags, row.flagsStored);
        } else {
            EXPECT_EQ(code, QzErr::InvalidArgument);
            EXPECT_EQ(method, Qz_ENCRYPT_TRADITIONAL);
            EXPECT_EQ(key, 96u);
            EXPECT_EQ(flags, 0x40u);
        }
    }
}

TEST_F(DelayItemOptionsTest, ResetSetsTheTypesCompressionAndDropsTheSharedSet) {
    struct Row {
        uint32_t type;
        Qz_COMPRESS_METHOD method;
    };
    Row const rows[] = {{0, Qz_COMPRESS_DEFLATE},   {3, Qz_COMPRESS_DEFLATE},
                        {1, Qz_COMPRESS_BZIP2},     {0x104, Qz_COMPRESS_STORE},
                        {0x304, Qz_COMPRESS_STORE}, {4, Qz_COMPRESS_STORE},
                        {0xFF, Qz_COMPRESS_STORE}};
    // Each entry is first moved away from its defaults. Reset then restores them, except for the
    // save actions, where the 5 must survive.
    for (Row const& row : rows) {
        SCOPED_TRACE(row.type);
        DelayItemOptions o;
        o.setAuthMethod(3);
        o.setSaveActions(5);
        o.setOptionFlags(0xF000);
        o.setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
        o.setCompressMethod(Qz_COMPRESS_LZMA, 0, 0);
        o.setContentType(Qz_CONTENT_TEXT);  // now owning a copy
        o.reset(static_cast<Qz_ARCHIVE_TYPE>(row.type));
        // Types 0 and 3 give deflate and type 1 gives bzip2; the remaining rows, 0xFF among them,
        // end up with store.
        EXPECT_EQ(o.getCompressMethodID(nullptr, nullptr), row.method);
        EXPECT_EQ(o.getAuthMethod(), 0);
        EXPECT_EQ(o.getSaveActions(), 5);
        EXPECT_EQ(o.getOptionFlags(), 3);
        unsigned int key = 1, flags = 1;
        EXPECT_EQ(o.getEncryptMethod(&key, &flags), Qz_ENCRYPT_NONE);
        EXPECT_EQ(key + flags, 0u);
        EXPECT_EQ(o.getExtendedOptions(), nullptr);
        EXPECT_EQ(o.getContentType(), Qz_CONTENT_DETECT);
    }
    // After reset a set handed over is shared again.
    DelayItemOptions o;
    o.setContentType(Qz_CONTENT_TEXT);
    o.reset(Qz_ARCHIVE_ZIP);
    QzPtr<ItemOptions> set = sharedSet();
    o.setExtendedOptions(set.get());
    // The entry owned its set before the reset. If reset dropped the set but kept that ownership
    // mark, this call would write Unix line ends into the shared set.
    o.setEOLMode(Qz_EOL_UNIX);
    EXPECT_EQ(set->getEOLMode(), Qz_EOL_DOS);
}

TEST_F(DelayItemOptionsTest, InterfacesAndTheMissingRecord) {
    DelayItemOptions o;
    // The casts matter: each interface is a separate base and may sit at its own address, so the
    // returned pointer must be the one for the interface asked for.
    EXPECT_EQ(o.getInterface(QzIid::ItemOptions), static_cast<QzItemOptions*>(&o));
    EXPECT_EQ(o.getInterface(QzIid::SignatureList), static_cast<QzSignatureList*>(&o));
    EXPECT_EQ(o.getInterface(QzIid::PersistMemory), static_cast<QzPersistMemory*>(&o));
    for (unsigned int id : {0u, 1u, 3u, 19u, 133u, QzIid::ItemOptionsClass})
        EXPECT_EQ(o.getInterface(id), nullptr) << id;
    Bytes buffer(256);
    // Refusal does not depend on the arguments: a buffer of 256 bytes and a null one of size 0
    // fail with the same code.
    EXPECT_EQ(codeOf([&] { o.sizeMax(0); }), kRefused);
    EXPECT_EQ(codeOf([&] { o.save(buffer.data(), 256, 0); }), kRefused);
    EXPECT_EQ(codeOf([&] { o.save(nullptr, 0, 0); }), kRefused);
    EXPECT_EQ(codeOf([&] { o.load(buffer.data(), 256, 0); }), kRefused);
}

// ---- the shared set ----------------------------------------------------------

TEST_F(DelayItemOptionsTest, ReadsComeFromTheSharedSet) {
    QzPtr<ItemOptions> set = sharedSet();
    DelayItemOptions o;
    o.setExtendedOptions(set.get());
    EXPECT_EQ(o.getExtendedOptions(), set.get());
    expectReadsFrom(o, *set);
    // Own fields are not read from it.
    set->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
    set->setOptionFlags(0x7777);
    // The set was changed after it was attached, yet the entry still answers deflate and 3, so
    // these fields are neither read through nor copied on attachment.
    EXPECT_EQ(o.getCompressMethodID(nullptr, nullptr), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(o.getOptionFlags(), 3);
}

TEST_F(DelayItemOptionsTest, AChangeCopiesTheSharedSetFirst) {
    TwoEntries entries;
    QzPtr<ItemOptions>& set = entries.set;
    DelayItemOptions& first = entries.first;
    DelayItemOptions& second = entries.second;

    // The first change makes a private copy, points the entry at it and only then writes, which is
    // why the set and the second entry still say DOS.
    first.setEOLMode(Qz_EOL_UNIX);
    EXPECT_EQ(first.getEOLMode(), Qz_EOL_UNIX);
    EXPECT_EQ(second.getEOLMode(), Qz_EOL_DOS);
    EXPECT_EQ(set->getEOLMode(), Qz_EOL_DOS);
    QzItemOptions* const own = first.getExtendedOptions();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, set.get());
    // The copy holds every other value of the shared set.
    set->setEOLMode(Qz_EOL_UNIX);
    // The set briefly takes on the one value that was changed, so that all fields can be compared
    // at once. This works because the entry no longer reads from the set.
    expectReadsFrom(first, *set);
    set->setEOLMode(Qz_EOL_DOS);

    // Later changes go to the same copy.
    first.setContentType(Qz_CONTENT_BINARY);
    // Null is a real value here: it empties the list in the private copy, while the second entry
    // still sees the shared store.
    first.setRecipientList(nullptr);
    EXPECT_EQ(first.getExtendedOptions(), own);
    EXPECT_EQ(set->getContentType(), Qz_CONTENT_TEXT);
    EXPECT_TRUE(second.getRecipientList());
    // Asking for a private copy when one is already owned must keep it; a second copy would change
    // the pointer.
    first.modifyOptions();
    EXPECT_EQ(first.getExtendedOptions(), own);
}

TEST_F(DelayItemOptionsTest, TheContentTypeTheSharedSetHoldsTakesNoCopy) {
    TwoEntries entries;
    DelayItemOptions& first = entries.first;
    ASSERT_EQ(entries.set->getContentType(), Qz_CONTENT_TEXT);
    // Writing the value already present is no change, so the entry goes on sharing and no set is
    // allocated.
    first.setContentType(Qz_CONTENT_TEXT);
    EXPECT_EQ(first.getExtendedOptions(), entries.set.get());
    EXPECT_EQ(first.getContentType(), Qz_CONTENT_TEXT);
    // Another type is a change: the copy holds it, the set keeps its own.
    first.setContentType(Qz_CONTENT_BINARY);
    EXPECT_NE(first.getExtendedOptions(), entries.set.get());
    EXPECT_EQ(first.getContentType(), Qz_CONTENT_BINARY);
    EXPECT_EQ(entries.second.getContentType(), Qz_CONTENT_TEXT);
    EXPECT_EQ(entries.set->getContentType(), Qz_CONTENT_TEXT);
}

TEST_F(DelayItemOptionsTest, WithoutASharedSetAChangeMakesAFreshZipSet) {
    DelayItemOptions o;
    o.setContentType(Qz_CONTENT_TEXT);
    ASSERT_NE(o.getExtendedOptions(), nullptr);
    EXPECT_EQ(o.getContentType(), Qz_CONTENT_TEXT);
    QzPtr<ItemOptions> zip = ItemOptions::create(Qz_ARCHIVE_ZIP);
    // Compared with a newly created zip set and not with literals, so the test follows whatever
    // defaults ItemOptions has.
    EXPECT_EQ(o.getEOLMode(), zip->getEOLMode());
    EXPECT_EQ(o.getAttributeMask(), zip->getAttributeMask());
    EXPECT_EQ(o.getSignatureCount(), 0u);
}

TEST_F(DelayItemOptionsTest, AttributeSettersActOnTheSetAsItStands) {
    TwoEntries entries;
    QzPtr<ItemOptions>& set = entries.set;
    DelayItemOptions& first = entries.first;
    DelayItemOptions& second = entries.second;
    // Unlike the line-end setter, the attribute setters do not copy first. They write into the
    // attached set, so every entry sharing it sees 0x1234 and 0x40.
    first.setAttributeMask(0x1234);
    first.setAttributeAdd(0x40);
    EXPECT_EQ(second.getAttributeMask(), 0x1234u);
    EXPECT_EQ(second.getAttributeAdd(), 0x40u);
    EXPECT_EQ(set->getAttributeMask(), 0x1234u);
    EXPECT_EQ(first.getExtendedOptions(), set.get());

    DelayItemOptions none;
    // With no set there is nowhere to put the values and none is created: both calls are dropped
    // and the getters keep their defaults.
    none.setAttributeMask(0x1234);
    none.setAttributeAdd(0x40);
    EXPECT_EQ(none.getExtendedOptions(), nullptr);
    EXPECT_EQ(none.getAttributeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(none.getAttributeAdd(), 0u);
}

TEST_F(DelayItemOptionsTest, SignerChangesAreTheEntrysOwn) {
    TwoEntries entries;
    QzPtr<ItemOptions>& set = entries.set;
    DelayItemOptions& first = entries.first;
    DelayItemOptions& second = entries.second;

    first.removeSignature(0);
    EXPECT_EQ(first.getSignatureCount(), 1u);
    // Removing index 0 moves the rest down, so the second signer is now found at 0.
    EXPECT_EQ(first.getSignature(0, nullptr, nullptr).get(), signerB.get());
    EXPECT_EQ(set->getSignatureCount(), 2u);
    EXPECT_EQ(second.getSignatureCount(), 2u);

    second.clearSignatureList();
    EXPECT_EQ(second.getSignatureCount(), 0u);
    EXPECT_EQ(set->getSignatureCount(), 2u);

    // A bad index fails in the entry's own copy, the shared set untouched.
    DelayItemOptions third;
    third.setExtendedOptions(set.get());
    EXPECT_EQ(codeOf([&] { third.removeSignature(5); }), QzErr::InvalidArgument);
    EXPECT_EQ(set->getSignatureCount(), 2u);

    DelayItemOptions none;
    // Without a set there are no signers to remove, so index 0 does nothing here, whereas a bad
    // index on an attached set fails.
    none.removeSignature(0);
    none.clearSignatureList();
    EXPECT_EQ(none.getExtendedOptions(), nullptr);
}

TEST_F(DelayItemOptionsTest, AddSignatureSetsTheSigningBitEvenWhenRefused) {
    QzPtr<ItemOptions> set = sharedSet();
    DelayItemOptions o;
    o.setAuthMethod(1);
    o.setExtendedOptions(set.get());
    QzPtr<FakeCertificate> signer(new FakeCertificate());
    // The private copy starts with the two shared signers, so the new one is the third and the
    // call returns 3. Authentication goes from 1 to 3 because bit 2 is added to what was there.
    EXPECT_EQ(o.addSignature(signer.get(), QzSignHash::SHA384, nullptr, 0), 3u);
    EXPECT_EQ(o.getAuthMethod(), 3);
    EXPECT_EQ(set->getSignatureCount(), 2u);

    DelayItemOptions refused;
    EXPECT_EQ(codeOf([&] { refused.addSignature(signer.get(), 0x1234, nullptr, 0); }),
              QzErr::InvalidArgument);
    // The signing bit is set before the hash is checked, so it stays at 2 after the failure
    // although no signer was stored.
    EXPECT_EQ(refused.getAuthMethod(), 2);
    EXPECT_EQ(refused.getSignatureCount(), 0u);
}

TEST_F(DelayItemOptionsTest, RecipientsGoToTheEntrysOwnCopy) {
    DelayItemOptions o;
    QzPtr<FakeCertificate> recipient(new FakeCertificate());
    // A null recipient is rejected before any set is made, which the null pointer on the next line
    // confirms.
    EXPECT_EQ(codeOf([&] { o.addRecipient(nullptr, 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(o.getExtendedOptions(), nullptr);

    QzPtr<FakeStore> mine(new FakeStore());
    QzPtr<ItemOptions> set = ItemOptions::create(Qz_ARCHIVE_ZIP);
    o.setExtendedOptions(set.get());
    o.setRecipientList(mine.get());
    EXPECT_FALSE(set->getRecipientList());
    // The recipient is handed to the store held by the entry's own copy. That copy refers to the
    // same store object and does not duplicate it, so the addition shows up in mine.
    o.addRecipient(recipient.get(), 3);
    ASSERT_EQ(mine->added.size(), 1u);
    EXPECT_EQ(mine->added[0], recipient.get());
    EXPECT_EQ(o.getRecipientList().get(), mine.get());
}

TEST_F(DelayItemOptionsTest, AnotherEntrysOptionsCanBeTheSharedSet) {
    QzPtr<ItemOptions> set = sharedSet();
    DelayItemOptions inner;
    inner.setExtendedOptions(set.get());
    DelayItemOptions outer;
    outer.setExtendedOptions(&inner);
    // Reads pass through two steps, from outer to inner to the set, and must give the same answers
    // as the set itself.
    expectReadsFrom(outer, *set);
    outer.setEOLMode(Qz_EOL_MAC);
    EXPECT_EQ(inner.getEOLMode(), Qz_EOL_DOS);
    EXPECT_EQ(outer.getSignatureCount(), 2u);

    // Reads are forwarded to the attached set, so an entry attached to itself would forward to
    // itself without end. The refusal must also leave the previous set in place, hence the Mac
    // mode below.
    EXPECT_EQ(codeOf([&] { outer.setExtendedOptions(&outer); }), QzErr::InvalidArgument);
    EXPECT_EQ(outer.getEOLMode(), Qz_EOL_MAC);
}

TEST_F(DelayItemOptionsTest, ACountedReferenceKeepsTheOwnerAlive) {
    QzPtr<QzItemOptions> options;
    {
        QzPtr<OwnerDouble> owner = OwnerDouble::create();
        // The pointer is to a member, but its count goes to the owner, which therefore outlives
        // its own pointer at the end of this block.
        options = &owner->options;
        EXPECT_EQ(OwnerDouble::alive, 1);
    }
    EXPECT_EQ(OwnerDouble::alive, 1);
    EXPECT_EQ(options->getCompressMethodID(nullptr, nullptr), Qz_COMPRESS_DEFLATE);
    // Drops the last reference, and the owner is destroyed together with the options inside it.
    options = nullptr;
    EXPECT_EQ(OwnerDouble::alive, 0);

    // An entry's options held as another entry's shared set.
    QzPtr<ItemOptions> set = sharedSet();
    DelayItemOptions outer;
    {
        QzPtr<OwnerDouble> owner = OwnerDouble::create();
        owner->options.setExtendedOptions(set.get());
        // The outer entry takes a counted reference, so the inner owner stays alive after the
        // block and can still pass reads on to the set.
        outer.setExtendedOptions(&owner->options);
    }
    EXPECT_EQ(OwnerDouble::alive, 1);
    expectReadsFrom(outer, *set);
    // Reset gives up the attached set at once, without waiting for the outer entry to be
    // destroyed, and that frees the inner owner.
    outer.reset(Qz_ARCHIVE_ZIP);
    EXPECT_EQ(OwnerDouble::alive, 0);
}

}  // namespace

/*
 * Checks a pending archive entry, one that describes a file or folder still to be written, without
 * opening a real ZIP. Three doubles stand around it: a certificate that is just an identity, a
 * reader entry holding a method, an encryption and signatures, and a data link that passes
 * interface requests on to that reader entry. Through this chain the pending entry finds the
 * signatures and methods of its source, while its own options hold what is still pending. The
 * tests cover plain state first, then links and lifetime, then the merging of new options with the
 * source and the signers. Refused calls are expected to yield error 104 and, where the state is
 * checked afterwards, to leave it unchanged.
 */
#include "archive/update/DelayArchiveItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/options/ItemOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/options/SignatureList.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/streams/HashStream.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::codeOf;

// The number by which FakeZipEntry hands out its concrete class. A pending entry without a link
// must answer null for it, as the interface test checks.
constexpr unsigned int kZipEntryClass = 168;

// The tests compare certificates by address, so this one needs no content and answers no
// interface.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    static QzCertificatePtr make() { return QzCertificatePtr(new FakeCertificate()); }
    void* getInterface(unsigned int) override { return nullptr; }
};

// An entry of a ZIP reader as far as the pending entry asks: its class
// number, its own signatures, its method and encryption.
class FakeZipEntry final : public BaseArchiveItem, public QzSignatureList {
  public:
    static QzPtr<FakeZipEntry> create() { return QzPtr<FakeZipEntry>(new FakeZipEntry()); }
    // Both bases share one reference count, so a holder of the signature list face keeps the whole
    // entry alive.
    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    void* getInterface(unsigned int id) override {
        if (id == kZipEntryClass) return this;
        // The cast matters because the result is a void pointer: with two bases, the signature
        // list part lies at another address than the object itself, and the receiver casts back
        // without any adjustment.
        if (id == QzIid::SignatureList) return static_cast<QzSignatureList*>(this);
        return BaseArchiveItem::getInterface(id);
    }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* bits, unsigned int* flags) override {
        // Callers that want just the method pass null for both outputs, as several tests do.
        if (bits) *bits = keyBits;
        if (flags) *flags = encryptFlags;
        return encryption;
    }
    // The signature calls all forward to one list, so a test can look at signers directly and see
    // whether a change made through the pending entry reached its source.
    unsigned int addSignature(QzCertificate* c, unsigned short h, unsigned char const* d,
                              unsigned int n) override {
        return signers.addSignature(c, h, d, n);
    }
    unsigned int getSignatureCount() override { return signers.getSignatureCount(); }
    QzCertificatePtr getSignature(unsigned int i, unsigned short* h, unsigned short* o) override {
        return signers.getSignature(i, h, o);
    }
    void removeSignature(unsigned int i) override { signers.removeSignature(i); }
    void clearSignatureList() override { signers.clearSignatureList(); }

    // BZip2 and Traditional differ from the Deflate and no encryption of a fresh pending entry, so
    // a test can tell whether the source values were taken over.
    Qz_COMPRESS_METHOD method = Qz_COMPRESS_BZIP2;
    Qz_ENCRYPT_METHOD encryption = Qz_ENCRYPT_TRADITIONAL;
    unsigned int keyBits = 96;
    unsigned int encryptFlags = 1;
    SignatureList signers;

  private:
    // Construction and destruction are private, so instances come from create() and end when the
    // last reference is released.
    FakeZipEntry() = default;
    ~FakeZipEntry() override = default;
};

// A data link of a given type that, like the archive link, hands the
// numbers it does not answer to the entry it stands for.
class FakeLink final : public QzImplements<QzDataLink> {
  public:
    static QzPtr<FakeLink> create(unsigned int type, QzArchiveItem* entry = nullptr) {
        return QzPtr<FakeLink>(new FakeLink(type, entry));
    }
    void* getInterface(unsigned int id) override {
        // Besides the general link number, a link answers the number for its own type: type 0
        // gives 124, type 1 gives 125. Other numbers go to the entry, or yield null when there is
        // none.
        if (id == QzIid::DataLink || id == 124 + type) return static_cast<QzDataLink*>(this);
        return entry ? entry->getInterface(id) : nullptr;
    }
    QzString& getName(QzString& name) const override { return name; }
    unsigned int getType() const override { return type; }
    // These tests look at links as references and sources of interfaces, so there is no data to
    // stream and nothing to process.
    QzPtr<QzStream> getStream(QzArchiveContext*, unsigned int) override { return {}; }
    unsigned int processLink(QzArchiveContext*, QzCreateArchive*, QzStat&, QzArchiveFolder*,
                             QzItemOptions*, QzArchiveItem**) override {
        return 0;
    }
    // Counts living links across the whole process, not per test, so a test that relies on it must
    // set it to zero first.
    static inline int alive = 0;

  private:
    FakeLink(unsigned int linkType, QzArchiveItem* linked) : type(linkType), entry(linked) {
        ++alive;
    }
    ~FakeLink() override { --alive; }
    unsigned int type;
    // A counted pointer, so the source entry stays valid for requests that arrive through the
    // link.
    QzPtr<QzArchiveItem> entry;
};

// Builds a status whose mask claims just what was filled in. The mask is cleared first so that no
// default claim remains, and an unset date is skipped so that it is not claimed either.
QzStat fileStat(wchar_t const* name, uint64_t size, QzDate modified) {
    QzStat stat;
    stat.setUsageMask(0);
    stat.setName(name, QZ_COUNT_ALL);
    stat.setSize(size);
    stat.setAttributes(0x81A40000);
    if (modified.isSet()) stat.setModifyDate(modified);
    return stat;
}

// Size 42 and modification date 1000 are the values that the tests expect back from a fresh entry.
QzPtr<DelayArchiveItem> newFile(wchar_t const* name = L"b.txt") {
    return DelayArchiveItem::create(fileStat(name, 42, QzDate(1000ull)));
}

// Null and empty text compare equal after this, and a null result cannot crash the construction of
// the string.
std::wstring textOf(wchar_t const* text) {
    return text ? text : L"";
}

class DelayArchiveItemTest : public ::testing::Test {};

TEST_F(DelayArchiveItemTest, NewEntryReportsItsStatusAndNoStoredValues) {
    QzPtr<DelayArchiveItem> item = newFile();
    EXPECT_EQ(item->getFlags(), 0x102u);  // new, deflate by default
    unsigned int const usage = item->getUsageMask();
    // The 0x8 comes from the modification date. The usage test further down also sets an access
    // date and expects 0xC, so 0x4 belongs to that one.
    EXPECT_EQ(usage, 0xA0063u | 0x8u);
    EXPECT_EQ(usage & (QzItemUsage::CheckSum | QzItemUsage::CompressSize), 0u);
    EXPECT_EQ(item->getCheckSum(), 0u);
    EXPECT_EQ(item->getSize(), 42u);
    // Nothing is compressed yet, so the plain size stands in for the compressed one, while offset
    // and segment answer with all bits set.
    EXPECT_EQ(item->getCompressSize(), item->getSize());
    EXPECT_EQ(item->getStreamOffset(0), ~uint64_t{0});
    EXPECT_EQ(item->getStreamSegment(0), 0xFFFFFFFFu);
    EXPECT_EQ(item->getCompressRatio(), 0.0);
    EXPECT_EQ(item->getDate(Qz_DATE_MODIFY), QzDate(1000ull));
    EXPECT_FALSE(item->getDate(Qz_DATE_ACCESS).isSet());
    EXPECT_EQ(item->getAttributes(), 0x81A40000u);
    EXPECT_EQ(textOf(item->getName()), L"b.txt");
    EXPECT_EQ(item->getLinkType(), 0u);
    EXPECT_EQ(item->getArchive(), nullptr);
}

TEST_F(DelayArchiveItemTest, InterfacesAnswerTheEntryItsOptionsAndItsLink) {
    QzPtr<DelayArchiveItem> item = newFile();
    DelayArchiveItem* raw = item.get();
    // Each expected pointer is cast to the face asked for, because the faces of one object can
    // have different addresses and the comparison is made on raw pointers.
    EXPECT_EQ(item->getInterface(3), static_cast<QzArchiveItem*>(raw));
    EXPECT_EQ(item->getInterface(4), static_cast<QzArchiveItemUpdate*>(raw));
    EXPECT_EQ(item->getInterface(133), raw);
    EXPECT_EQ(item->getInterface(44), static_cast<QzSignatureList*>(raw));
    // The options are a part of the entry with an address of their own, not a separately allocated
    // object.
    EXPECT_EQ(item->getInterface(25), static_cast<QzItemOptions*>(&raw->getDelayOptions()));
    // Without a link, the link numbers 19 and 124 to 127 have nobody to answer them. The same loop
    // covers numbers that must stay null for a fresh entry.
    for (unsigned int id : {19u, 71u, 124u, 125u, 126u, 127u, 217u, 2u, 102u, 168u})
        EXPECT_EQ(item->getInterface(id), nullptr) << id;

    QzPtr<FakeLink> link = FakeLink::create(1);
    item->setDataLink(link.get());
    EXPECT_EQ(item->getInterface(19), static_cast<QzDataLink*>(link.get()));
    EXPECT_EQ(item->getInterface(125), static_cast<QzDataLink*>(link.get()));
    // The link has type 1 and answers 125. Number 124 belongs to type 0, and this link has no
    // entry to pass the request to.
    EXPECT_EQ(item->getInterface(124), nullptr);
    EXPECT_EQ(item->getLinkType(), 1u);
}

TEST_F(DelayArchiveItemTest, ComputedFlagsFollowTheOptionsExceptOnFolders) {
    QzPtr<DelayArchiveItem> file = newFile();
    DelayItemOptions& options = file->getDelayOptions();
    options.setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
    // Changing Deflate to Store drops 0x100 and leaves 0x2, so that bit follows the method in the
    // options.
    EXPECT_EQ(file->getFlags(), 0x2u);
    file->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
    options.setAuthMethod(0x1);
    QzPtr<ItemOptions> text = ItemOptions::create(Qz_ARCHIVE_ZIP);
    text->setContentType(Qz_CONTENT_TEXT);
    options.setExtendedOptions(text.get());
    // Encryption, authentication and text content add one bit each: 0x200 + 0x400 + 0x800 + 0x2 =
    // 0xE02.
    EXPECT_EQ(file->getFlags(), 0xE02u);
    // Stored bits of those four are not reported on their own.
    file->setFlags(0xF00, 0);
    options.setAuthMethod(0);
    EXPECT_EQ(file->getFlags() & 0x400u, 0u);

    QzStat folderStat;
    folderStat.setUsageMask(0);
    folderStat.setName(L"a", QZ_COUNT_ALL);
    folderStat.setFolder(true);
    QzPtr<DelayArchiveItem> folder = DelayArchiveItem::create(folderStat);
    folder->setFlags(QzItemFlag::Folder, 0);
    folder->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
    // 0x12 is the folder bit 0x10 plus 0x2. Neither the default Deflate nor the encryption set
    // just above shows up on a folder.
    EXPECT_EQ(folder->getFlags(), 0x12u);
}

TEST_F(DelayArchiveItemTest, MethodNamesCarryTheDeflateLevelLetter) {
    struct Case {
        Qz_COMPRESS_METHOD method;
        unsigned short level;
        wchar_t const* name;
    } const cases[] = {
        {Qz_COMPRESS_DEFLATE, 5, L"DeflateN"},     {Qz_COMPRESS_DEFLATE, 9, L"DeflateX"},
        {Qz_COMPRESS_DEFLATE, 2, L"DeflateF"},     {Qz_COMPRESS_DEFLATE, 3, L"DeflateN"},
        {Qz_COMPRESS_DEFLATE64, 1, L"Deflate64S"}, {Qz_COMPRESS_STORE, 0, L"Store"},
        {Qz_COMPRESS_BZIP2, 0, L"BZip2"},
    };
    QzPtr<DelayArchiveItem> item = newFile();
    for (Case const& c : cases) {
        item->getDelayOptions().setCompressMethod(c.method, c.level, 0);
        // The string starts with old content to prove that the name replaces it instead of being
        // appended. Both the returned pointer and the string must hold the result.
        QzString name(L"old text");
        EXPECT_EQ(textOf(item->getCompressMethodName(name, 0)), c.name)
            << c.method << "/" << c.level;
        EXPECT_EQ(textOf(name.c_str()), c.name);
    }
}

TEST_F(DelayArchiveItemTest, EncryptionNameIsEmptyWithoutEncryption) {
    QzPtr<DelayArchiveItem> item = newFile();
    QzString name(L"old text");
    // Without encryption the old content must still be cleared, or a caller that reuses one string
    // would show the name of the previous entry.
    EXPECT_EQ(textOf(item->getEncryptMethodName(name, 0)), L"");
    item->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 0);
    EXPECT_EQ(textOf(item->getEncryptMethodName(name, 0)), L"Traditional");
    // Both outputs start at 0, so 96 and 1 must come from the call, although the method was set
    // with 0 for both arguments.
    unsigned int bits = 0;
    unsigned int flags = 0;
    EXPECT_EQ(item->getEncryptMethod(&bits, &flags), Qz_ENCRYPT_TRADITIONAL);
    EXPECT_EQ(bits, 96u);
    EXPECT_EQ(flags, 1u);
    // A pair the options refuse changes nothing.
    EXPECT_EQ(codeOf([&] { item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x1234), 0, 0); }),
              104u);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_TRADITIONAL);
}

TEST_F(DelayArchiveItemTest, FullNameStatusAndArchiveComeFromTheTree) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
    QzPtr<ArchiveFolderItem> a = ArchiveFolderItem::create(L"a", QZ_COUNT_ALL);
    ArchiveFolderItem* placed = archive->root().insertFolder(a.get(), 0);
    // Stops the test here on failure, because the pointer is dereferenced in the next steps.
    ASSERT_NE(placed, nullptr);
    QzPtr<DelayArchiveItem> item = newFile();
    ASSERT_NE(placed->getFolder().insertItem(item.get(), 0), nullptr);

    QzString name;
    // With no base folder the path runs from the root, and the result is true. With the direct
    // parent as base no folder part is left, and the result is false.
    EXPECT_TRUE(item->getFullName(name, nullptr, true));
    EXPECT_EQ(textOf(name.c_str()), L"a/b.txt");
    EXPECT_FALSE(item->getFullName(name, placed->folderFace(), true));
    EXPECT_EQ(textOf(name.c_str()), L"b.txt");
    EXPECT_EQ(item->getArchive(), static_cast<QzArchiveRootFolder*>(archive.get()));
    EXPECT_EQ(item->getParentFolder(), placed->folderFace());

    QzStat stat;
    item->getStat(stat, QZ_ITEM_STAT_FULL_NAME, nullptr);
    EXPECT_EQ(textOf(stat.getName().c_str()), L"a/b.txt");
    EXPECT_EQ(stat.getSize(), 42u);
    // Only what the entry holds is claimed valid.
    EXPECT_EQ(stat.getUsageMask(), QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes |
                                       QzStatMask::ModifyDate);
    // Without the flag the status carries the bare name. The same stat object is reused, so the
    // longer name from the call before must be overwritten.
    item->getStat(stat, 0, nullptr);
    EXPECT_EQ(textOf(stat.getName().c_str()), L"b.txt");

    // This folder is in no tree, so the trailing slash comes from the entry's own folder flag and
    // not from a parent.
    QzPtr<DelayArchiveItem> folder = DelayArchiveItem::create(fileStat(L"sub", 0, QzDate()));
    folder->setFlags(QzItemFlag::Folder, 0);
    folder->getFullName(name, nullptr, true);
    EXPECT_EQ(textOf(name.c_str()), L"sub/");
    // Empties the folder while the archive, the folder and the entry are all still alive.
    placed->getFolder().removeAll();
}

TEST_F(DelayArchiveItemTest, StatusSettersChangeOnlyWhatTheyName) {
    QzPtr<DelayArchiveItem> item = newFile();
    QzStat sizeOnly;
    sizeOnly.setUsageMask(0);
    sizeOnly.setSize(7);
    // Writes the name field without claiming it in the mask. setStat must go by the mask, so the
    // entry keeps its name and attributes and takes just the size 7.
    sizeOnly.getName() = L"ignored";
    item->setStat(sizeOnly, 0);
    EXPECT_EQ(item->getSize(), 7u);
    EXPECT_EQ(textOf(item->getName()), L"b.txt");
    EXPECT_EQ(item->getAttributes(), 0x81A40000u);

    item->setName(nullptr);
    EXPECT_EQ(textOf(item->getName()), L"");
    EXPECT_EQ(item->getUsageMask() & QzStatMask::Name, QzStatMask::Name);  // always claimed
    QzStat stat;
    item->getStat(stat, 0, nullptr);
    // The two masks differ on purpose here: the usage mask keeps the name bit for an empty name,
    // while the mask in a returned status drops it.
    EXPECT_EQ(stat.getUsageMask() & QzStatMask::Name, 0u);

    item->setComment(L"note");
    EXPECT_EQ(textOf(item->getComment()), L"note");
    item->setDate(QzDate(5ull), Qz_DATE_CREATE);
    // A date type outside the known ones is ignored without an error. The mask check below shows
    // that no further date appeared.
    item->setDate(QzDate(6ull), static_cast<Qz_DATE_TYPE>(8));
    EXPECT_EQ(item->getDate(Qz_DATE_CREATE), QzDate(5ull));
    EXPECT_EQ(item->getUsageMask() & QzStatMask::Dates,
              unsigned{QzStatMask::CreateDate | QzStatMask::ModifyDate});
    // A pending entry has no stored position or compressed size, so both setters have no effect:
    // the compressed size still mirrors the size 7 and does not become 1.
    item->setCompressSize(1);
    item->setStreamPosition(9, 9, 0);
    EXPECT_EQ(item->getCompressSize(), 7u);
    EXPECT_EQ(item->getStreamOffset(0), ~uint64_t{0});

    // The constructor copies fields that the mask does not claim as well.
    QzStat unclaimed = fileStat(L"c", 3, QzDate(8ull));
    // Narrows the mask after size 3 and date 8 were filled in, so both values remain in the fields
    // without being claimed.
    unclaimed.setUsageMask(QzStatMask::Name);
    QzPtr<DelayArchiveItem> copy = DelayArchiveItem::create(unclaimed);
    EXPECT_EQ(copy->getSize(), 0u);  // read through the mask
    EXPECT_TRUE(copy->getDate(Qz_DATE_MODIFY) == QzDate());
    // The usage mask looks at the date field itself, which holds 8, while getDate goes through the
    // mask and finds nothing.
    EXPECT_EQ(copy->getUsageMask() & QzStatMask::ModifyDate, QzStatMask::ModifyDate);
}

TEST_F(DelayArchiveItemTest, UsageOfAnEntryFromAnotherArchiveFileFollowsTheOptionFlags) {
    struct Case {
        unsigned int linkType;
        uint16_t optionFlags;
        unsigned int usage;
    } const cases[] = {
        {2, 0, 0x63},    {2, 0x3000, 0xA0063}, {2, 0x2000, 0x20063}, {2, 0x1000, 0x80063},
        {0, 0, 0xA0063}, {1, 0, 0xA0063},      {3, 0, 0xA0063},
    };
    for (Case const& c : cases) {
        QzPtr<DelayArchiveItem> item = newFile();
        item->setDate(QzDate(3ull), Qz_DATE_ACCESS);
        // The temporary pointer is gone at the end of this statement, so the entry has to take its
        // own reference during the call.
        item->setDataLink(FakeLink::create(c.linkType).get());
        item->getDelayOptions().setOptionFlags(c.optionFlags);
        // 0xC covers the modification date from newFile and the access date set above.
        EXPECT_EQ(item->getUsageMask(), c.usage | 0xCu) << c.linkType << "/" << c.optionFlags;
    }
}

TEST_F(DelayArchiveItemTest, LinksAreCountedAndTheOriginalOnlyChangesWithItsSetter) {
    FakeLink::alive = 0;
    {
        QzPtr<DelayArchiveItem> item = newFile();
        QzPtr<FakeLink> original = FakeLink::create(0);
        QzPtr<FakeLink> file = FakeLink::create(1);
        // Sets both links at once. Later calls of setDataLink replace the current one and leave
        // the original in place.
        item->setOriginalDataLink(original.get());
        EXPECT_EQ(item->getDataLink(), original.get());
        EXPECT_EQ(item->getOriginalDataLink(), original.get());
        item->setDataLink(file.get());
        EXPECT_EQ(item->getDataLink(), file.get());
        EXPECT_EQ(item->getOriginalDataLink(), original.get());
        EXPECT_EQ(item->getLinkType(), 1u);
        item->setDataLink(nullptr);
        EXPECT_EQ(item->getLinkType(), 0u);
        // Puts a second link back, so that the entry holds two different links when it is
        // destroyed.
        item->setDataLink(file.get());
    }
    EXPECT_EQ(FakeLink::alive, 0);

    // A reference to the options keeps the entry, and so its links, alive.
    QzPtr<QzItemOptions> options;
    {
        QzPtr<DelayArchiveItem> item = newFile();
        item->setDataLink(FakeLink::create(1).get());
        // The options live inside the entry, so counting a reference on them has to count on the
        // entry. Otherwise this pointer would dangle once the scope ends.
        options = qzQuery<QzItemOptions>(item);
    }
    EXPECT_EQ(FakeLink::alive, 1);
    options = nullptr;
    EXPECT_EQ(FakeLink::alive, 0);
}

// A converted ZIP entry: the data link stands for the source entry.
struct ConvertedZipEntry {
    // The members below are initialised before this body runs, so the source and the item already
    // exist. Certificates a and b have signed the source; c is left for the tests to use as a
    // pending signer.
    ConvertedZipEntry() {
        source->signers.addSignature(a.get(), QzSignHash::SHA1, nullptr, 0);
        source->signers.addSignature(b.get(), QzSignHash::SHA256, nullptr, 0);
        // Setting the original link also makes it the current data link, which is the way to the
        // source's signatures, method and encryption.
        item->setOriginalDataLink(FakeLink::create(0, source.get()).get());
    }
    QzCertificatePtr a = FakeCertificate::make();
    QzCertificatePtr b = FakeCertificate::make();
    QzCertificatePtr c = FakeCertificate::make();
    QzPtr<FakeZipEntry> source = FakeZipEntry::create();
    QzPtr<DelayArchiveItem> item = newFile();
};

TEST_F(DelayArchiveItemTest, SignerListShowsTheSourceSignaturesBeforeThePendingOnes) {
    ConvertedZipEntry entry;
    DelayArchiveItem& item = *entry.item.get();
    EXPECT_EQ(item.getSignatureCount(), 0u);  // option flag 0x800 clear: no current signers
    EXPECT_EQ(item.getCurrentSignatureList(), nullptr);

    // With this flag set, the signatures of the source entry count as current signers and take the
    // first positions of the list.
    item.getDelayOptions().setOptionFlags(0x800);
    EXPECT_EQ(item.getCurrentSignatureCount(), 2u);
    // The result is the new total: two current signers plus one pending.
    EXPECT_EQ(item.addSignature(entry.c.get(), QzSignHash::SHA512, nullptr, 0), 3u);
    EXPECT_EQ(item.getSignatureCount(), 3u);
    unsigned short hash = 0;
    // Positions below the current count belong to the source and the rest to the options, so 2
    // minus 2 current signers gives pending position 0.
    EXPECT_EQ(item.getSignature(2, &hash, nullptr).get(), entry.c.get());
    EXPECT_EQ(hash, QzSignHash::SHA512);
    EXPECT_EQ(item.getSignature(0, &hash, nullptr).get(), entry.a.get());
    EXPECT_EQ(hash, QzSignHash::SHA1);

    item.removeSignature(0);  // a current signer: the source entry loses it
    EXPECT_EQ(entry.source->signers.getSignatureCount(), 1u);
    EXPECT_EQ(item.getSignature(0, nullptr, nullptr).get(), entry.b.get());
    EXPECT_EQ(item.getSignatureCount(), 2u);
    // One current signer is left, so position 1 now maps to pending position 0. The boundary moves
    // with each removal, and a position kept from before would hit another signer.
    item.removeSignature(1);  // the pending one
    EXPECT_EQ(item.getSignatureCount(), 1u);
    EXPECT_EQ(item.getDelayOptions().getSignatureCount(), 0u);

    item.addSignature(entry.c.get(), QzSignHash::SHA512, nullptr, 0);
    // Clears both sides, so the source entry loses its remaining signature as well.
    item.clearSignatureList();
    EXPECT_EQ(item.getSignatureCount(), 0u);
    EXPECT_EQ(entry.source->signers.getSignatureCount(), 0u);
}

TEST_F(DelayArchiveItemTest, NewOptionsKeepTheSourceMethodAndEncryptionUnlessAskedToChangeThem) {
    struct Case {
        uint16_t optionFlags;
        Qz_COMPRESS_METHOD method;
        Qz_ENCRYPT_METHOD encryption;
    } const cases[] = {
        {0, Qz_COMPRESS_BZIP2, Qz_ENCRYPT_TRADITIONAL},
        {0x1000, Qz_COMPRESS_BZIP2, Qz_ENCRYPT_AE2},
        {0x2000, Qz_COMPRESS_STORE, Qz_ENCRYPT_TRADITIONAL},
        {0x3000, Qz_COMPRESS_STORE, Qz_ENCRYPT_AE2},
    };
    for (Case const& c : cases) {
        ConvertedZipEntry entry;
        QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
        options->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        options->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
        options->setOptionFlags(c.optionFlags);
        options->setSaveActions(0xF);
        entry.item->setOptions(options.get());
        EXPECT_EQ(entry.item->getCompressMethodID(), c.method) << c.optionFlags;
        EXPECT_EQ(entry.item->getEncryptMethod(nullptr, nullptr), c.encryption) << c.optionFlags;
        DelayItemOptions& own = entry.item->getDelayOptions();
        EXPECT_EQ(own.getOptionFlags(), c.optionFlags);
        // Of the save actions 0xF, the entry keeps just the low three bits.
        EXPECT_EQ(own.getSaveActions(), 0x7u);
        // No signer has to be added here, so the entry refers to the given set and makes no copy.
        EXPECT_EQ(own.getExtendedOptions(), options.get());
    }

    // A new file has no source entry: the options decide, a profile before
    // the plain method.
    QzPtr<DelayArchiveItem> file = newFile();
    QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
    options->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
    file->setOptions(options.get());
    EXPECT_EQ(file->getCompressMethodID(), Qz_COMPRESS_STORE);
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    profile->setCompressMethod(QzCompressMethod(Qz_COMPRESS_BZIP2));
    options->setCompressProfile(profile.get());
    // The options must be applied again after the profile is set. Store is still there as the
    // plain method, yet the BZip2 of the profile wins.
    file->setOptions(options.get());
    EXPECT_EQ(file->getCompressMethodID(), Qz_COMPRESS_BZIP2);

    EXPECT_EQ(codeOf([&] { file->setOptions(nullptr); }), 104u);
}

TEST_F(DelayArchiveItemTest, RefusedSourceEncryptionLeavesTheEntryAsItWas) {
    ConvertedZipEntry entry;
    // An encryption value that the options refuse. No option flag asks for a change, so setOptions
    // tries to take this value over from the source.
    entry.source->encryption = static_cast<Qz_ENCRYPT_METHOD>(0x1234);
    QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
    options->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
    EXPECT_EQ(codeOf([&] { entry.item->setOptions(options.get()); }), 104u);
    // All three values are those from before the call: neither the BZip2 of the source nor the
    // Store of the new options has arrived. The refusal must therefore come before anything is
    // assigned.
    EXPECT_EQ(entry.item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_NONE);
    EXPECT_EQ(entry.item->getCompressMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(entry.item->getDelayOptions().getExtendedOptions(), nullptr);
}

// The pending signers of a converted, signed ZIP entry carry over to new
// options that ask for signing; the ones that already signed the entry drop
// out. The new options are shared (one add operation's set for many
// entries): the carried signers go to this entry's own copy, never into the
// shared set.
TEST_F(DelayArchiveItemTest, CarriedSignersGoToTheEntrysOwnCopyOfSharedOptions) {
    ConvertedZipEntry entry;
    QzPtr<ItemOptions> previous = ItemOptions::create(Qz_ARCHIVE_ZIP);
    previous->addSignature(entry.a.get(), QzSignHash::SHA1, nullptr, 0);
    previous->addSignature(entry.b.get(), QzSignHash::SHA256, nullptr, 0);
    previous->addSignature(entry.c.get(), QzSignHash::SHA512, nullptr, 0);
    // Attaches the earlier set directly, bypassing the merging that setOptions does, so all three
    // signers are pending at the start.
    entry.item->getDelayOptions().setExtendedOptions(previous.get());

    QzPtr<ItemOptions> shared = ItemOptions::create(Qz_ARCHIVE_ZIP);
    shared->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
    // Carrying signers over needs both flags. With 0x800 alone nothing is carried, as the end of
    // the duplicate test shows.
    shared->setOptionFlags(0x800 | 0x4000);
    entry.item->setOptions(shared.get());

    DelayItemOptions& own = entry.item->getDelayOptions();
    // Of a, b and c, the first two are already on the source entry, so one remains. The check
    // stops the test on failure, because position 0 is read next.
    ASSERT_EQ(own.getSignatureCount(), 1u);
    EXPECT_EQ(own.getSignature(0, nullptr, nullptr).get(), entry.c.get());
    // A different address proves that the entry made its own copy. The two counts below show that
    // neither the new nor the previous set was modified.
    EXPECT_NE(own.getExtendedOptions(), shared.get());
    EXPECT_EQ(shared->getSignatureCount(), 0u);
    EXPECT_EQ(previous->getSignatureCount(), 3u);
    // Current A and B, then pending C.
    EXPECT_EQ(entry.item->getSignatureCount(), 3u);

    // Another entry given the same options sees none of those signers.
    QzPtr<DelayArchiveItem> other = newFile(L"other");
    other->setOptions(shared.get());
    EXPECT_EQ(other->getSignatureCount(), 0u);
    // With no pending signers to carry, this entry can keep pointing at the shared set.
    EXPECT_EQ(other->getDelayOptions().getExtendedOptions(), shared.get());
}

// Entries of one add operation share its options; a signer change on one
// of them stays with that entry.
TEST_F(DelayArchiveItemTest, SignerChangesOfOneEntryLeaveTheSharedOptionsAlone) {
    QzCertificatePtr a = FakeCertificate::make();
    QzCertificatePtr b = FakeCertificate::make();
    QzPtr<ItemOptions> shared = ItemOptions::create(Qz_ARCHIVE_ZIP);
    shared->addSignature(a.get(), QzSignHash::SHA1, nullptr, 0);
    QzPtr<DelayArchiveItem> first = newFile(L"first");
    QzPtr<DelayArchiveItem> second = newFile(L"second");
    first->setOptions(shared.get());
    second->setOptions(shared.get());

    // The first change has to split the entry off from the shared set. There is no source link
    // here, so position 0 is the pending signer.
    first->removeSignature(0);
    EXPECT_EQ(first->getSignatureCount(), 0u);
    // Goes into the copy made by the removal, so first ends with b alone while the shared set
    // still holds a.
    first->addSignature(b.get(), QzSignHash::SHA256, nullptr, 0);
    second->clearSignatureList();
    EXPECT_EQ(shared->getSignatureCount(), 1u);
    EXPECT_EQ(shared->getSignature(0, nullptr, nullptr).get(), a.get());
    EXPECT_EQ(first->getSignatureCount(), 1u);
    EXPECT_EQ(first->getSignature(0, nullptr, nullptr).get(), b.get());
    EXPECT_EQ(second->getSignatureCount(), 0u);
}

TEST_F(DelayArchiveItemTest, SignersAlreadyOnTheNewOptionsAreNotCarriedTwice) {
    ConvertedZipEntry entry;
    QzPtr<ItemOptions> previous = ItemOptions::create(Qz_ARCHIVE_ZIP);
    previous->addSignature(entry.c.get(), QzSignHash::SHA512, nullptr, 0);
    entry.item->getDelayOptions().setExtendedOptions(previous.get());

    QzPtr<ItemOptions> next = ItemOptions::create(Qz_ARCHIVE_ZIP);
    next->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
    next->setOptionFlags(0x800 | 0x4000);
    // The same certificate is pending on the entry and present in the new set. Adding it blindly
    // would give two signers, and the expected count is one.
    next->addSignature(entry.c.get(), QzSignHash::SHA512, nullptr, 0);
    entry.item->setOptions(next.get());
    EXPECT_EQ(entry.item->getDelayOptions().getSignatureCount(), 1u);
    // Nothing changed for this entry alone: the set stays shared.
    EXPECT_EQ(entry.item->getDelayOptions().getExtendedOptions(), next.get());

    // Without both option flags nothing is carried.
    QzPtr<ItemOptions> plain = ItemOptions::create(Qz_ARCHIVE_ZIP);
    plain->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
    plain->setOptionFlags(0x800);
    entry.item->setOptions(plain.get());
    // Certificate c was pending through the previous set, and without flag 0x4000 it is dropped
    // along with that set.
    EXPECT_EQ(entry.item->getDelayOptions().getSignatureCount(), 0u);
}

TEST_F(DelayArchiveItemTest, FileOptionsSetTheMoveFlagAndTheProfileMethod) {
    struct Case {
        unsigned short actions;
        unsigned int storedFlags;
        bool moved;
    } const cases[] = {
        {0, 0, false}, {2, 0, true}, {4, 0, false}, {4, 0x200, true}, {1, 0, false}, {6, 0, true},
    };
    for (Case const& c : cases) {
        QzPtr<DelayArchiveItem> item = newFile();
        item->setFlags(c.storedFlags, 0);
        QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
        options->setSaveActions(c.actions);
        item->setFileOptions(options.get(), fileStat(L"b.txt", 1, QzDate()), 0);
        // The wanted result is bit 0x20000 in the flags, which none of the stored values in the
        // table contains.
        EXPECT_EQ((item->getFlags() & 0x20000u) != 0, c.moved) << c.actions << "/" << c.storedFlags;
    }

    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    profile->setCompressMethod(QzCompressMethod(Qz_COMPRESS_BZIP2));
    QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
    options->setCompressProfile(profile.get());
    QzPtr<DelayArchiveItem> file = newFile();
    file->setFileOptions(options.get(), fileStat(L"b.txt", 1, QzDate()), 0);
    EXPECT_EQ(file->getCompressMethodID(), Qz_COMPRESS_BZIP2);
    QzStat folderStat = fileStat(L"d", 0, QzDate());
    // The status passed in marks the folder; the entry itself comes from newFile and has no folder
    // flag. The profile is then not applied, and the default Deflate stays.
    folderStat.setFolder(true);
    QzPtr<DelayArchiveItem> folder = newFile(L"d");
    folder->setFileOptions(options.get(), folderStat, 0);
    EXPECT_EQ(folder->getCompressMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(codeOf([&] { file->setFileOptions(nullptr, folderStat, 0); }), 104u);
}

}  // namespace

// The methods of a ZIP entry as stored: compression method and deflate
// option letters, the WinZip AES block behind method 99, the encryption
// method from the flags and the 0x9901 and 0x0017 blocks, the CRC-32 rule of
// AE-2, the version needed to extract, and item options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/options/ItemOptions.h"
#include "codec/QzCompressMethod.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/HashStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestText.h"
#include "zip/WinZipAesField.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::codeOf;
using testsupport::narrow;
using Bytes = std::vector<unsigned char>;

// The name is narrowed into a string of its own while the buffer it may lie in is still alive.
std::string methodName(ZipArchiveItem& item) {
    QzString out;
    return narrow(item.getCompressMethodName(out, 0));
}

// A missing block and a block without data both come back as an empty vector.
Bytes aesBlockOf(ZipArchiveItem& item) {
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(QzExtraId::WinZipAes, size, item.getExtraData(),
                                                    item.getExtraSize(), 2);
    return data ? Bytes(data, data + size) : Bytes();
}

TEST(ZipItemMethodsTest, DeflateLevelsShowAsOptionLetters) {
    struct Case {
        Qz_COMPRESS_METHOD method;
        uint16_t level;
        uint16_t bits;
        char letter;  // 0: no letter
    };
    // The level lives in bits 1 and 2 of the general flags: 9 gives 0x2, 1 gives 0x6, 2 gives 0x4
    // and 5 gives none. Bzip2 at level 9 gets the 0x2 as well but shows no letter, since only the
    // two deflate methods have them.
    for (Case c : {Case{Qz_COMPRESS_DEFLATE, 9, 0x2, 'X'}, Case{Qz_COMPRESS_DEFLATE, 1, 0x6, 'S'},
                   Case{Qz_COMPRESS_DEFLATE, 2, 0x4, 'F'}, Case{Qz_COMPRESS_DEFLATE, 5, 0x0, 'N'},
                   Case{Qz_COMPRESS_DEFLATE64, 9, 0x2, 'X'}, Case{Qz_COMPRESS_BZIP2, 9, 0x2, 0},
                   Case{Qz_COMPRESS_STORE, 9, 0x0, 0}}) {
        // Method and level in one number: deflate is 8, so its level 9 shows as 809.
        SCOPED_TRACE(c.method * 100 + c.level);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setGeneralFlags(0x0006);  // stale bits are replaced
        QzCompressMethod method;
        method.setMethod(c.method, c.level, 0);
        item->setCompressMethod(method);
        EXPECT_EQ(item->getGeneralFlags() & 0x6, c.bits);
        std::string expected = narrow(QzCompressMethod::getName(c.method));
        if (c.letter) expected += c.letter;
        // The letter directly follows the method's own name, with no separator.
        EXPECT_EQ(methodName(*item), expected);
        EXPECT_EQ((item->getFlags() & ZipItemFlag::Compressed) != 0, c.method != 0);
    }
}

TEST(ZipItemMethodsTest, Ae2OnDeflateMovesTheMethodIntoItsBlock) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    // A fresh entry is already set to deflate, which is why the block below records method 8.
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
    EXPECT_EQ(item->getStoredMethod(), 99u);
    EXPECT_TRUE(item->isWinZipAES());
    // Version 2 for AE-2, the vendor letters, strength 3 for 256 bits, then the real method 8 with
    // its low byte first.
    EXPECT_EQ(aesBlockOf(*item), (Bytes{2, 0, 'A', 'E', 3, 8, 0}));
    // Looks through the 99 and answers with the method kept in the block.
    EXPECT_EQ(item->getCompressMethodID(), Qz_COMPRESS_DEFLATE);
    unsigned int bits = 0, flags = 0;
    EXPECT_EQ(item->getEncryptMethod(&bits, &flags), Qz_ENCRYPT_AE2);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 1u);
    EXPECT_TRUE(item->getFlags() & ZipItemFlag::Encrypted);
    // Bit 0 marks encryption; bit 6 belongs to strong encryption and must stay clear for AES.
    EXPECT_EQ(item->getGeneralFlags() & 0x41, 0x01);

    // Store changes only the block; the method field stays 99.
    item->setCompressMethodID(Qz_COMPRESS_STORE);
    EXPECT_EQ(item->getStoredMethod(), 99u);
    EXPECT_EQ(item->getCompressMethodID(), Qz_COMPRESS_STORE);
    // The flag follows the real method, so it goes off although the method field still says 99.
    EXPECT_FALSE(item->getFlags() & ZipItemFlag::Compressed);

    // Again with AE-1: one block, replaced.
    item->setEncryptMethod(Qz_ENCRYPT_AE1, 128, 0);
    EXPECT_EQ(aesBlockOf(*item), (Bytes{1, 0, 'A', 'E', 1, 0, 0}));
    // One field of 4 + 7 bytes; had the old block stayed beside the new one, it would be 22.
    EXPECT_EQ(item->getExtraSize(), 11u);
    // A key of 100 bits has no strength number. The refusal must come before anything is written,
    // which the next check shows.
    EXPECT_EQ(codeOf([&] { item->setEncryptMethod(Qz_ENCRYPT_AE2, 100, 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(aesBlockOf(*item), (Bytes{1, 0, 'A', 'E', 1, 0, 0}));
}

TEST(ZipItemMethodsTest, LeavingAesPutsTheRealMethodBack) {
    // No encryption, the traditional one and a strong method all have to undo the AES layout in
    // the same way.
    for (Qz_ENCRYPT_METHOD next :
         {Qz_ENCRYPT_NONE, Qz_ENCRYPT_TRADITIONAL, static_cast<Qz_ENCRYPT_METHOD>(0x660E)}) {
        SCOPED_TRACE(next);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setEncryptMethod(Qz_ENCRYPT_AE2, 192, 0);
        item->setEncryptMethod(next, 0, 0);
        EXPECT_FALSE(item->isWinZipAES());
        // The 8 comes back out of the block, so it must be read before the block is removed.
        EXPECT_EQ(item->getStoredMethod(), 8u);
        // Stays 0 for the strong method too, so setEncryptMethod adds no 0x0017 block by itself.
        EXPECT_EQ(item->getExtraSize(), 0u);
        EXPECT_EQ((item->getFlags() & ZipItemFlag::Encrypted) != 0, next != Qz_ENCRYPT_NONE);
    }
}

// One stored state and the answer expected for it. An id of 0 means that no extra field is added;
// bits and requestFlags are what the two outputs should hold afterwards.
struct EncryptCase {
    char const* what;
    uint32_t method;
    uint16_t flags;
    uint16_t id;
    Bytes data;
    Qz_ENCRYPT_METHOD result;
    unsigned int bits;
    unsigned int requestFlags;
};

class ZipItemEncryptMethod : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(ZipItemEncryptMethod, ReadsFlagsAndBlocks) {
    EncryptCase const& c = GetParam();
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setStoredMethod(c.method);
    item->setGeneralFlags(c.flags);
    // Added byte for byte as given, so damaged blocks get in as well.
    if (c.id) item->addExtraField(c.id, c.data.data(), c.data.size());
    // 77 is no real answer, so it shows whether an output was written: it survives an unknown
    // vendor version, while a bad strength overwrites both with 0.
    unsigned int bits = 77, flags = 77;
    EXPECT_EQ(item->getEncryptMethod(&bits, &flags), c.result);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(flags, c.requestFlags);
    // Both outputs are optional, and leaving them out must not change the method found.
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), c.result);
}

// The answer when the flags or the block tell of an encryption that cannot be named.
constexpr auto kUnknown = static_cast<Qz_ENCRYPT_METHOD>(0xFFFF);

// In the strong case the block reads as version 2, method 0x6610, 0x0100 = 256 bits and flags 3.
// An AES block one byte short counts as no block at all and so as no encryption, while strong
// flags without their block give the unknown method.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipItemEncryptMethod,
    ::testing::Values(
        EncryptCase{"none", 8, 0, 0, {}, Qz_ENCRYPT_NONE, 0, 0},
        EncryptCase{"traditional", 8, 0x1, 0, {}, Qz_ENCRYPT_TRADITIONAL, 96, 1},
        EncryptCase{"ae1 128", 99, 0x1, 0x9901, {1, 0, 'A', 'E', 1, 8, 0}, Qz_ENCRYPT_AE1, 128, 1},
        EncryptCase{"ae2 192", 99, 0x1, 0x9901, {2, 0, 'A', 'E', 2, 8, 0}, Qz_ENCRYPT_AE2, 192, 1},
        EncryptCase{
            "bad strength", 99, 0x1, 0x9901, {2, 0, 'A', 'E', 9, 8, 0}, Qz_ENCRYPT_AE2, 0, 0},
        // An unknown vendor version leaves the outputs as they were.
        EncryptCase{"vendor 3", 99, 0x1, 0x9901, {3, 0, 'A', 'E', 3, 8, 0}, kUnknown, 77, 77},
        EncryptCase{
            "short aes block", 99, 0x1, 0x9901, {2, 0, 'A', 'E', 3, 8}, Qz_ENCRYPT_NONE, 0, 0},
        EncryptCase{"strong",
                    8,
                    0x41,
                    0x0017,
                    {2, 0, 0x10, 0x66, 0, 1, 3, 0},
                    static_cast<Qz_ENCRYPT_METHOD>(0x6610),
                    256,
                    3},
        EncryptCase{"strong without block", 8, 0x41, 0, {}, kUnknown, 0, 0}),
    [](auto const& info) {
        // Test names may hold only letters, digits and underscores, so "ae1 128" becomes ae1_128.
        // Two descriptions must not become equal this way.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ZipItemMethodsTest, DamagedStrongEncryptionBlockIsAHeaderError) {
    // The first block has version 3 where 2 is expected, and the second is one byte short of
    // eight.
    for (Bytes data : {Bytes{3, 0, 0x10, 0x66, 0, 1, 3, 0}, Bytes{2, 0, 0x10, 0x66, 0, 1, 3}}) {
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setGeneralFlags(0x41);
        item->addExtraField(0x0017, data.data(), data.size());
        // A damaged block throws, even with no outputs asked for, while a missing one only gives
        // the unknown method.
        EXPECT_EQ(codeOf([&] { item->getEncryptMethod(nullptr, nullptr); }),
                  QzZipErr::BadCentralHeader);
    }
}

TEST(ZipItemMethodsTest, Ae2WithoutCrcIsNotCrcValid) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    EXPECT_TRUE(item->isCRC32Valid());
    // AE-2 with a checksum of 0 counts as having none. A value other than 0 is taken as a real
    // one, and AE-1 is valid even with 0.
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
    EXPECT_FALSE(item->isCRC32Valid());
    item->setCheckSum(0xDEADBEEF);
    EXPECT_TRUE(item->isCRC32Valid());
    QzPtr<ZipArchiveItem> ae1 = ZipArchiveItem::create();
    ae1->setEncryptMethod(Qz_ENCRYPT_AE1, 256, 0);
    EXPECT_TRUE(ae1->isCRC32Valid());
}

TEST(ZipItemMethodsTest, VersionNeededFollowsMethodEncryptionSizeAndKind) {
    struct Case {
        char const* what;
        uint16_t minimum;
        uint32_t method;
        uint16_t flags;
        uint64_t size;
        bool folder;
        uint16_t stored;  // version needed before
        uint16_t expected;
    };
    // Sizes past 32 bits need 45, so 5000000000 does, being above 4294967295. With strong
    // encryption a stored 62 survives a minimum of 10, but a minimum of 20 drops it back to 50.
    // AES behind method 99 asks for no more than the 20 of traditional encryption.
    Case const cases[] = {
        {"folder", 10, 8, 0x41, 0, true, 10, 20},
        {"stored 5 GB", 10, 0, 0, 5000000000ull, false, 10, 45},
        {"bzip2", 10, 12, 0, 10, false, 10, 46},
        {"deflate64", 10, 9, 0, 10, false, 10, 21},
        {"lzma", 10, 14, 0, 10, false, 10, 63},
        {"strong deflate", 10, 8, 0x41, 10, false, 10, 50},
        {"strong keeps a higher stored version", 10, 8, 0x41, 10, false, 62, 62},
        {"strong with another minimum", 20, 8, 0x41, 10, false, 62, 50},
        {"traditional store", 10, 0, 0x1, 10, false, 10, 20},
        {"patched", 10, 0, 0x20, 10, false, 10, 27},
        {"minimum kept", 63, 0, 0, 10, false, 10, 63},
        {"aes method unchanged", 10, 99, 0x1, 10, false, 10, 20},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setStoredMethod(c.method);
        item->setGeneralFlags(c.flags);
        item->setSize(c.size);
        // Has to be set before setVersion, which takes the old value into account for strong
        // entries.
        item->setVersionToExtract(c.stored);
        // A value that matches neither expected result, so it shows that setVersion rewrites both
        // the host byte and the version byte.
        item->setVersionCreatedBy(0x0314);
        // Sets the first flag and clears the second, since an entry starts out as a file.
        if (c.folder) item->setFlags(QzItemFlag::Folder, QzItemFlag::File);
        item->setVersion(c.minimum);
        EXPECT_EQ(item->getVersionToExtract(), c.expected);
        // A folder gets a Unix mode (0x41FF), so a Unix host; the others
        // carry none here.
        EXPECT_EQ(item->getVersionCreatedBy(), c.folder ? 0x0341 : 0x0041);
        // The folder went in with method 8 and strong flags. setVersion clears both, which is why
        // it ends at 20 and not at 50.
        if (c.folder) {
            EXPECT_EQ(item->getStoredMethod(), 0u);
            EXPECT_EQ(item->getGeneralFlags() & 0x41, 0);
        }
    }
    // A DOS volume label from a DOS host needs 1.1.
    QzPtr<ZipArchiveItem> label = ZipArchiveItem::create();
    label->setStoredMethod(0);
    label->setAttributes(0x08);
    label->setVersion(10);
    EXPECT_EQ(label->getVersionToExtract(), 11);
}

TEST(ZipItemMethodsTest, ContentTypeSetsTheTextBit) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setContentType(Qz_CONTENT_TEXT);
    EXPECT_EQ(item->getInternalAttributes(), 1);
    EXPECT_TRUE(item->getFlags() & ZipItemFlag::Text);
    // A type outside the known ones changes nothing, so the text bit set before stays.
    item->setContentType(static_cast<Qz_CONTENT_TYPE>(7));
    EXPECT_EQ(item->getInternalAttributes(), 1);
    // Detect clears the bit again: until data has been seen, the entry does not claim to be text.
    item->setContentType(Qz_CONTENT_DETECT);
    EXPECT_EQ(item->getInternalAttributes(), 0);
}

TEST(ZipItemMethodsTest, OptionsApplyToNewEntriesAndToTakenOverOnesOnlyWhenAsked) {
    QzPtr<ItemOptions> options = ItemOptions::create(static_cast<Qz_ARCHIVE_TYPE>(0));
    options->setCompressMethod(Qz_COMPRESS_DEFLATE, 9, 0);
    options->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0x660E), 128, 1);

    QzPtr<ZipArchiveItem> fresh = ZipArchiveItem::create();
    fresh->setStoredMethod(0);
    fresh->setOptions(options.get());
    EXPECT_EQ(fresh->getStoredMethod(), 8u);
    // 0x01 for encrypted, 0x40 for strong and 0x02 for deflate level 9 add up to 0x43.
    EXPECT_EQ(fresh->getGeneralFlags(), 0x0043);

    QzPtr<ZipArchiveItem> source = ZipArchiveItem::create();
    source->setStoredMethod(0);
    // Made from another entry, so it counts as taken over and its method and encryption describe
    // data that already exists.
    QzPtr<ZipArchiveItem> carried = ZipArchiveItem::create(*source);
    // Bit 14 is set by hand on an entry that is no alternate stream, so that setOptions has
    // something to correct.
    carried->setGeneralFlags(ZipGpFlag::AltStream);
    carried->setOptions(options.get());
    EXPECT_EQ(carried->getStoredMethod(), 0u);
    EXPECT_EQ(carried->getGeneralFlags(), 0);  // bit 14 follows the item flag

    // With both flags the same entry now takes the method and the encryption, and ends up just
    // like the fresh one.
    options->setOptionFlags(QzItemOptionFlags::RecompressExisting |
                            QzItemOptionFlags::ReencryptExisting);
    carried->setOptions(options.get());
    EXPECT_EQ(carried->getStoredMethod(), 8u);
    EXPECT_EQ(carried->getGeneralFlags(), 0x0043);

    QzPtr<ZipArchiveItem> folder = ZipArchiveItem::create();
    // A folder has no data, so the options leave it stored and unencrypted and also clear the
    // flags and the text bit set here beforehand, even with both flags still on.
    folder->setFlags(QzItemFlag::Folder, QzItemFlag::File);
    folder->setGeneralFlags(0x41);
    folder->setInternalAttributes(1);
    folder->setOptions(options.get());
    EXPECT_EQ(folder->getStoredMethod(), 0u);
    EXPECT_EQ(folder->getGeneralFlags(), 0);
    EXPECT_EQ(folder->getInternalAttributes(), 0);

    EXPECT_EQ(codeOf([&] { fresh->setOptions(nullptr); }), QzErr::InvalidArgument);
}

TEST(ZipItemMethodsTest, AesFieldBuilderRefusesWhatItCannotExpress) {
    // Exactly the size of the AES data without its 4 bytes of id and size.
    unsigned char out[7];
    // One byte too few for the data.
    EXPECT_EQ(
        codeOf([&] { qzSetExtraFieldDataAE(out, 6, Qz_ENCRYPT_AE1, 128, Qz_COMPRESS_DEFLATE); }),
        QzErr::InvalidArgument);
    // Size and key length would do here; it is the method that is not one of the AES kinds.
    EXPECT_EQ(codeOf([&] {
                  qzSetExtraFieldDataAE(out, 7, Qz_ENCRYPT_TRADITIONAL, 128, Qz_COMPRESS_DEFLATE);
              }),
              QzErr::InvalidArgument);
    // AES here has strengths for 128, 192 and 256 bits only.
    EXPECT_EQ(
        codeOf([&] { qzSetExtraFieldDataAE(out, 7, Qz_ENCRYPT_AE1, 64, Qz_COMPRESS_DEFLATE); }),
        QzErr::InvalidArgument);
    // 192 bits become strength 2 and LZMA becomes method 14, stored as 14, 0.
    qzSetExtraFieldDataAE(out, 7, Qz_ENCRYPT_AE2, 192, Qz_COMPRESS_LZMA);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{2, 0, 'A', 'E', 2, 14, 0}));
}

}  // namespace

// The command-line option store: its own ids, set-marks, lists, warning sets,
// and the ids it hands to its common option store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionObjects.h"
#include "tests/options/OptionTestSupport.h"

namespace {

using optiontest::wide;

// Each test gets a new session and store, so no option or set-mark carries over. The helpers
// return value and status together. In the statuses, 0x10 goes with a default value, 0x1 with a
// set-mark and 0x1000 with a refused request; 0 means none of these.
class CLIStore : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        store = qzCreateCLIOptionData(session.get());
    }
    // The preset 0xDEAD makes it visible when a call leaves the output untouched, which a preset
    // of 0 could hide behind a genuine value.
    std::pair<uint32_t, unsigned int> get(unsigned int id) {
        uint32_t value = 0xDEAD;
        unsigned int status = store->getInt32(id, &value);
        return {value, status};
    }
    // Works like get(): if the store failed to write the pointer, the word "untouched" would turn
    // up in the comparison.
    std::pair<std::wstring, unsigned int> text(unsigned int id) {
        wchar_t const* t = L"untouched";
        unsigned int status = store->getString(id, &t);
        return {wide(t), status};
    }
    // Declared before the store so that it is destroyed after it, as the store was created from
    // this session.
    QzSessionPtr session;
    QzPtr<CLIOptionData> store;
};

TEST_F(CLIStore, AFreshStoreHasItsDefaultsAndIsClean) {
    // The built-ins the common store added on its reset count as a change.
    EXPECT_TRUE(store->getCommon()->isModified());
    // Has to be cleared first, because isDirty() also reports changes in the common store. Without
    // this line the next check would fail on a new store.
    store->getCommon()->setModified(false);
    EXPECT_FALSE(store->isDirty());
    // This option is on and carries the set-mark from the start, hence 0x11, while the options
    // after it have only their default, 0x10.
    EXPECT_EQ(get(68), std::make_pair(1u, 0x11u));
    EXPECT_EQ(get(69), std::make_pair(0u, 0x10u));
    EXPECT_EQ(get(78), std::make_pair(0xFFFDu, 0x10u));
    EXPECT_EQ(get(79), std::make_pair(11u, 0x10u));
    EXPECT_EQ(get(108), std::make_pair(3000u, 0x10u));
    EXPECT_EQ(text(116), std::make_pair(std::wstring(), 0u));  // no built-in community
    // Compare with 116 above: both texts are empty, but here the empty text is the default and
    // gives 0x10, whereas an option without any default gives 0.
    EXPECT_EQ(text(111), std::make_pair(std::wstring(), 0x10u));
    EXPECT_EQ(text(129), std::make_pair(std::wstring(), 0u));
    EXPECT_EQ(store->getChar(0), L'@');
    EXPECT_EQ(store->getChar(1), L'-');
    // An index without a character gives a zero character instead of an error.
    EXPECT_EQ(store->getChar(2), L'\0');
    // Ids of the common store pass through.
    EXPECT_EQ(get(17), std::make_pair(3u, 0x10u));
    EXPECT_EQ(get(2), std::make_pair(1u, 0x11u));
    // This id is refused for reading and writing alike. The null output does no harm, and the
    // refused write leaves the store unchanged, as the last check shows.
    EXPECT_EQ(store->getInt32(QzOd::AttachCompressDomains, nullptr), 0x1000u);
    EXPECT_EQ(store->setInt32(QzOd::AttachCompressDomains, 1), 0x1000u);
    EXPECT_FALSE(store->isDirty());
}

TEST_F(CLIStore, OwnValuesAreStoredUnchangedAndMarkTheStoreDirty) {
    EXPECT_EQ(store->setInt32(QzOd::Priority, 20), 0u);
    // The status comes from comparing values: 20 is the default priority, so 0x10 appears although
    // the value was set explicitly, and no set-mark is added.
    EXPECT_EQ(get(82), std::make_pair(20u, 0x10u));
    EXPECT_TRUE(store->isDirty());
    // There is no range check; all 32 bits come back as given, and the status is 0 because the
    // value is not the default.
    store->setInt32(QzOd::Priority, 0xFFFFFFFF);
    EXPECT_EQ(get(82), std::make_pair(0xFFFFFFFFu, 0u));
    // An on/off option: 7 reads back as 1, and setting it leaves the set-mark as well.
    store->setInt32(QzOd::NoFix, 7);
    EXPECT_EQ(get(71), std::make_pair(1u, 0x1u));
    store->setInt32(QzOd::Locale, 0);
    EXPECT_EQ(get(68), std::make_pair(0u, 0u));
    // Status 0x10 puts the default back, here the value 1 together with its set-mark, exactly as
    // in a new store.
    store->setStatus(QzOd::Locale, 0x10, 0);
    EXPECT_EQ(get(68), std::make_pair(1u, 0x11u));
    store->setInt32(QzOd::AvScan, 1);
    // The option is kept as a bit among the virus scan flags, not as a number of its own.
    EXPECT_EQ(store->virusScan.flags, 0x2u);

    // Both stores must be cleared, otherwise the check after the next write would pass without
    // that write having done anything.
    store->setDirty(false);
    store->getCommon()->setModified(false);
    EXPECT_EQ(store->setInt32(QzOd::AddMode, 5), 0u);  // the common store's
    EXPECT_TRUE(store->isDirty());
    uint64_t v = 0;
    // A value set with 32 bits can be read with 64, and this too is passed on to the common store.
    EXPECT_EQ(store->getInt64(QzOd::AddMode, &v), 0u);
    EXPECT_EQ(v, 5u);
}

TEST_F(CLIStore, LogFilesSwitchTheirTarget) {
    store->setString(QzOd::LogFile, L"/var/log/run.log");
    // Naming a log file also turns on bit 0x8 in the log target, option 109; a null name turns it
    // off again. Callers need not set the target separately.
    EXPECT_EQ(get(109).first & 0x8, 0x8u);
    EXPECT_EQ(text(111), std::make_pair(std::wstring(L"/var/log/run.log"), 0x1u));
    store->setString(QzOd::LogFile, nullptr);
    EXPECT_EQ(get(109).first & 0x8, 0u);
    store->setString(QzOd::ErrorLogFile, L"e.log");
    // The whole value is compared here, so bits beside 0x8 count as well.
    EXPECT_EQ(get(110).first, 0xAu);
    store->setString(QzOd::SnmpCommunity, nullptr);
    EXPECT_EQ(text(116).second, 0u);
    store->setStatus(QzOd::SnmpCommunity, 0x10, 0);
    EXPECT_EQ(text(116), std::make_pair(std::wstring(), 0u));  // no built-in community
    store->setString(QzOd::FtpPassword, L"pw");
    // For a text option, going back to the default also empties the stored text, so the password
    // does not stay behind.
    store->setStatus(QzOd::FtpPassword, 0x10, 0);
    EXPECT_TRUE(store->ftp.password.isEmpty());
    EXPECT_EQ(store->setString(QzOd::GroupFile, L"groups"), 0u);  // the common store's
    EXPECT_EQ(wide(store->getCommon()->groupFile), L"groups");
}

TEST_F(CLIStore, SetMarksOfEncodingHeaderAndVirusScan) {
    // The first mask adds bits and the second removes them. Marking leaves the value 11 alone;
    // setting 3 marks it and drops the default bit; 0x10 restores 11 and takes the mark away.
    store->setStatus(QzOd::EncodeType, 0x1, 0);
    EXPECT_EQ(get(79), std::make_pair(11u, 0x11u));
    store->setInt32(QzOd::EncodeType, 3);
    EXPECT_EQ(get(79), std::make_pair(3u, 0x1u));
    store->setStatus(QzOd::EncodeType, 0x10, 0);
    EXPECT_EQ(get(79), std::make_pair(11u, 0x10u));
    store->setStatus(QzOd::EncodeType, 0x1, 0);
    // Both stores are cleared here so that the dirty state found below can only come from removing
    // the mark.
    store->setDirty(false);
    store->getCommon()->setModified(false);
    store->setStatus(QzOd::EncodeType, 0, 1);
    EXPECT_EQ(get(79), std::make_pair(11u, 0x10u));
    EXPECT_TRUE(store->isDirty());

    store->setString(QzOd::HeaderText, L"comment");
    // Unlike the encoding, setting this text leaves no mark; that takes a separate setStatus call,
    // which keeps the text.
    EXPECT_EQ(text(80).second, 0u);
    store->setStatus(QzOd::HeaderText, 0x1, 0);
    EXPECT_EQ(text(80), std::make_pair(std::wstring(L"comment"), 0x1u));

    store->setString(QzOd::AvProgram, L"/usr/bin/scan");
    store->setStatus(QzOd::AvProgram, 0x1, 0);
    EXPECT_EQ(text(130).second, 0x1u);
    // A null text removes both the program and its mark and brings back the default status.
    store->setString(QzOd::AvProgram, nullptr);
    EXPECT_EQ(text(130), std::make_pair(std::wstring(), 0x10u));
}

TEST_F(CLIStore, StringLists) {
    unsigned int n = 9;
    EXPECT_EQ(store->getStringCount(QzOd::SponsorAdd, &n), 0u);
    EXPECT_EQ(n, 0u);
    store->addStringItem(QzOd::SponsorAdd, L"first");
    // This list holds one entry: the second call replaces the first, so the count is 1 and index 0
    // gives "second".
    store->addStringItem(QzOd::SponsorAdd, L"second");
    EXPECT_EQ(store->getStringCount(QzOd::SponsorAdd, &n), 0u);
    EXPECT_EQ(n, 1u);
    wchar_t const* t = nullptr;
    EXPECT_EQ(store->getStringItem(QzOd::SponsorAdd, 0, &t), 0u);
    EXPECT_EQ(wide(t), L"second");
    // An index past the end is refused and the output set to null, so the pointer from the earlier
    // call does not linger.
    EXPECT_EQ(store->getStringItem(QzOd::SponsorAdd, 1, &t), 0x1000u);
    EXPECT_EQ(t, nullptr);

    store->addStringItem(QzOd::SponsorExtract, L"Sponsor");
    // Here entries that differ only in case are the same. The duplicate is not added, yet the call
    // reports success.
    EXPECT_EQ(store->addStringItem(QzOd::SponsorExtract, L"sponsor"), 0u);
    store->getStringCount(QzOd::SponsorExtract, &n);
    EXPECT_EQ(n, 1u);
    // Recipients are compared with case: "Alice" and "alice" are two entries, and only the exact
    // repeat is dropped.
    store->addStringItem(QzOd::Recipients, L"Alice");
    store->addStringItem(QzOd::Recipients, L"alice");
    store->addStringItem(QzOd::Recipients, L"Alice");
    store->getStringCount(QzOd::Recipients, &n);
    EXPECT_EQ(n, 2u);
    // Removal respects case too. Finding nothing to remove still counts as success, so only the
    // count tells the difference.
    EXPECT_EQ(store->removeStringItem(QzOd::Recipients, L"ALICE"), 0u);
    store->getStringCount(QzOd::Recipients, &n);
    EXPECT_EQ(n, 2u);
    // The later entry moves up, so "alice" is now at index 0; a caller that removes while
    // iterating must allow for that.
    store->removeStringItem(QzOd::Recipients, L"Alice");
    store->getStringItem(QzOd::Recipients, 0, &t);
    EXPECT_EQ(wide(t), L"alice");
    store->addStringItem(QzOd::MailTo, L"to@example.test");
    EXPECT_EQ(store->mail.to.size(), 1u);
    store->setStatus(QzOd::MailTo, 0x10, 0);
    EXPECT_TRUE(store->mail.to.empty());
    EXPECT_EQ(store->clearStringList(83), 0u);
    store->getStringCount(QzOd::Recipients, &n);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(store->addStringItem(QzOd::Sort, L"x"), 0x1000u);
    // The id is a list here, so the refusal is due to the null text alone.
    EXPECT_EQ(store->addStringItem(QzOd::Recipients, nullptr), 0x1000u);
    EXPECT_EQ(store->getStringCount(QzOd::Sort, &n), 0x1000u);
    EXPECT_EQ(store->clearStringList(84), 0x1000u);
}

TEST_F(CLIStore, WarningSets) {
    store->setWarning(0, 43, true);
    // The text changes the set instead of replacing it: a number adds, a minus removes and spaces
    // are skipped. From {43} this gives 8 in, 43 out and 60 in, so "8,60" and a count of 2.
    store->setWarningText(0, L"8,-43, 60");
    QzString out;
    EXPECT_EQ(store->getWarningText(0, out), 2u);
    EXPECT_EQ(wide(out), L"8,60");
    EXPECT_TRUE(store->getWarning(0, 60));
    EXPECT_FALSE(store->getWarning(0, 43));
    EXPECT_FALSE(store->getWarning(1, 8));
    // A number that is too high is ignored without an error, while 127 is accepted further down.
    store->setWarning(0, 130, true);
    EXPECT_FALSE(store->getWarning(0, 130));
    // The number that does not fit is skipped and reading goes on after the comma, so 127 joins
    // the 8 and 60 already there and the count becomes 3.
    store->setWarningText(0, L"99999999999999999999,127");
    EXPECT_EQ(store->getWarningText(0, out), 3u);
    EXPECT_EQ(wide(out), L"8,60,127");
    // There are two sets, 0 and 1. A wrong set number throws, unlike a wrong warning number.
    EXPECT_THROW(store->getWarning(2, 1), QzException);
    EXPECT_THROW(store->setWarningText(2, L"1"), QzException);
    store->reset();
    EXPECT_EQ(store->getWarningText(0, out), 0u);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(CLIStore, OptionsOfOneOperation) {
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    store->setInt32(QzOd::FileWipe, 1);
    store->setString(QzOd::Temp, L"/");
    store->setInt32(QzOd::Stream, 1);
    // Central directory encryption with a strong cipher goes to interface 53.
    store->setInt32(QzOd::CDEncrypt, 1);
    store->setInt32(QzOd::CryptAlg, 0x660E);
    store->setInt32(QzOd::KeyLength, 128);
    store->setStatus(QzOd::CryptAlg, 0x1, 0);
    // The type must be spelled out because nullptr gives nothing to deduce it from. Passing no
    // object is allowed, even before one has been set.
    setOptionObject<QzBuffer>(*store, QzOd::Passphrase, nullptr);
    QzBuffer pass;
    // Exactly eight octets without a terminating zero; the buffer carries its own length.
    std::memcpy(pass.allocate(8, false), "passw0rd", 8);
    setOptionObject(*store, QzOd::Passphrase, &pass);
    store->initOptions(archive.get(), item.get(), QzInitOptions::Create);
    EXPECT_EQ(archive->getFileWipe(), static_cast<Qz_FILE_WIPE>(1));
    EXPECT_EQ(std::wstring(archive->getTempPath()), L"/");
    // The stream option arrives as bit 0x200 of the item flags. The second initOptions call below
    // must clear it again, not merely leave it unset.
    EXPECT_EQ(item->getOptionFlags() & 0x200, 0x200u);
    // The pointer belongs to the archive options and is used again after the second initOptions
    // call, so it shows that the same object is updated.
    auto* cd = static_cast<QzArchiveOptionsCD*>(archive->getInterface(QzIid::ArchiveOptionsCD));
    ASSERT_NE(cd, nullptr);
    unsigned int bits = 0;
    EXPECT_EQ(cd->getEncryptMethod(&bits, nullptr), static_cast<Qz_ENCRYPT_METHOD>(0x660E));
    EXPECT_EQ(bits, 128u);
    EXPECT_EQ(cd->getCompressMethodID(nullptr, nullptr), static_cast<Qz_COMPRESS_METHOD>(8));
    // A passphrase method leaves the central directory unencrypted.
    store->setInt32(QzOd::CryptAlg, 3);
    store->setInt32(QzOd::Stream, 0);
    store->initOptions(archive.get(), item.get(), QzInitOptions::Create);
    EXPECT_EQ(cd->getEncryptMethod(nullptr, nullptr), static_cast<Qz_ENCRYPT_METHOD>(0));
    EXPECT_EQ(item->getOptionFlags() & 0x200, 0u);
}

TEST_F(CLIStore, InterfacesAndForwarding) {
    EXPECT_EQ(store->getInterface(2025), store->getInterface(2027));
    EXPECT_EQ(store->getInterface(2025), store->getInterface(2024));
    EXPECT_EQ(store->getInterface(2107), static_cast<void*>(store.get()));
    // The cast to the base class comes before the one to void*, because a base part may lie at
    // another address than the whole object. A direct cast could compare the wrong address.
    EXPECT_EQ(store->getInterface(2028),
              static_cast<void*>(static_cast<QzOptionStringList*>(store.get())));
    EXPECT_EQ(store->getInterface(2029), nullptr);  // no policy applied
    EXPECT_NE(store->getInterface(2013), nullptr);  // the certificate configuration
    EXPECT_TRUE(store->findFilter(L"{1504-standard}", 2));
    EXPECT_TRUE(store->getDefaultCompressProfile());
    // A store cannot exist without a session; the factory throws instead of returning null.
    EXPECT_THROW(qzCreateCLIOptionData(nullptr), QzException);
}

}  // namespace

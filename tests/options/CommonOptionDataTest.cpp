// The common option store: ids to fields with their defaults and statuses,
// set-marks, the two lists with their built-ins, and the FIPS rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/options/ItemFilter.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"
#include "options/store/OptionObjects.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SessionDouble.h"

namespace {

using optiontest::wide;

// Each test gets a new session and two new stores, one for each option type, so no test sees the
// settings of another.
class CommonStore : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        cli = CommonOptionData::create(Qz_OPTION_CLI, session.get(), nullptr);
        gui = CommonOptionData::create(Qz_OPTION_GUI, session.get(), nullptr);
    }
    // Returns value and status together so one comparison covers both. The value starts at 0xDEAD,
    // which shows up when a getter writes nothing. In the status, 0x10 says the setting has its
    // default, 0x1 says it is on or marked as set, and 0x1000 says the id is refused for this
    // call.
    static std::pair<uint32_t, unsigned int> get(CommonOptionData& store, unsigned int id) {
        uint32_t value = 0xDEAD;
        unsigned int status = store.getInt32(id, &value);
        return {value, status};
    }
    // Declared before the stores, so it is destroyed after them; both stores are created from this
    // session.
    QzSessionPtr session;
    QzPtr<CommonOptionData> cli;
    QzPtr<CommonOptionData> gui;
};

// One row of the table test. "stored" differs from "set" where the store limits or normalises the
// value, and freshStatus is expected both before the set and after the default is put back.
struct Int32Case {
    unsigned int id;
    uint32_t set;
    uint32_t stored;
    unsigned int status;  // after the set
    unsigned int freshStatus;
};

class CommonStoreInt32 : public CommonStore, public testing::WithParamInterface<Int32Case> {};

TEST_P(CommonStoreInt32, SetsStoresAndReportsItsStatus) {
    Int32Case const& c = GetParam();
    EXPECT_EQ(get(*cli, c.id).second, c.freshStatus) << c.id;
    // Cleared here so that the mark checked below must come from this set. It is expected even
    // when nothing really changes: PassphraseMinimum set to 0 is stored as its default 8 and still
    // marks the store as modified.
    cli->setModified(false);
    EXPECT_EQ(cli->setInt32(c.id, c.set), 0u) << c.id;
    EXPECT_TRUE(cli->isModified()) << c.id;
    auto [value, status] = get(*cli, c.id);
    EXPECT_EQ(value, c.stored) << c.id;
    EXPECT_EQ(status, c.status) << c.id;
    // The default comes back through setStatus.
    EXPECT_EQ(cli->setStatus(c.id, 0x10, 0), 0u);
    EXPECT_EQ(get(*cli, c.id).second, c.freshStatus) << c.id;
}

// The rows pick values that are not stored as given. Compat204 turns 5 into 1. PassphraseMinimum
// raises 0 to 8, while 12 is kept, and PassphraseMaximum lowers 1000 to 260. OpenWrite keeps 7 as
// 3 and AltStreamExtract keeps 6 as 2. CryptOptionsPGP reduces 0x4102 to 0x02. A switch that is on
// by default reads 0x11 when fresh, both bits together, and 0 once it is turned off.
INSTANTIATE_TEST_SUITE_P(
    Table, CommonStoreInt32,
    testing::Values(
        Int32Case{.id = QzOd::Compat204, .set = 5, .stored = 1, .status = 0x1, .freshStatus = 0x10},
        Int32Case{.id = QzOd::Recurse, .set = 1, .stored = 1, .status = 0x1, .freshStatus = 0x10},
        Int32Case{.id = QzOd::Recurse2, .set = 0, .stored = 0, .status = 0, .freshStatus = 0x11},
        Int32Case{.id = QzOd::NoExtended, .set = 0, .stored = 0, .status = 0, .freshStatus = 0x11},
        Int32Case{.id = QzOd::GeneralFlags,
                  .set = 0xC00,
                  .stored = 0xC00,
                  .status = 0,
                  .freshStatus = 0x10},
        Int32Case{
            .id = QzOd::CreateOverwrite, .set = 1, .stored = 1, .status = 0, .freshStatus = 0x10},
        Int32Case{.id = QzOd::OpenWrite, .set = 7, .stored = 3, .status = 0, .freshStatus = 0x10},
        Int32Case{
            .id = QzOd::AltStreamAdd, .set = 1, .stored = 1, .status = 0, .freshStatus = 0x10},
        Int32Case{.id = QzOd::PassphraseMinimum,
                  .set = 0,
                  .stored = 8,
                  .status = 0x10,
                  .freshStatus = 0x10},
        Int32Case{.id = QzOd::PassphraseMinimum,
                  .set = 12,
                  .stored = 12,
                  .status = 0,
                  .freshStatus = 0x10},
        Int32Case{.id = QzOd::PassphraseMaximum,
                  .set = 1000,
                  .stored = 260,
                  .status = 0,
                  .freshStatus = 0x10},
        Int32Case{.id = QzOd::SmartCard, .set = 0, .stored = 0, .status = 0, .freshStatus = 0x11},
        Int32Case{.id = QzOd::CertSwitch, .set = 1, .stored = 1, .status = 0x1, .freshStatus = 0},
        Int32Case{.id = QzOd::StrictFlagsEncrypt,
                  .set = 3,
                  .stored = 3,
                  .status = 0,
                  .freshStatus = 0x10},
        Int32Case{.id = QzOd::StoreIds, .set = 3, .stored = 3, .status = 0, .freshStatus = 0x10},
        Int32Case{.id = QzOd::ExtractMask, .set = 0, .stored = 0, .status = 0, .freshStatus = 0x10},
        Int32Case{.id = QzOd::Dates, .set = 3, .stored = 3, .status = 0, .freshStatus = 0x10},
        Int32Case{
            .id = QzOd::AltStreamExtract, .set = 6, .stored = 2, .status = 0, .freshStatus = 0x10},
        Int32Case{
            .id = QzOd::NoExtendedPGP, .set = 0, .stored = 0, .status = 0, .freshStatus = 0x11},
        Int32Case{.id = QzOd::CryptOptionsPGP,
                  .set = 0x4102,
                  .stored = 0x02,
                  .status = 0x1,
                  .freshStatus = 0x1},
        Int32Case{
            .id = QzOd::SignMethods, .set = 2, .stored = 2, .status = 0, .freshStatus = 0x10}));

// The ids are written as bare numbers, so the test also notices a renumbering: 1 is the id that
// the code below sets as Recurse. Its default is 0 for the command line and 1 for the windowed
// type, and 17 differs as well, 3 against 4.
TEST_F(CommonStore, DefaultsDependOnTheOptionType) {
    EXPECT_EQ(get(*cli, 1), std::make_pair(0u, 0x10u));
    EXPECT_EQ(get(*cli, 17), std::make_pair(3u, 0x10u));
    EXPECT_EQ(get(*cli, 2), std::make_pair(1u, 0x11u));
    // Turned off first, so that the 1 read afterwards can only come from the reset and not from
    // the initial state.
    gui->setInt32(QzOd::Recurse, 0);
    gui->setStatus(QzOd::Recurse, 0x10, 0);
    EXPECT_EQ(get(*gui, 1), std::make_pair(1u, 0x11u));
    EXPECT_EQ(get(*gui, 17), std::make_pair(4u, 0x10u));
    EXPECT_EQ(get(*gui, 18), std::make_pair(1u, 0x10u));
}

TEST_F(CommonStore, UnknownAndReadOnlyIdsChangeNothing) {
    // Ids of other value types belong here too: SplitSize can be read, but only through getInt64.
    // A refused read must leave the caller's variable alone, hence the 77.
    for (unsigned int id : {QzOd::SplitSize, QzOd::AddFileFilter, QzOd::Recipient, QzOd::Locale,
                            QzOd::Timeout, QzOd::AttachSkipPattern, QzOd::WindowBit24,
                            QzOd::EntryList, QzOd::AttachCompressDomains, 100000u}) {
        uint32_t value = 77;
        EXPECT_EQ(cli->getInt32(id, &value), 0x1000u) << id;
        EXPECT_EQ(value, 77u) << id;
    }
    cli->setModified(false);
    for (unsigned int id : {QzOd::AddFlags, QzOd::ExtractFlags, QzOd::FipsEncryptOk,
                            QzOd::FipsSignOk, QzOd::ExtractFileFilter, QzOd::AttachCompressDomains})
        EXPECT_EQ(cli->setInt32(id, 1), 0x1000u) << id;
    // UsePGPName can be written with setInt32, as the next test does, but it has no default to go
    // back to, so the reset is refused.
    EXPECT_EQ(cli->setStatus(QzOd::UsePGPName, 0x10, 0), 0x1000u);
    EXPECT_EQ(cli->setStatus(QzOd::AddFileFilter, 0x10, 0), 0x1000u);
    // None of the refused calls above may mark the store as modified, otherwise unchanged settings
    // would look as if they needed saving.
    EXPECT_FALSE(cli->isModified());
    EXPECT_EQ(cli->getInt32(QzOd::Recurse2, nullptr), 0x11u);  // no value pointer: status only
}

TEST_F(CommonStore, FreshEncryptionProfilesAskNoPassphraseUntilSet) {
    // Options start at 0x4100: bit 0x1 clear, which is not its default.
    EXPECT_EQ(get(*cli, 29), std::make_pair(0u, 0u));
    // The default of this switch is on, although a fresh profile has it off. Only the explicit
    // reset brings the 1 with status 0x11; the separate id 182 is not touched by it and stays at
    // 0.
    cli->setStatus(QzOd::PassphraseSwitch, 0x10, 0);
    EXPECT_EQ(get(*cli, 29), std::make_pair(1u, 0x11u));
    EXPECT_EQ(get(*cli, 182), std::make_pair(0u, 0u));
    // The mark-only flags of the extraction profile.
    cli->setInt32(QzOd::UsePGPName, 1);
    EXPECT_EQ(get(*cli, 195), std::make_pair(1u, 0x1u));
    cli->setInt32(QzOd::UsePGPName, 0);
    EXPECT_EQ(get(*cli, 195), std::make_pair(0u, 0u));
}

TEST_F(CommonStore, CentralDirectoryEncryptionForcesAESOnlyOverPassphraseMethods) {
    // The order matters: the method is replaced at the moment CDEncrypt is turned on, so the
    // method must be set first. Method 1 becomes 0x6610.
    cli->setInt32(QzOd::CryptAlg, 1);
    cli->setInt32(QzOd::CDEncrypt, 1);
    EXPECT_EQ(get(*cli, 26).first, 0x6610u);
    // 0x6601 is not one of the methods that get replaced, so turning CDEncrypt on again leaves it
    // as it is.
    cli->setInt32(QzOd::CryptAlg, 0x6601);
    cli->setInt32(QzOd::CDEncrypt, 1);
    EXPECT_EQ(get(*cli, 26).first, 0x6601u);
}

// The two settings are ids 54 and 55. Turning one on puts the other back to its default, 0 with
// status 0x10, and this works in both directions.
TEST_F(CommonStore, LowerAndUpperCaseNamesExcludeEachOther) {
    cli->setInt32(QzOd::LowerCase, 2);
    EXPECT_EQ(get(*cli, 54), std::make_pair(2u, 0x1u));
    EXPECT_EQ(get(*cli, 55), std::make_pair(0u, 0x10u));
    cli->setInt32(QzOd::UpperCase, 1);
    EXPECT_EQ(get(*cli, 55), std::make_pair(1u, 0x1u));
    EXPECT_EQ(get(*cli, 54), std::make_pair(0u, 0x10u));
    // Looks into the profile itself: the bit must really be gone after the switch to upper case,
    // not merely be hidden by the getter.
    EXPECT_EQ(cli->extractProfile.flags & 0x80, 0u);
}

TEST_F(CommonStore, SixtyFourBitValues) {
    uint64_t v = 0;
    EXPECT_EQ(cli->getInt64(QzOd::SplitSize, &v), 0x10u);
    EXPECT_EQ(v, ~0ull);
    // The first value that needs more than 32 bits; a cut to 32 bits anywhere on the way would
    // read back as 0.
    EXPECT_EQ(cli->setInt64(QzOd::SplitSize, 0x100000000ull), 0u);
    EXPECT_EQ(cli->getInt64(QzOd::SplitSize, &v), 0u);
    EXPECT_EQ(v, 0x100000000ull);
    EXPECT_EQ(cli->setInt64(QzOd::CompressProfileInUse, 0x100000000ull), 0x1000u);
    // The 64-bit calls also serve 32-bit settings: AddMode is written here, read back as 5 through
    // both widths, and keeps its normal status. Locale is refused in either width.
    EXPECT_EQ(cli->setInt64(QzOd::AddMode, 5), 0u);
    EXPECT_EQ(get(*cli, 9).first, 5u);
    EXPECT_EQ(cli->getInt64(QzOd::AddMode, &v), 0u);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(cli->getInt64(QzOd::Locale, &v), 0x1000u);
    cli->setStatus(QzOd::SplitSize, 0x10, 0);
    EXPECT_EQ(cli->getInt64(QzOd::SplitSize, &v), 0x10u);
}

// The store's defaults and the profiles' own resets are kept apart; a fresh
// store of either program reads every plain setting as its default, and
// so does each after setStatus puts the default back.
TEST_F(CommonStore, AFreshStoreReadsEveryPlainSettingAsItsDefault) {
    // Not listed: the passphrase switches, which read 0x11 when set and 0
    // when clear whatever the profile reset them to.
    namespace Od = QzOd;
    // A new plain number setting belongs in this list, and a new text setting in the one below.
    // Otherwise a default that differs between store and profile goes unnoticed.
    unsigned int const numbers[] = {
        Od::Compat204,
        Od::Recurse,
        Od::Recurse2,
        Od::Utf8,
        Od::NoExtended,
        Od::CDFirst,
        Od::CDEncrypt,
        Od::SpanForce,
        Od::Move,
        Od::CreateBit9,
        Od::AltStreamAdd,
        Od::GeneralFlags,
        Od::AddMode,
        Od::ArchiveDate,
        Od::AddAttributes,
        Od::AddMask,
        Od::SpanFormat,
        Od::CreateEOL,
        Od::ShortNames,
        Od::CreateOverwrite,
        Od::PathStorage,
        Od::ArchiveOverwrite,
        Od::OpenWrite,
        Od::SmartCard,
        Od::CryptOptionsBit14,
        Od::StrictEncrypt,
        Od::CrlEncrypt,
        Od::StrictFlagsEncrypt,
        Od::CrlFlags,
        Od::PassphraseMinimum,
        Od::PassphraseMaximum,
        Od::MinUpperCase,
        Od::MinLowerCase,
        Od::MinDigits,
        Od::MinSymbols,
        Od::UpperCaseRule,
        Od::LowerCaseRule,
        Od::DigitRule,
        Od::SymbolRule,
        Od::MaxRepeat,
        Od::SignMethods,
        Od::SignHash,
        Od::StrictSign,
        Od::CrlSign,
        Od::StrictFlagsSign,
        Od::SignHashPGP,
        Od::KeepPaths,
        Od::ExtractBit3,
        Od::Crl,
        Od::NoExtendedPGP,
        Od::LowerCase,
        Od::UpperCase,
        Od::StoreIds,
        Od::ExtractMode,
        Od::Permissions,
        Od::ExtractMask,
        Od::ExtractEOL,
        Od::ExtractOverwrite,
        Od::AltStreamExtract,
        Od::Dates,
        Od::Fips,
        Od::Fips140,
    };
    unsigned int const texts[] = {Od::TimestampUrl,         Od::GroupFile,
                                  Od::EncryptIssuerFilter,  Od::SignIssuerFilter,
                                  Od::EncryptSubjectFilter, Od::SignSubjectFilter};
    // Both types are needed because some defaults differ between them; "which" only names the
    // store in the failure text.
    for (CommonOptionData* store : {cli.get(), gui.get()}) {
        char const* const which = store == cli.get() ? "command line" : "windowed";
        // The fresh pass must come first. The reset of the second pass writes the store's own
        // default and would hide a profile that started with another value.
        for (bool again : {false, true}) {
            for (unsigned int id : numbers) {
                if (again) store->setStatus(id, 0x10, 0);
                // A null value pointer asks for the status alone. Only bit 0x10 is tested, since
                // switches that are on by default report 0x11.
                EXPECT_TRUE(store->getInt32(id, nullptr) & 0x10) << which << " id " << id;
            }
            for (unsigned int id : texts) {
                if (again) store->setStatus(id, 0x10, 0);
                EXPECT_TRUE(store->getString(id, nullptr) & 0x10) << which << " id " << id;
            }
            // Handled on its own because SplitSize is served only by the 64-bit getter.
            if (again) store->setStatus(Od::SplitSize, 0x10, 0);
            EXPECT_TRUE(store->getInt64(Od::SplitSize, nullptr) & 0x10) << which;
        }
    }
}

TEST_F(CommonStore, SetMarksAreSetAndClearedThroughSetStatus) {
    // The word points into the live profile of cli, so the loop can compare the stored bit with
    // the reported status. Some ids share a bit: CryptAlg and CryptAlgPGP both use 0x1000,
    // SignMethods and KeepSigning both use 0x2000. Each round therefore sets and then clears its
    // mark, so that the next one starts from a clear bit.
    struct Mark {
        unsigned int id;
        uint32_t* word;
        uint32_t bit;
    } const marks[] = {
        {.id = QzOd::CryptAlg, .word = &cli->createProfile.flags, .bit = 0x1000},
        {.id = QzOd::CryptAlgPGP, .word = &cli->createProfile.flags, .bit = 0x1000},
        {.id = QzOd::SignMethods, .word = &cli->createProfile.flags, .bit = 0x2000},
        {.id = QzOd::KeepSigning, .word = &cli->createProfile.flags, .bit = 0x2000},
        {.id = QzOd::CreateBit16, .word = &cli->createProfile.flags, .bit = 0x10000},
        {.id = QzOd::Armour, .word = &cli->createProfile.flags, .bit = 0x20000},
        {.id = QzOd::Authenticate, .word = &cli->extractProfile.flags, .bit = 0x200},
    };
    for (Mark const& m : marks) {
        // The second argument of setStatus names the bits to set and the third the bits to clear.
        // Here 0x1 sets the mark; the call further down clears it again.
        cli->setStatus(m.id, 0x1, 0);
        EXPECT_TRUE(*m.word & m.bit) << m.id;
        EXPECT_TRUE(get(*cli, m.id).second & 0x1) << m.id;
        cli->setModified(false);
        cli->setStatus(m.id, 0, 1);
        EXPECT_FALSE(*m.word & m.bit) << m.id;
        EXPECT_FALSE(get(*cli, m.id).second & 0x1) << m.id;
        EXPECT_TRUE(cli->isModified()) << m.id;
    }
    // Clear, reset, set, in that order: the mark ends set with the default.
    cli->setInt32(QzOd::SignMethods, 2);
    // Id 48 is this setting. The reset turns the 2 back into 6, and since the mark is set last the
    // status is 0x11; were the clearing done last, it would be 0x10.
    cli->setStatus(QzOd::SignMethods, 0x11, 1);
    EXPECT_EQ(get(*cli, 48), std::make_pair(6u, 0x11u));
    // 161 reads the encryption mark; its value goes to both profiles' options.
    cli->setStatus(QzOd::KeepEncryption, 0, 1);
    cli->setInt32(QzOd::KeepEncryption, 1);
    EXPECT_EQ(get(*cli, 161).second, 0u);
    EXPECT_TRUE(cli->encryptProfile.options & 0x1000);
    EXPECT_TRUE(cli->encryptProfilePGP.options & 0x1000);
}

TEST_F(CommonStore, TextsAndObjects) {
    // Starts as a non-null pointer, so the test sees that an unset text is delivered as null and
    // not just left unwritten.
    wchar_t const* text = L"x";
    EXPECT_EQ(cli->getString(QzOd::GroupFile, &text), 0x10u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cli->setString(QzOd::GroupFile, L"groups.txt"), 0u);
    EXPECT_EQ(cli->getString(QzOd::GroupFile, &text), 0u);
    EXPECT_EQ(wide(text), L"groups.txt");
    // The filter text is checked in the signing profile, where it is stored; the reset below must
    // empty that same field.
    EXPECT_EQ(cli->setString(QzOd::SignSubjectFilter, L"OU=Ops"), 0u);
    EXPECT_EQ(wide(cli->signProfile.personalFilterSubject), L"OU=Ops");
    cli->setStatus(QzOd::SignSubjectFilter, 0x10, 0);
    EXPECT_TRUE(cli->signProfile.personalFilterSubject.isEmpty());
    EXPECT_EQ(cli->setString(QzOd::WindowBit24, L"x"), 0x1000u);

    unsigned int status = 0;
    // For objects the status is delivered through the last argument, because the return value is
    // the object pointer. An unset passphrase gives null with 0x10.
    EXPECT_EQ(optionObject<QzBuffer>(*cli, QzOd::Passphrase, &status), nullptr);
    EXPECT_EQ(status, 0x10u);
    QzBuffer given;
    // Copies 6 bytes without a closing NUL, so the size of the buffer is the only end mark, and
    // the comparison below uses it.
    std::memcpy(given.allocate(6, false), "s3cret", 6);
    EXPECT_EQ(setOptionObject(*cli, QzOd::Passphrase, &given), 0u);
    QzBuffer* out = optionObject<QzBuffer>(*cli, QzOd::Passphrase, &status);
    EXPECT_EQ(status, 0x1u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(out->getData()), out->getSize()), "s3cret");
    // Setting null is how a passphrase is removed: the status goes back to 0x10, as in a fresh
    // store.
    setOptionObject<QzBuffer>(*cli, QzOd::Passphrase, nullptr);
    optionObject<QzBuffer>(*cli, QzOd::Passphrase, &status);
    EXPECT_EQ(status, 0x10u);

    // The built-in filters are the profiles' after a reset.
    auto filter = [&](CommonOptionData& store, unsigned int id) {
        // The object is fetched in a statement of its own because the call also writes status.
        // Inside one argument list the old status could be read first, as C++ leaves that order
        // open.
        QzItemFilter* found = optionObject<QzItemFilter>(store, id, &status);
        return std::make_pair(found, status);
    };
    EXPECT_EQ(filter(*cli, QzOd::CreateFilter),
              std::make_pair(cli->findFilter(L"{1504-standard}", QzFilterKind::Add).get(), 0x1u));
    EXPECT_EQ(filter(*cli, QzOd::ExtractFilter).second, 0x1u);
    // Null is a valid choice here and means no filter. Status 0 then says that no object is there,
    // while the built-in filter reads 0x1 both at the start and after the reset.
    EXPECT_EQ(setOptionObject<QzItemFilter>(*cli, QzOd::CreateFilter, nullptr), 0u);
    EXPECT_EQ(filter(*cli, QzOd::CreateFilter), std::make_pair<QzItemFilter*>(nullptr, 0u));
    cli->setStatus(QzOd::CreateFilter, 0x10, 0);
    EXPECT_EQ(filter(*cli, QzOd::CreateFilter).second, 0x1u);
    EXPECT_EQ(filter(*gui, QzOd::ExtractFilter).second,
              0u);  // the windowed program selects nothing
    QzCompressProfile* profile =
        optionObject<QzCompressProfile>(*cli, QzOd::CompressProfileInUse, &status);
    EXPECT_EQ(status, 0x1u);
    EXPECT_EQ(profile, cli->findCompressProfile(L"{1520-normal}").get());
    // Unlike a filter, the compression profile in use cannot be removed: null returns success but
    // changes nothing, so there is a profile afterwards too.
    EXPECT_EQ(setOptionObject<QzCompressProfile>(*cli, QzOd::CompressProfileInUse, nullptr),
              0u);  // ignored
    optionObject<QzCompressProfile>(*cli, QzOd::CompressProfileInUse, &status);
    EXPECT_EQ(status, 0x1u);
    CertConfigData* config = optionObject<CertConfigData>(*cli, QzOd::CertConfig, &status);
    EXPECT_EQ(status, 0x1u);
    // The certificate configuration can be fetched and changed in place but not replaced; even
    // handing back the same object is refused.
    EXPECT_EQ(setOptionObject(*cli, QzOd::CertConfig, config), 0x1000u);
}

// Flattens the filter list into pairs of name and kind, in list order. The kind is needed because
// one name may occur under several kinds, as {1506-advanced} does.
std::vector<std::pair<std::wstring, unsigned int>> listOf(CommonOptionData& store) {
    std::vector<std::pair<std::wstring, unsigned int>> out;
    for (auto const& record : store.filterRecords())
        out.emplace_back(wide(record->getFilter()->getName()), record->kind);
    return out;
}

std::vector<std::wstring> profileNames(CommonOptionData& store) {
    std::vector<std::wstring> out;
    for (unsigned int i = 0; i < store.getCompressProfileCount(); ++i)
        out.push_back(wide(store.getCompressProfile(i)->getName()));
    return out;
}

TEST_F(CommonStore, BuiltInFiltersAndProfilesComeBackInTableOrder) {
    using Entry = std::pair<std::wstring, unsigned int>;
    // The kinds are single bits: 1, 2, 4, 0x10 and 0x20. {1506-advanced} has two entries, one for
    // kind 2 and one for kind 4, so five names give six entries.
    std::vector<Entry> const builtIn = {{L"{1504-standard}", 2},  {L"{1506-advanced}", 2},
                                        {L"{1506-advanced}", 4},  {L"{1508-ascii}", 0x10},
                                        {L"{1510-binary}", 0x20}, {L"{1500-store}", 1}};
    EXPECT_EQ(listOf(*cli), builtIn);
    std::vector<std::wstring> const profiles = {L"{1520-normal}", L"{1522-speed}", L"{1524-fast}",
                                                L"{1526-maximum}", L"{1528-custom}"};
    EXPECT_EQ(profileNames(*cli), profiles);
    EXPECT_EQ(cli->getDefaultCompressProfile().get(),
              cli->findCompressProfile(L"{1520-normal}").get());
    // A value of 0x3F80 covers bits 7 to 13, so the advanced filter includes the one type of the
    // standard filter, 0x80, and six more.
    EXPECT_EQ(cli->findFilter(L"{1506-advanced}", 4)->getIncludeFileTypes(), 0x3F80u);
    EXPECT_EQ(cli->findFilter(L"{1504-standard}", 2)->getIncludeFileTypes(), 0x80u);
    EXPECT_EQ(wide(cli->findFilter(L"{1500-store}", 1)->getIncludePattern()), L"*.bz2");
    // speed and fast store bzip2 files; the others have no filter.
    for (auto const& [name, filters] :
         {std::pair{L"{1522-speed}", 1}, {L"{1520-normal}", 0}, {L"{1524-fast}", 1}}) {
        auto it = cli->findCompressProfile(name)->getFilterIterator();
        // Counting is needed beside the check in the loop: with no filter at all the loop body
        // would never run and nothing would fail.
        int n = 0;
        for (auto f = it->next(); f; f = it->next()) {
            ++n;
            EXPECT_EQ(f->getCompressMethod().getMethodID(), static_cast<Qz_COMPRESS_METHOD>(0));
        }
        EXPECT_EQ(n, filters) << name;
    }
    EXPECT_EQ(cli->findCompressProfile(L"{1526-maximum}")->getCompressMethod().getLevel(), 9u);

    // A full set is left as it is, modified flag and all.
    cli->setModified(false);
    cli->validateFilters();
    cli->validateCompressProfiles();
    EXPECT_FALSE(cli->isModified());
    EXPECT_EQ(listOf(*cli), builtIn);

    // After a clear: a user filter, a near-miss name and a wrong kind stay
    // first; the missing built-ins follow in table order.
    cli->clear();
    // Clearing removes the built-ins as well and does not bring them back; only the validate calls
    // further down do that.
    EXPECT_EQ(cli->getCompressProfileCount(), 0u);
    QzPtr<QzItemFilter> mine = qzCreateItemFilter();
    mine->setName(L"mine");
    cli->addFilter(mine.get(), 2);
    // Names are compared with their case, so this one counts as a user filter and the real
    // {1504-standard} is still missing.
    QzPtr<QzItemFilter> upper = qzCreateItemFilter();
    upper->setName(L"{1504-STANDARD}");
    cli->addFilter(upper.get(), 2);
    // The right name under kind 1 does not stand in for the built-in of kind 2. Both are in the
    // merged list, and this one keeps its own file types, 0x10.
    QzPtr<QzItemFilter> wrongKind = qzCreateItemFilter();
    wrongKind->setName(L"{1504-standard}");
    wrongKind->setIncludeFileTypes(0x10);
    cli->addFilter(wrongKind.get(), 1);
    // This one does match a built-in, in name and kind, so only the kind 2 entry of the same name
    // is added later.
    QzPtr<QzItemFilter> advanced = qzCreateItemFilter();
    advanced->setName(L"{1506-advanced}");
    cli->addFilter(advanced.get(), 4);
    QzPtr<QzCompressProfile> fast = qzCreateCompressProfile();
    fast->setName(L"{1524-fast}");
    // Gives the built-in name a method of its own, so the test can tell a kept profile from one
    // replaced by the built-in.
    fast->setCompressMethod(QzCompressMethod(static_cast<Qz_COMPRESS_METHOD>(12)));
    cli->addCompressProfile(fast.get());
    QzPtr<QzCompressProfile> user = qzCreateCompressProfile();
    // Differs from the built-in name by a capital N only. It is therefore a separate profile, and
    // it can be the default while {1520-normal} is added beside it.
    user->setName(L"{1520-Normal}");
    cli->addCompressProfile(user.get());
    cli->setDefaultCompressProfile(user.get());
    cli->validateFilters();
    cli->validateCompressProfiles();
    EXPECT_TRUE(cli->isModified());
    // The four added filters come first in the order they were added, then the five missing
    // built-ins: six in the table, less the advanced one already there. The profiles follow the
    // same rule, two own ones and four of the five built-ins.
    std::vector<Entry> const merged = {{L"mine", 2},
                                       {L"{1504-STANDARD}", 2},
                                       {L"{1504-standard}", 1},
                                       {L"{1506-advanced}", 4},
                                       {L"{1504-standard}", 2},
                                       {L"{1506-advanced}", 2},
                                       {L"{1508-ascii}", 0x10},
                                       {L"{1510-binary}", 0x20},
                                       {L"{1500-store}", 1}};
    EXPECT_EQ(listOf(*cli), merged);
    EXPECT_EQ(cli->findFilter(L"{1504-standard}", 1)->getIncludeFileTypes(), 0x10u);
    std::vector<std::wstring> const mergedProfiles = {L"{1524-fast}",    L"{1520-Normal}",
                                                      L"{1520-normal}",  L"{1522-speed}",
                                                      L"{1526-maximum}", L"{1528-custom}"};
    EXPECT_EQ(profileNames(*cli), mergedProfiles);
    // Loaded settings stay; the chosen default stays.
    EXPECT_EQ(fast->getCompressMethod().getMethodID(), static_cast<Qz_COMPRESS_METHOD>(12));
    EXPECT_EQ(cli->getDefaultCompressProfile().get(), user.get());

    // A reset re-adds nothing that is there but makes "normal" the default.
    cli->reset();
    EXPECT_EQ(listOf(*cli), merged);
    EXPECT_EQ(cli->getDefaultCompressProfile().get(),
              cli->findCompressProfile(L"{1520-normal}").get());
}

TEST_F(CommonStore, ListOperations) {
    QzPtr<QzItemFilter> f = qzCreateItemFilter();
    f->setName(L"twice");
    unsigned int before = cli->getFilterCount(2);
    cli->addFilter(f.get(), 2);
    // The same filter may be in the list twice, unlike a compression profile, whose name must be
    // unique. Each removal takes out one entry.
    cli->addFilter(f.get(), 2);
    EXPECT_EQ(cli->getFilterCount(2), before + 2);
    EXPECT_EQ(cli->getFilterCount(4), 1u);
    // The index counts within the kind, so 0 with kind 4 is the first filter of that kind wherever
    // it stands in the list. Past the end the result is null, whereas getCompressProfile throws
    // for a bad index.
    EXPECT_EQ(cli->getFilter(0, 4).get(), cli->findFilter(L"{1506-advanced}", 4).get());
    EXPECT_FALSE(cli->getFilter(1, 4));
    cli->removeFilter(f.get(), 4);  // wrong kind: nothing
    EXPECT_EQ(cli->getFilterCount(2), before + 2);
    cli->removeFilter(f.get(), 2);
    EXPECT_EQ(cli->getFilterCount(2), before + 1);

    QzPtr<QzCompressProfile> p = qzCreateCompressProfile();
    p->setName(L"{1520-normal}");
    unsigned int profiles = cli->getCompressProfileCount();
    cli->addCompressProfile(p.get());  // the name is there already
    EXPECT_EQ(cli->getCompressProfileCount(), profiles);
    EXPECT_THROW(cli->getCompressProfile(profiles), QzException);
    cli->removeCompressProfile(cli->findCompressProfile(L"{1522-speed}").get());
    EXPECT_EQ(cli->getCompressProfileCount(), profiles - 1);

    // The plus sign turns each lambda into a plain function pointer. Without it the four would
    // have four different types and could not share one list.
    for (auto call : {+[](CommonOptionData& s) { s.addFilter(nullptr, 1); },
                      +[](CommonOptionData& s) { s.removeFilter(nullptr, 1); },
                      +[](CommonOptionData& s) { s.addCompressProfile(nullptr); },
                      +[](CommonOptionData& s) { s.removeCompressProfile(nullptr); }}) {
        try {
            call(*cli);
            // Reached only if the call returns normally. The test uses try and catch instead of
            // EXPECT_THROW because it also checks the code in the exception, 104 for each null
            // argument.
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, 104u);
        }
    }
    EXPECT_THROW(CommonOptionData::create(Qz_OPTION_CLI, nullptr, nullptr), QzException);
}

// A session double that records setFlags and reports FIPS as asked.
class FlagSession final : public testsupport::SessionDouble {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    uint32_t getFlags() const override { return flags; }
    // Clears first and then sets, so a bit named in both ends up set. Unless fipsWorks is true,
    // the FIPS bit is dropped without an error, and a caller learns of it only by reading the
    // flags back.
    void setFlags(unsigned int set, unsigned int clear) override {
        flags = (flags & ~clear) | set;
        if (!fipsWorks) flags &= ~QzSessionFlag::FIPS;
    }
    uint32_t flags = 0;
    bool fipsWorks = false;
};

TEST_F(CommonStore, SessionFlagsCarryTheRevocationSources) {
    QzPtr<FlagSession> flags(new FlagSession);
    // Bit 0x8 stands for an older state of the session. The mask 0x1A used below is this bit
    // together with the 0x12 asked for.
    flags->flags = 0x8;
    auto store = CommonOptionData::create(Qz_OPTION_CLI, flags.get(), nullptr);
    store->setInt32(QzOd::CrlFlags, 0x12);
    store->setSessionFlags();
    // The sources are stored as 0x12 but nothing asks for a check, so all three bits are cleared,
    // the old 0x8 included. Once CrlEncrypt is on, exactly 0x12 is set.
    EXPECT_EQ(flags->flags & 0x1A, 0u);  // no revocation checking asked
    store->setInt32(QzOd::CrlEncrypt, 1);
    store->setSessionFlags();
    EXPECT_EQ(flags->flags & 0x1A, 0x12u);
}

TEST_F(CommonStore, FIPSModeWithoutAProviderIsTheLibrarysOwnRestriction) {
    QzPtr<FlagSession> flags(new FlagSession);
    auto store = CommonOptionData::create(Qz_OPTION_CLI, flags.get(), nullptr);
    // Stored whatever the session can do, with the settings brought into
    // line (option 0 cleared).
    store->setInt32(QzOd::Compat204, 1);
    store->setInt32(QzOd::CryptOptions, 0x4102);
    // Returns success although this session reports no FIPS ability: storing the wish and applying
    // it are separate steps, and the session is only involved in setSessionFlags.
    EXPECT_EQ(store->setInt32(QzOd::Fips, 1), 0u);
    EXPECT_EQ(get(*store, 198).first, 1u);
    EXPECT_EQ(get(*store, 0).first, 0u);

    // A session that can enter it does.
    flags->flags = QzSessionFlag::FIPSCapable;
    flags->fipsWorks = true;
    store->setSessionFlags();
    EXPECT_TRUE(flags->flags & QzSessionFlag::FIPS);

    // One that cannot (Debian ships no provider): the library restricts
    // itself to FIPS-approved algorithms (in a child: it never goes back).
    int status = testsupport::inChild(testsupport::As::ThisUser, [] {
        QzPtr<FlagSession> none(new FlagSession);
        auto s = CommonOptionData::create(Qz_OPTION_CLI, none.get(), nullptr);
        s->setInt32(QzOd::Fips, 1);
        s->setSessionFlags();
        // The result travels as the exit status, 0 for success, because a failed expectation
        // inside the child process would not be counted in the parent.
        return qzIsFIPS() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// Each case gives the input and the expected result. 0x6610 with 256 bits and 0x6603 with 168 pass
// the strict mode unchanged. 0x6610 with 128 bits is raised to 256. Algorithm 1 is replaced by
// 0x6610 with 256 bits, and so is 0x6801 even though fipsOnly is false there.
TEST_F(CommonStore, AlgorithmAdjustment) {
    struct Case {
        unsigned int alg, bits;
        bool fipsOnly, changed;
        unsigned int outAlg, outBits;
    } const cases[] = {
        {.alg = 0x6610,
         .bits = 256,
         .fipsOnly = true,
         .changed = false,
         .outAlg = 0x6610,
         .outBits = 256},
        {.alg = 0x6603,
         .bits = 168,
         .fipsOnly = true,
         .changed = false,
         .outAlg = 0x6603,
         .outBits = 168},
        {.alg = 0x6610,
         .bits = 128,
         .fipsOnly = true,
         .changed = true,
         .outAlg = 0x6610,
         .outBits = 256},
        {.alg = 1, .bits = 0, .fipsOnly = true, .changed = true, .outAlg = 0x6610, .outBits = 256},
        {.alg = 0x6801,
         .bits = 128,
         .fipsOnly = false,
         .changed = true,
         .outAlg = 0x6610,
         .outBits = 256},
    };
    for (Case const& c : cases) {
        // The count starts at 9 and comes out as 4 in all cases, also where the function returns
        // false. The return value therefore speaks for algorithm and length only.
        unsigned int alg = c.alg, bits = c.bits, count = 9;
        EXPECT_EQ(qzAdjustEncryptionAlgorithm(session.get(), alg, bits, count, c.fipsOnly),
                  c.changed)
            << std::hex << c.alg;
        EXPECT_EQ(alg, c.outAlg);
        EXPECT_EQ(bits, c.outBits);
        EXPECT_EQ(count, 4u);
    }
    // The strict flag decides here: 0x8004 is replaced by 0x800C when it is on and kept when it is
    // off.
    unsigned int hash = 0x8004, count = 0;
    EXPECT_TRUE(qzAdjustSigningAlgorithm(session.get(), hash, count, true));
    EXPECT_EQ(hash, 0x800Cu);
    EXPECT_EQ(count, 3u);
    hash = 0x8004;
    EXPECT_FALSE(qzAdjustSigningAlgorithm(session.get(), hash, count, false));
    hash = 0x8003;
    EXPECT_FALSE(qzAdjustSigningAlgorithm(session.get(), hash, count, false));
    // A value the function does not accept falls back to 0x8004, which differs from the 0x800C
    // chosen in strict mode.
    hash = 0x1234;
    EXPECT_TRUE(qzAdjustSigningAlgorithm(session.get(), hash, count, false));
    EXPECT_EQ(hash, 0x8004u);
    unsigned int alg = 7, bits = 7;
    count = 5;
    EXPECT_FALSE(qzAdjustEncryptionAlgorithm(nullptr, alg, bits, count, true));
    // The sum is 7 + 7 + 0: without a session the algorithm and length stay as given and the count
    // is set to 0.
    EXPECT_EQ(alg + bits + count, 14u);

    // With the library switched into FIPS mode (in a child: it never goes
    // back), MD5 is no longer offered.
    int status = testsupport::inChild(testsupport::As::ThisUser, [] {
        QzSessionPtr s = qzCreateSession(nullptr);
        qzSetFIPS();
        unsigned int h = 0x8003, n = 0;
        // The same call with 0x8003 returned false above. Here it must report a change to 0x8004
        // although fipsOnly is still false, because the mode of the library counts as well.
        bool changed = qzAdjustSigningAlgorithm(s.get(), h, n, false);
        return changed && h == 0x8004 && n == 3 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(CommonStore, FIPSVerdictsAndEnabling) {
    // Algorithm 0, no encryption, is approved, and 0x6610 is approved even with its length given
    // as 0. Algorithm 2 and 0x6601 with 56 bits are not.
    struct Case {
        unsigned int alg, bits;
        bool approved;
    } const encryption[] = {{.alg = 0, .bits = 0, .approved = true},
                            {.alg = 2, .bits = 0, .approved = false},
                            {.alg = 0x6603, .bits = 168, .approved = true},
                            {.alg = 0x6610, .bits = 0, .approved = true},
                            {.alg = 0x6601, .bits = 56, .approved = false}};
    for (Case const& c : encryption) {
        // The verdict functions take no arguments and judge what the store holds, so algorithm and
        // length must be set before the call. Id 152 must then give the same verdict as a number.
        cli->setInt32(QzOd::CryptAlg, c.alg);
        cli->setInt32(QzOd::KeyLength, c.bits);
        EXPECT_EQ(cli->verifyEncryptFIPS(), c.approved) << std::hex << c.alg;
        EXPECT_EQ(get(*cli, 152).first, c.approved ? 1u : 0u);
    }
    // Hash 0 counts as approved, like algorithm 0 above, while 0x8004 does not.
    for (auto [hash, approved] : {std::pair{0x800Eu, true}, {0x8004u, false}, {0u, true}}) {
        cli->setInt32(QzOd::SignHash, hash);
        EXPECT_EQ(cli->verifySignatureFIPS(), approved) << std::hex << hash;
    }
    // AE-2 with options 0x4102 becomes AES 256, passphrase only.
    cli->setInt32(QzOd::CryptAlg, 3);
    cli->setInt32(QzOd::CryptOptions, 0x4102);
    cli->setInt32(QzOd::SignHash, 0x8004);
    cli->setInt32(QzOd::Compat204, 1);
    // Repairs the settings instead of refusing them. Algorithm 3 becomes 0x6610 with 256 bits,
    // options 0x4102 become 0x4101 with the upper bits kept, hash 0x8004 becomes 0x800C, and
    // Compat204 is turned off.
    cli->enableFIPS();
    EXPECT_EQ(get(*cli, 26).first, 0x6610u);
    EXPECT_EQ(get(*cli, 27).first, 256u);
    EXPECT_EQ(get(*cli, 28).first, 0x4101u);
    EXPECT_EQ(get(*cli, 49).first, 0x800Cu);
    EXPECT_EQ(get(*cli, 0).first, 0u);
    // Encryption off: its length and options stay.
    cli->setInt32(QzOd::CryptAlg, 0);
    // A length of 40 and options of 2 would not survive with encryption on; algorithm 0 is the
    // reason they are left alone.
    cli->setInt32(QzOd::KeyLength, 40);
    cli->setInt32(QzOd::CryptOptions, 0x2);
    cli->enableFIPS();
    EXPECT_EQ(get(*cli, 27).first, 40u);
    EXPECT_EQ(get(*cli, 28).first, 2u);

    EXPECT_FALSE(cli->isCreateOptionEnabled(3));
    EXPECT_TRUE(cli->isCreateOptionEnabled(2));
    // The call to enableFIPS had cleared Compat204, so it is turned on again here. That alone
    // switches option 2 from enabled to disabled.
    cli->setInt32(QzOd::Compat204, 1);
    EXPECT_FALSE(cli->isCreateOptionEnabled(2));
    EXPECT_FALSE(cli->isCreateOptionEnabled(4));
    EXPECT_FALSE(cli->isCreateOptionEnabled(1));  // no signing certificate
}

}  // namespace

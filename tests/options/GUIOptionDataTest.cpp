// The windowed program's option set: typed access with status and lock
// status, folders, the list-view record, and its document in a file and in
// memory, keeping what it does not own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/gui/GUIOptionData.h"
#include "options/policy/PolicyData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using optiontest::wide;

// Each byte becomes one wide character with no UTF-8 decoding, which is right for ASCII paths
// only. It overloads the wide() taken from optiontest, so path strings and library strings share
// one name.
std::wstring wide(std::string const& path) {
    return std::wstring(path.begin(), path.end());
}

// Each test starts from its own session, a new store and an empty folder. The members are declared
// in the order session, store, folder, so they are destroyed in reverse and the store goes before
// the session it was made from.
class GUIStore : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        store = qzCreateGUIOptionData(session.get());
    }
    // The value starts as 0xDEAD, so a getter that leaves its output alone cannot pass for one
    // that wrote 0. Value and status come back as a pair so that one comparison covers both.
    std::pair<uint32_t, unsigned int> get(unsigned int id) {
        uint32_t value = 0xDEAD;
        unsigned int status = store->getInt32(id, &value);
        return {value, status};
    }
    // The text is copied into a string of its own, so a result stays usable after a later
    // setString or setStatus changes the store. The marker text shows when getString has written
    // nothing.
    std::pair<std::wstring, unsigned int> text(unsigned int id) {
        wchar_t const* t = L"untouched";
        unsigned int status = store->getString(id, &t);
        return {wide(t), status};
    }
    // Reads in binary so the bytes compare exactly. A path that cannot be opened gives an empty
    // string, not an error.
    std::string fileText(std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QzSessionPtr session;
    QzPtr<GUIOptionData> store;
    testsupport::TempFolder dir;
};

// One expected answer of getInt32. The fresh-store test checks it directly; the restore test first
// sets another value and then expects this pair to return.
struct NumberCase {
    unsigned int id;
    uint32_t value;
    unsigned int status;
};

// Status 0x10 goes with a value that is at its default, and 0x01 with a window bit that reads 1,
// so WindowBit0 answers 0x11 and WindowBit9 0x10. AttachFlags answers 0 because the record starts
// with 0xE08DF while the default of the set is 0xE084F; the two differ in the bits 0x90.
TEST_F(GUIStore, AFreshStoreAnswersItsDefaults) {
    NumberCase const cases[] = {
        {.id = QzOd::RecentCount, .value = 10, .status = 0x10},
        {.id = QzOd::WindowBit0, .value = 1, .status = 0x11},
        {.id = QzOd::WindowBit9, .value = 0, .status = 0x10},
        {.id = QzOd::WindowBit2, .value = 1, .status = 0x11},
        {.id = QzOd::OfficeFlags, .value = 235, .status = 0x10},
        {.id = QzOd::AttachFlags, .value = 0xE08DF, .status = 0},
        {.id = QzOd::AttachEncrypt, .value = 1, .status = 0},
        {.id = QzOd::AttachBit0, .value = 1, .status = 0x10},
        {.id = QzOd::AttachBit9, .value = 1, .status = 0x10},
        {.id = QzOd::AvScan, .value = 0, .status = 0x10},
    };
    for (NumberCase const& c : cases) {
        auto [value, status] = get(c.id);
        EXPECT_EQ(value, c.value) << c.id;
        EXPECT_EQ(status, c.status) << c.id;
    }
    // Reading must not mark the store, or a program that only looks at its options would be told
    // to save them.
    EXPECT_FALSE(store->isDirty());
    for (Qz_PATH_TYPE t :
         {Qz_PATH_EXTRACT, Qz_PATH_ADD, Qz_PATH_OPEN, Qz_PATH_SAVE, Qz_PATH_SECURE_SAVE})
        EXPECT_EQ(store->getPathMode(t), 2u);
    // Status 0x1 comes from the office flags and not from the text: the setter test below clears
    // those flags to 0 and the same id then answers 0.
    EXPECT_EQ(text(138),
              std::make_pair(wide(L"*.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv"), 0x1u));
    EXPECT_EQ(text(157).second, 0x10u);
    EXPECT_EQ(get(7000).second, 0x1000u);  // neither this store nor the common one knows it
}

// Checks both what the setters store in the fields and what the getters then report, since several
// ids change the value on its way in.
TEST_F(GUIStore, SettersStoreTheirBitsAndMarkTheStore) {
    // A window option is one bit, so a nonzero number such as 5 is stored as set and reads back as
    // 1.
    store->setInt32(QzOd::WindowBit9, 5);
    EXPECT_EQ(get(89), std::make_pair(1u, 0x1u));
    EXPECT_TRUE(store->isDirty());
    // This option is kept inverted: 1 leaves bit 0x4 clear and 0 sets it. That is why it reads 1
    // in a fresh store, whose flags word 0x2101 does not have 0x4.
    store->setInt32(QzOd::WindowBit2, 1);
    EXPECT_EQ(store->flags & 0x4, 0u);
    store->setInt32(QzOd::WindowBit2, 0);
    EXPECT_EQ(store->flags & 0x4, 0x4u);
    // Bit 0x02 follows bit 0x20 here: 0x20 alone is stored as 0x22, and 0x02 without 0x20 is
    // stored as 0.
    store->setInt32(QzOd::OfficeFlags, 0x20);
    EXPECT_EQ(store->officeFlags, 0x22u);
    store->setInt32(QzOd::OfficeFlags, 0x02);
    EXPECT_EQ(store->officeFlags, 0u);
    EXPECT_EQ(text(138).second, 0u);
    // The count is kept in 16 bits, so 0x12345 loses its top digit and reads 0x2345.
    store->setInt32(QzOd::RecentCount, 0x12345);
    EXPECT_EQ(get(98).first, 0x2345u);
    // The default is recognised by an exact comparison: "ZIP" counts as changed, while writing
    // "zip" by hand gives the default status again. The status follows the present value, not
    // whether a setter was called.
    store->setString(QzOd::AttachExtension, L"ZIP");
    EXPECT_EQ(text(147).second, 0u);
    store->setString(QzOd::AttachExtension, L"zip");
    EXPECT_EQ(text(147).second, 0x10u);
}

// The status argument acts as a command: 0x10 puts the default back, 0x01 acts on a switch where
// the option has one, and 0x04 has no effect on the recent count.
TEST_F(GUIStore, StatusRestoresDefaultsAndSwitchesBits) {
    store->setInt32(QzOd::RecentCount, 3);
    // Cleared here so that the next two checks show which setStatus call marks the store: the
    // ignored one must not, the restoring one must.
    store->setDirty(false);
    store->setStatus(QzOd::RecentCount, 0x04, 0);
    EXPECT_FALSE(store->isDirty());
    store->setStatus(QzOd::RecentCount, 0x10, 0);
    EXPECT_EQ(get(98).first, 10u);
    EXPECT_TRUE(store->isDirty());
    // With a program set, 0x01 switches the record on and keeps the text. Restoring the default
    // then has to undo both, which is why flag 0x1 of the virus-scan record is checked as well.
    store->setString(QzOd::AvProgram, L"/usr/bin/scan");
    store->setStatus(QzOd::AvProgram, 0x01, 0);
    EXPECT_EQ(text(130), std::make_pair(wide(L"/usr/bin/scan"), 0x1u));
    store->setStatus(QzOd::AvProgram, 0x10, 0);
    EXPECT_EQ(text(130).second, 0x10u);
    EXPECT_EQ(store->virusScan.flags & 0x1, 0u);
    // This bit reads 1 in a fresh store, so the 0 read back under its number 166 shows that 0x01
    // moved it away from its default.
    store->setStatus(QzOd::AttachBit9, 0x01, 0);
    EXPECT_EQ(get(166).first, 0u);
}

// The windowed program has no scanner built in: an outside one set and
// switched on in the virus-scan record does not make it one.
TEST_F(GUIStore, NoBuiltInVirusScannerIsEverEnabled) {
    EXPECT_FALSE(qzIsEnabledAV());
    store->setString(QzOd::AvProgram, L"/usr/bin/scan");
    store->setInt32(QzOd::AvScan, 1);
    // Shows that the setting really took, so the false answer below cannot come from a setter that
    // did nothing.
    EXPECT_EQ(get(QzOd::AvScan).first, 1u);
    EXPECT_FALSE(qzIsEnabledAV());
}

// Each own text: its fresh value and status, a changed one, and a default
// restored by status gives the fresh pair back.
TEST_F(GUIStore, EachOwnTextReadsChangesAndRestoresItsDefault) {
    // The changed status has its own field because it is not 0 for each text: the office filter
    // answers 0x1 before and after a change, as its status depends on the office flags.
    struct TextCase {
        unsigned int id;
        std::wstring fresh;
        unsigned int freshStatus;
        std::wstring changed;
        unsigned int changedStatus;
    };
    std::wstring const office = L"*.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv";
    std::wstring const skip = L"*.zip;*.gif;*.jpeg;*.jpg;*.png";
    TextCase const cases[] = {
        {.id = QzOd::Temp, .fresh = L"", .freshStatus = 0x10, .changed = L"/t", .changedStatus = 0},
        {.id = QzOd::AvProgram,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"/s",
         .changedStatus = 0},
        {.id = QzOd::AvArguments,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"-a",
         .changedStatus = 0},
        {.id = QzOd::AvDescription,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"d",
         .changedStatus = 0},
        {.id = QzOd::OfficeFilter,
         .fresh = office,
         .freshStatus = 0x1,
         .changed = L"*.odt",
         .changedStatus = 0x1},
        {.id = QzOd::CertExpireThreshold,
         .fresh = L"15,7,1",
         .freshStatus = 0x10,
         .changed = L"3",
         .changedStatus = 0},
        {.id = QzOd::AttachCompressPattern,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"*.a",
         .changedStatus = 0},
        {.id = QzOd::AttachExtension,
         .fresh = L"zip",
         .freshStatus = 0x10,
         .changed = L"zipx",
         .changedStatus = 0},
        {.id = QzOd::AttachName,
         .fresh = L"Marlix Attachments",
         .freshStatus = 0x10,
         .changed = L"n",
         .changedStatus = 0},
        {.id = QzOd::AttachSkipPattern,
         .fresh = skip,
         .freshStatus = 0x10,
         .changed = L"*.b",
         .changedStatus = 0},
        {.id = QzOd::AttachCompressDomains,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"a.example",
         .changedStatus = 0},
        {.id = QzOd::AttachSkipDomains,
         .fresh = L"",
         .freshStatus = 0x10,
         .changed = L"b.example",
         .changedStatus = 0},
    };
    for (TextCase const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text(c.id), std::make_pair(c.fresh, c.freshStatus));
        // A return of 0 means the text was taken. The order set, read, restore, read leaves the
        // option at its default again before the next case uses the same store.
        EXPECT_EQ(store->setString(c.id, c.changed.c_str()), 0u);
        EXPECT_EQ(text(c.id), std::make_pair(c.changed, c.changedStatus));
        store->setStatus(c.id, 0x10, 0);
        EXPECT_EQ(text(c.id), std::make_pair(c.fresh, c.freshStatus));
    }
}

// Each own number restored by status reads its default (the mail record's
// flags: the set's default, not the record's own fresh word).
TEST_F(GUIStore, EachOwnNumberRestoresItsDefault) {
    NumberCase const cases[] = {
        {.id = QzOd::TempDelete, .value = 0, .status = 0x10},
        {.id = QzOd::RecentCount, .value = 10, .status = 0x10},
        {.id = QzOd::ShowLog, .value = 0, .status = 0x10},
        {.id = QzOd::FileWipe, .value = 0, .status = 0x10},
        {.id = QzOd::AvScan, .value = 0, .status = 0x10},
        {.id = QzOd::OfficeFlags, .value = 235, .status = 0x10},
        {.id = QzOd::AttachFlags, .value = 0xE084F, .status = 0x10},
        {.id = QzOd::WindowBit4, .value = 0, .status = 0x10},
        {.id = QzOd::AttachSign, .value = 0, .status = 0x10},
    };
    for (NumberCase const& c : cases) {
        SCOPED_TRACE(c.id);
        // No default in the table is 1, so setting 1 is a real change for each id. The inequality
        // is on the pair, so a difference in either value or status is enough.
        store->setInt32(c.id, 1);
        auto const changed = get(c.id);
        EXPECT_NE(changed, std::make_pair(c.value, c.status));
        store->setStatus(c.id, 0x10, 0);
        EXPECT_EQ(get(c.id), std::make_pair(c.value, c.status));
    }
    // Switched on, the scan option answers 0x1 instead of the plain 0 that changed texts give.
    store->setInt32(QzOd::AvScan, 1);
    EXPECT_EQ(get(QzOd::AvScan), std::make_pair(1u, 0x1u));
}

// A policy takes effect only once it is applied. Creating it for the same session does not attach
// it, so the store answers null for the interface until apply() has run.
TEST_F(GUIStore, APolicyInForceAddsItsLockStatus) {
    QzPtr<PolicyData> policy = qzCreatePolicyData(session.get(), Qz_OPTION_GUI);
    EXPECT_EQ(store->getInterface(QzIid::PolicyData), nullptr);
    // Bit 24 of the lock word. The store answers 0x15 for option 88 below, which is 0x10, 0x04 and
    // 0x01 together; 0x04 is the part the lock adds.
    policy->setLockFlags(0x01000000);  // option 88
    ASSERT_EQ(policy->apply(store.get(), 0), 0u);
    // The cast gives the address of the QzPolicyData3 part, which can differ from that of the
    // whole object when a class has several bases, so comparing with policy.get() itself could
    // fail.
    EXPECT_EQ(store->getInterface(QzIid::PolicyData), static_cast<QzPolicyData3*>(policy.get()));
    EXPECT_EQ(get(88).second, 0x15u);
    // setStatus reaches the policy: this is how one setting is locked.
    store->setStatus(QzOd::KeepEncryption, 0x08, 0);
    EXPECT_EQ(policy->getLockStatus(QzOd::KeepEncryption), 8u);
    // The local policy pointer is released before the store of the fixture, so the policy is taken
    // off while both still exist.
    store->setPolicy(nullptr);
}

// Reading and writing treat a number that names no folder differently: the getters answer null and
// mode 2, the same mode a fresh folder has, while the setters throw so that a wrong type is not
// lost silently.
TEST_F(GUIStore, FoldersWithoutATypeAreRefused) {
    EXPECT_EQ(store->getPath(static_cast<Qz_PATH_TYPE>(4)), nullptr);
    EXPECT_EQ(store->getPathMode(static_cast<Qz_PATH_TYPE>(4)), 2u);
    EXPECT_THROW(store->setPath(static_cast<Qz_PATH_TYPE>(4), L"x"), QzException);
    EXPECT_THROW(store->setPathMode(static_cast<Qz_PATH_TYPE>(6), 1), QzException);
    store->setPath(Qz_PATH_ADD, L"/srv/in");
    EXPECT_EQ(wide(store->getPath(Qz_PATH_ADD)), L"/srv/in");
}

TEST_F(GUIStore, TheListViewKeepsItsColumns) {
    auto* view = static_cast<QzViewOptionData*>(store->getInterface(QzIid::ViewOptionData));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getColumnCount(), 17u);
    // There is room for more than the 17 columns, and the array starts zeroed, so an entry the
    // call did not fill reads as 0.
    QzViewOptionData::ColumnInfo columns[40] = {};
    view->getColumns(40, columns);
    EXPECT_EQ(columns[0].flags, 1u);
    EXPECT_EQ(columns[16].id, 15u);
    // The second argument of the later call is a mask. From 0x21 the bits 0x30 are cleared,
    // leaving 0x01, and 0x10 is put in, giving 0x11.
    view->setContextMenuFlags(0x21);
    view->setContextMenuFlags(0x10, 0x30);
    EXPECT_EQ(view->getContextMenuFlags(), 0x11u);

    // Any child element replaces the built-in columns. With no child the 17 stay; with only an
    // unknown child the list is empty; in the last case three column elements count, even the one
    // without an id, and the x element is passed over.
    struct Case {
        char const* text;
        unsigned int columns;
    } const cases[] = {
        {.text = "<view sort=\"3\"/>", .columns = 17},
        {.text = "<view><other/></view>", .columns = 0},
        {.text = "<view><column id=\"4\"/><x/><column/><column width=\"9\"/></view>", .columns = 3},
    };
    for (Case const& c : cases) {
        // A new record for each case, so columns loaded by one cannot carry over into the next.
        auto record = ViewOptionData::create();
        record->loadXML(optiontest::elementOf(c.text).get(), 0);
        EXPECT_EQ(record->getColumnCount(), c.columns) << c.text;
    }
}

TEST_F(GUIStore, AFreshDocumentHasTheLayoutOfTheWindowedProgram) {
    std::string const path = dir.path("velborw.xml");
    // For this store a file save answers 1 on success, while a file load answers 0.
    ASSERT_EQ(store->save(wide(path).c_str(), 0), 1u);
    std::string const text = fileText(path);
    // Each search starts where the last part was found, so the test checks the order of the
    // elements and not only that they are present.
    size_t at = 0;
    for (char const* part :
         {"<velbor version=\"7.0\"",
          "<velborw file_wipe=\"none\" flags=\"0x2101\" "
          "mru=\"10\" showlog=\"0\" temp_delete=\"prompt\" "
          "cert_expire_threshold=\"15,7,1\" temp_path=\"\" add_path_mode=\"2\"",
          "<common", "<mail_attach", "<office flags=\"235\"", "<view", "<virus_scan"}) {
        size_t const found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << text;
        at = found;
    }
    // Loading into a second store shows that the written document is complete, and that a load
    // leaves the store unmarked.
    QzPtr<GUIOptionData> back = qzCreateGUIOptionData(session.get());
    ASSERT_EQ(back->load(wide(path).c_str(), 0), 0u);
    EXPECT_FALSE(back->isDirty());
    EXPECT_EQ(back->flags, 0x2101u);
    EXPECT_EQ(wide(back->certExpireThreshold.c_str()), L"15,7,1");
}

// Values are normalised on loading. An unknown wipe name gives 0, and mru 70000 keeps its low 16
// bits: 70000 - 65536 = 4464. Office flags 2 load as 0xE2 and 32 as 0x22, whereas setInt32 turns 2
// into 0.
TEST_F(GUIStore, LoadingReadsTheAttributesByTheirRules) {
    struct Case {
        char const* velborw;
        char const* office;
        uint32_t fileWipe;
        uint16_t mru;
        uint32_t officeFlags;
    } const cases[] = {
        {.velborw = "file_wipe=\"DOD5220\"",
         .office = "",
         .fileWipe = 3,
         .mru = 10,
         .officeFlags = 235},
        {.velborw = "file_wipe=\"shred\" mru=\"70000\"",
         .office = "flags=\"2\"",
         .fileWipe = 0,
         .mru = 4464,
         .officeFlags = 0xE2},
        {.velborw = "", .office = "flags=\"32\"", .fileWipe = 0, .mru = 10, .officeFlags = 0x22},
    };
    // The same store takes all the documents, so what a document does not name must go back to its
    // default: the third case expects mru 10 right after the second left 4464.
    for (Case const& c : cases) {
        std::string const doc =
            std::string("<velbor><velborw ") + c.velborw + "/><office " + c.office + "/></velbor>";
        QzPtr<QzXMLElement> parsed = qzCreateXMLDocument(doc.c_str());
        ASSERT_TRUE(store->loadXML(parsed.get(), true, 0)) << doc;
        EXPECT_EQ(store->fileWipe, c.fileWipe) << doc;
        EXPECT_EQ(store->mru, c.mru) << doc;
        EXPECT_EQ(store->officeFlags, c.officeFlags) << doc;
    }
    EXPECT_FALSE(store->loadXML(qzCreateXMLDocument("<other/>").get(), true, 0));
}

// Empty, absent and malformed files all answer 5, an empty path answers 109, and a null path
// throws.
TEST_F(GUIStore, UnreadableFilesLoadNothingAndASaveNeverEmptiesTheOldFile) {
    std::string const empty = dir.path("empty.xml"), junk = dir.path("junk.xml");
    // Opening the stream is enough to create the file, which stays at zero bytes.
    std::ofstream(empty).flush();
    std::ofstream(junk) << "<velbor><<velborw =\"";
    EXPECT_EQ(store->load(wide(empty).c_str(), 0), 5u);
    EXPECT_EQ(store->load(wide(dir.path("missing.xml")).c_str(), 0), 5u);
    EXPECT_EQ(store->load(wide(junk).c_str(), 0), 5u);
    EXPECT_EQ(store->load(L"", 0), 109u);
    EXPECT_THROW(store->load(static_cast<wchar_t const*>(nullptr), 0), QzException);
    // A save writes a new file and renames it over the old one, which is
    // never emptied in place.
    std::string const kept = dir.path("velborw.xml");
    std::ofstream(kept) << "<velbor><keep/></velbor>";
    // The struct keyword is needed because stat is also the name of a function.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);
    // Loading first is what lets the save carry the keep element over: the store writes back into
    // the document it read.
    ASSERT_EQ(store->load(wide(kept).c_str(), 0), 0u);
    ASSERT_EQ(store->save(wide(kept).c_str(), 0), 1u);
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    // Old and new file exist side by side until the rename, so their inode numbers must differ.
    // Writing in place would have kept the number.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_NE(fileText(kept).find("<keep/>"), std::string::npos);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(GUIStore, MemoryLoadReadsOnlyTheBlock) {
    // A block without a NUL: the text is what the block holds, no byte more.
    std::string block = "<velbor><velborw mru=\"7\"/></velbor>";
    // A string has a NUL behind its last character; a vector of the same bytes has none, so the
    // loader must go by the length it is given.
    std::vector<char> bytes(block.begin(), block.end());
    // The memory load answers the number of bytes it read, unlike the file load, where 0 is
    // success.
    EXPECT_EQ(store->load(static_cast<void const*>(bytes.data()),
                          static_cast<unsigned int>(bytes.size()), 0),
              bytes.size());
    EXPECT_EQ(store->mru, 7u);
    // sizeMax gives the exact room the save then uses, as the equal return value shows.
    unsigned int const size = store->sizeMax(0);
    std::string out(size, '\0');
    EXPECT_EQ(store->save(out.data(), size, 0), size);
    // A length of 0 is refused with an exception even when the pointer is valid.
    EXPECT_THROW(store->load(static_cast<void const*>("x"), 0u, 0), QzException);
}

}  // namespace

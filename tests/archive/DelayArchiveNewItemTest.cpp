// New and changed entries of the delayed-update archive: the process mode
// and overwrite rules against the entries of an opened archive, the replace
// dialogue of the filter listener, folders and links added through the
// one way in, and the changes of modifyItem (kind, place, data, state).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/extract/ExtractFile.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/DataLinks.h"
#include "archive/update/DelayArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

using testsupport::codeOf;

namespace {

// Seen when a folder that still holds entries would have to become a file, both from modifyItem
// itself and from an add that replaces.
constexpr unsigned int kRefused = 5;
// Seen from addFolder and addLink when the status carries an empty name.
constexpr unsigned int kNoName = 1010;

// One entry of the opened archive: a path ending in "/" is a folder.
struct Entry {
    std::wstring path;
    // Zero means undated: loadDirectory then sets no date at all, so the two folder entries of the
    // fixture have none.
    unsigned long long modified = 0;
};

// Answers for an encrypted central directory with fixed values. The encryption test expects
// exactly these, 3 and 256, back from the entries it adds, so a change here has to be made there
// too.
class CentralEnd final : public QzImplements<QzCentralDirMethod> {
  public:
    void* getInterface(unsigned int id) override {
        return id == kIid ? static_cast<QzCentralDirMethod*>(this) : nullptr;
    }
    uint16_t getEncryptMethod(unsigned int* keyBits, unsigned int* flags) override {
        // Both out parameters are optional; a null one is passed over.
        if (keyBits) *keyBits = 256;
        if (flags) *flags = 0;
        return 3;  // AE-2
    }
};

// A reader of the given type over a list of entries, optionally with an
// encrypted central directory.
class Reader final : public ExtractArchive {
  public:
    // The constructor is private, so readers are made here. The central directory is set before
    // initialize and loadDirectory run, so that getInterface gives the same answer during them as
    // afterwards.
    static QzPtr<Reader> open(QzSession* session, Qz_ARCHIVE_TYPE type, std::vector<Entry> list,
                              bool encrypted = false) {
        QzPtr<Reader> reader(new Reader(type, std::move(list)));
        if (encrypted) reader->central = QzPtr<CentralEnd>(new CentralEnd);
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->loadDirectory(nullptr);
        return reader;
    }
    // The central directory interface is offered only by a reader opened as encrypted; a plain one
    // passes the question on to ExtractArchive. One class thus serves both kinds of archive.
    void* getInterface(unsigned int id) override {
        if (id == QzCentralDirMethod::kIid && central)
            return static_cast<QzCentralDirMethod*>(central.get());
        return ExtractArchive::getInterface(id);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    unsigned int getSegmentCount() override { return 1; }
    unsigned int getStat(QzStat* status) override {
        if (status) status->setUsageMask(0);
        return 0;
    }
    // Fills the tree in the order of the list. A trailing slash is what makes an entry a folder
    // here, and it is read with back(), so a path must not be empty.
    bool loadDirectory(QzArchiveContext*) override {
        for (Entry const& entry : entries) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(entry.path.c_str());
            item->setAttributes(entry.path.back() == L'/' ? 0x41ED0010 : 0x81A40000);
            if (entry.modified) item->setDate(QzDate(entry.modified), Qz_DATE_MODIFY);
            rootFolder().addItem(item.get(), 0);
        }
        return true;
    }
    // The tests that use this reader look at entries, flags and links but read no data. A read
    // that did reach the reader would show up as NotSupported.
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }

  private:
    Reader(Qz_ARCHIVE_TYPE archiveType, std::vector<Entry> list)
        : type(archiveType), entries(std::move(list)) {}
    ~Reader() override = default;

    Qz_ARCHIVE_TYPE type;
    std::vector<Entry> entries;
    // Null for a plain reader, which is what getInterface tests.
    QzPtr<CentralEnd> central;
};

// A filter listener that answers the replace dialogue from a script and
// records each question; past the script it repeats the last answer.
class ReplaceScript final : public QzImplements<QzItemFilterListener>,
                            public QzItemReplaceListener {
  public:
    struct Answer {
        // Handed back unchanged from onReplaceItem. The tests use 0 to replace or to take the new
        // name, 3 to skip, 4 to abort and QZ_REPLACE_AUTO_NAME to have a free name picked.
        unsigned int code;
        // With code 0 a filled name redirects the add to that path, while an empty one replaces
        // the entry that was asked about.
        std::wstring newName;
    };
    // The script needs at least one answer, because onReplaceItem indexes with the smaller of two
    // sizes minus one.
    explicit ReplaceScript(std::vector<Answer> list) : answers(std::move(list)) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::ItemFilterListener ? static_cast<QzItemFilterListener*>(this) : nullptr;
    }
    // The same answer 0 for each item; with it the adds of these tests go on to the replace
    // question.
    unsigned int onFilterItem(QzArchiveRootFolder*, wchar_t const*, QzStat&,
                              FILTER_ACTION) override {
        return 0;
    }
    unsigned int onReplaceItem(QzArchiveRootFolder*, wchar_t const* name, QzStat const&,
                               QzStat const&, unsigned int action, QzString& newName) override {
        // The question is recorded before the answer is chosen, so asked.size() is at least 1
        // below. A null name is kept as an empty string.
        asked.emplace_back(name ? name : L"");
        actions.push_back(action);
        // With two answers, question 1 takes index min(1, 2) - 1 = 0, question 2 takes index 1,
        // and question 5 takes min(5, 2) - 1 = 1 again.
        Answer const& answer = answers[std::min(asked.size(), answers.size()) - 1];
        // Written on each call, so an empty answer also clears whatever the caller had in the
        // string.
        newName = answer.newName.c_str();
        return answer.code;
    }

    std::vector<Answer> answers;
    std::vector<std::wstring> asked;
    std::vector<unsigned int> actions;
};

// Gives an empty string when the name has no buffer, since a std::wstring must not be built from a
// null pointer.
std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str() ? name.c_str() : L"";
}

// Null for an entry that is still the reader's own. The tests use this to tell untouched entries
// from added or converted ones.
DelayArchiveItem* pending(QzArchiveItem* item) {
    return qzQuery<DelayArchiveItem>(item);
}

// The usage mask is cleared first, so only the fields set afterwards count as given. A modified
// value of 0 leaves the date out altogether instead of setting a date of zero.
QzStat fileStat(wchar_t const* name, unsigned long long modified = 0) {
    QzStat stat;
    stat.setUsageMask(0);
    stat.setName(name, QZ_COUNT_ALL);
    stat.setAttributes(0x81A40000);
    stat.setSize(7);
    if (modified) stat.setModifyDate(QzDate(modified));
    return stat;
}

// Differs from fileStat in its attributes, and it carries a date in each case.
QzStat folderStat(wchar_t const* name) {
    QzStat stat;
    stat.setUsageMask(0);
    stat.setName(name, QZ_COUNT_ALL);
    stat.setAttributes(0x41ED0010);
    // More than a name and attributes: a folder as found on disk.
    stat.setModifyDate(QzDate(100));
    return stat;
}

class DelayArchiveNewItemTest : public ::testing::Test {
  protected:
    // Also called by hand from ReplaceDialogueAnswers to start afresh, so it has to replace each
    // member it sets. The session comes first because open and the context are made from it.
    void SetUp() override {
        session = testsupport::programSession();
        open(Qz_ARCHIVE_ZIP);
        options = ItemOptions::create(Qz_ARCHIVE_ZIP);
        // No test creates this file; the adds are expected to work with the link alone.
        link = qzCreateDataLinkFile(L"/nowhere/new.bin");
        context = ArchiveContext::create(session.get());
    }
    // Replaces both the reader and the archive over it. Entries found earlier belong to the old
    // archive, so a test that calls this again has to look them up anew.
    void open(Qz_ARCHIVE_TYPE type, bool encrypted = false) {
        // a.txt is dated 2000 for the date rules, dir holds an entry and so must not become a
        // file, and empty holds none and may.
        reader = Reader::open(
            session.get(), type,
            {{L"a.txt", 2000}, {L"dir/", 0}, {L"dir/b.txt", 3000}, {L"empty/", 0}}, encrypted);
        archive = DelayArchive::create(session.get(), type, reader.get(), nullptr);
    }
    // Adds a file entry through the one way in: addLink with a file link.
    QzArchiveItem* add(QzStat stat, unsigned int flags = 0) {
        // The status is taken by value, so a test's own copy stays as it was whatever the call
        // does to it. The null folder means that the name counts from the root.
        return archive->addLink(context.get(), stat, link.get(), nullptr, options.get(), flags);
    }
    // Finds files and folders alike; tests that care about the kind call findItem themselves.
    QzArchiveItem* find(wchar_t const* path) { return archive->findItem(path, QzItemKind::All); }

    QzSessionPtr session;
    QzPtr<Reader> reader;
    QzPtr<DelayArchive> archive;
    QzPtr<ItemOptions> options;
    QzPtr<QzDataLink> link;
    QzPtr<ArchiveContext> context;
};

// ---- process mode and overwrite rule ----------------------------------------

enum class Outcome { Nothing, Replaced, Created, FreeName };

// One row of the table: how an add with this name and date meets the archive under a mode and an
// overwrite rule, and what must come of it.
struct RuleCase {
    char const* label;
    Qz_PROCESS_MODE mode;
    Qz_OVERWRITE overwrite;
    wchar_t const* name;  // a.txt exists, dated 2000
    // The date of the added file; 0 adds it without one.
    unsigned long long date;
    bool deleted;  // a.txt marked deleted first
    Outcome outcome;
};

class DelayArchiveRuleTest : public DelayArchiveNewItemTest,
                             public ::testing::WithParamInterface<RuleCase> {};

// Runs one add per row and judges it by three things: the entry returned, the change in the number
// of entries, and which object the tree now finds under the name.
TEST_P(DelayArchiveRuleTest, ExistingEntryMeetsModeAndRule) {
    RuleCase const& c = GetParam();
    options->setProcessMode(c.mode);
    options->setOverwrite(c.overwrite);
    // Kept as a pointer, so that the checks below can tell the very same entry from another one
    // under the same name.
    QzArchiveItem* const old = find(L"a.txt");
    if (c.deleted)
        qzQuery<QzArchiveItemUpdate>(old)->setFlags(QzItemFlag::StateDeleted,
                                                    QzItemFlag::StateDefault);
    // Counted after the marking. AllNeverDeleted expects the same number after its add, so an
    // entry marked deleted still counts.
    unsigned int const before = archive->itemCount(QzItemKind::All, true);

    QzArchiveItem* const made = add(fileStat(c.name, c.date));
    unsigned int const after = archive->itemCount(QzItemKind::All, true);
    switch (c.outcome) {
        // Besides the null result, the old object itself must still sit under a.txt; a replacement
        // with the same name would fail here.
        case Outcome::Nothing:
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(after, before);
            EXPECT_EQ(find(L"a.txt"), old);
            break;
        // The new entry takes the old one's place, so the count stays. The braces are needed
        // because this case declares a variable, which the jumps to the later labels may not pass.
        case Outcome::Replaced: {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(after, before);
            EXPECT_EQ(find(L"a.txt"), made);
            DelayArchiveItem* const entry = pending(made);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->getDataLink(), link.get());
            // A replaced entry is in the state of a changed one, not of an added one, although its
            // data come from the new link.
            EXPECT_EQ(entry->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateOther);
            // The date must be that of the added file: FreshenNewer expects 2001 here, not the
            // 2000 of the old entry.
            EXPECT_EQ(entry->getDate(Qz_DATE_MODIFY).getStdTime64(),
                      static_cast<long long>(c.date));
            break;
        }
        case Outcome::Created:
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(after, before + 1);
            EXPECT_EQ(find(c.name), made);
            // State and kind are checked together: the entry must be added, not merely changed,
            // and it must be a file.
            EXPECT_EQ(made->getFlags() & (QzItemFlag::StateMask | QzItemFlag::File),
                      QzItemFlag::StateAdded | QzItemFlag::File);
            break;
        // The add goes ahead beside the old entry, so the count grows by one and a.txt stays the
        // untouched object.
        case Outcome::FreeName:
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(after, before + 1);
            EXPECT_NE(fullNameOf(made), L"a.txt");
            EXPECT_EQ(find(L"a.txt"), old);
            break;
    }
}

// In the FRESHEN and UPDATE rows the date decides and not the overwrite rule. Against the 2000 of
// a.txt, 2001 replaces even under NEVER, while 2000 and 1999 change nothing even under ALL.
// Without an existing entry, UPDATE creates one and FRESHEN does not. PROMPT with no listener
// leaves the old entry alone. The labels become test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, DelayArchiveRuleTest,
    ::testing::Values(RuleCase{"AllNoEntry", Qz_PROCESS_ALL, Qz_OVERWRITE_NEVER, L"c.txt", 0, false,
                               Outcome::Created},
                      RuleCase{"AllNever", Qz_PROCESS_ALL, Qz_OVERWRITE_NEVER, L"a.txt", 0, false,
                               Outcome::Nothing},
                      RuleCase{"AllKeep", Qz_PROCESS_ALL, Qz_OVERWRITE_KEEP, L"a.txt", 0, false,
                               Outcome::Nothing},
                      RuleCase{"AllNeverDeleted", Qz_PROCESS_ALL, Qz_OVERWRITE_NEVER, L"a.txt", 5,
                               true, Outcome::Replaced},
                      RuleCase{"AllReplace", Qz_PROCESS_ALL, Qz_OVERWRITE_REPLACE, L"a.txt", 5,
                               false, Outcome::Replaced},
                      RuleCase{"AllAll", Qz_PROCESS_ALL, Qz_OVERWRITE_ALL, L"a.txt", 5, false,
                               Outcome::Replaced},
                      RuleCase{"AllIncrement", Qz_PROCESS_ALL, Qz_OVERWRITE_INCREMENT, L"a.txt", 0,
                               false, Outcome::FreeName},
                      RuleCase{"AllPromptNoListener", Qz_PROCESS_ALL, Qz_OVERWRITE_PROMPT, L"a.txt",
                               0, false, Outcome::Nothing},
                      RuleCase{"FreshenNoEntry", Qz_PROCESS_FRESHEN, Qz_OVERWRITE_ALL, L"c.txt",
                               9000, false, Outcome::Nothing},
                      RuleCase{"FreshenNewer", Qz_PROCESS_FRESHEN, Qz_OVERWRITE_NEVER, L"a.txt",
                               2001, false, Outcome::Replaced},
                      RuleCase{"FreshenSameDate", Qz_PROCESS_FRESHEN, Qz_OVERWRITE_ALL, L"a.txt",
                               2000, false, Outcome::Nothing},
                      RuleCase{"UpdateNoEntry", Qz_PROCESS_UPDATE, Qz_OVERWRITE_NEVER, L"c.txt", 1,
                               false, Outcome::Created},
                      RuleCase{"UpdateOlder", Qz_PROCESS_UPDATE, Qz_OVERWRITE_ALL, L"a.txt", 1999,
                               false, Outcome::Nothing}),
    [](auto const& info) { return info.param.label; });

// The second add has to pass over a.txt and also over the name just given to the first one. That
// only works if pending entries count as taken.
TEST_F(DelayArchiveNewItemTest, FreeNamesAreFirstUntakenOnes) {
    options->setOverwrite(Qz_OVERWRITE_INCREMENT);
    QzArchiveItem* const first = add(fileStat(L"a.txt"));
    QzArchiveItem* const second = add(fileStat(L"a.txt"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(fullNameOf(first), fullNameOf(second));
    for (QzArchiveItem* made : {first, second})
        EXPECT_EQ(find(fullNameOf(made).c_str()), made);
}

// With both options set the lower case wins; the upper case takes effect once the other flag is
// gone.
TEST_F(DelayArchiveNewItemTest, NameCaseOptionsChangeTheStoredName) {
    options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::LowerCaseNames |
                            QzItemOptionFlags::UpperCaseNames);
    EXPECT_EQ(fullNameOf(add(fileStat(L"MiXeD.Txt"))), L"mixed.txt");
    options->setOptionFlags(options->getOptionFlags() & ~QzItemOptionFlags::LowerCaseNames);
    // This name differs from the first in more than case, so the entry added before cannot get in
    // its way.
    EXPECT_EQ(fullNameOf(add(fileStat(L"MiXeD2.Txt"))), L"MIXED2.TXT");
}

TEST_F(DelayArchiveNewItemTest, StoredNamesNeverHoldDotsOrEmptyComponents) {
    // The tree makes the folders on the way and passes over empty and dot
    // components; a last component that names nothing is refused.
    QzArchiveItem* const made = add(fileStat(L"x//./y/../z.txt"));
    ASSERT_NE(made, nullptr);
    // Searching for "./" also catches "../", so two searches cover empty, dot and dot-dot
    // components.
    std::wstring const name = fullNameOf(made);
    EXPECT_EQ(name.find(L"//"), std::wstring::npos) << name;
    EXPECT_EQ(name.find(L"./"), std::wstring::npos) << name;
    // None of these ends in a component that names something. The add then gives null and does not
    // throw.
    for (wchar_t const* bad : {L"..", L".", L"x/..", L"/"})
        EXPECT_EQ(add(fileStat(bad)), nullptr) << bad;
}

// ---- the replace dialogue ---------------------------------------------------

TEST_F(DelayArchiveNewItemTest, ReplaceDialogueAnswers) {
    struct Case {
        char const* label;
        std::vector<ReplaceScript::Answer> script;
        // Selects the checks in the switch below. Only 'x' expects an exception; the others are
        // told apart by what was returned and by what a.txt now is.
        char outcome;  // 'n' nothing, 'r' a.txt replaced, 'f' free name, 'x' aborted
    };
    std::vector<Case> const cases = {
        {"skip", {{3, L""}}, 'n'},
        {"abort", {{4, L""}}, 'x'},
        {"free name", {{QZ_REPLACE_AUTO_NAME, L""}}, 'f'},
        {"replace", {{0, L""}}, 'r'},
    };
    for (Case const& c : cases) {
        // Each case needs a fresh archive and context, or an a.txt replaced by one case and the
        // listener of the last one would carry over into the next.
        SetUp();
        options->setOverwrite(Qz_OVERWRITE_PROMPT);
        QzPtr<ReplaceScript> script(new ReplaceScript(c.script));
        context->setFilterListener(script.get());
        QzArchiveItem* const old = find(L"a.txt");
        QzArchiveItem* made = nullptr;
        // An abort throws before the assignment, so made stays null and only the code tells it
        // from a skip.
        unsigned int const code = codeOf([&] { made = add(fileStat(L"a.txt", 5)); });
        // One question is enough for each of these answers; in particular a free name is picked
        // without asking again.
        ASSERT_EQ(script->asked.size(), 1u) << c.label;
        EXPECT_EQ(script->asked[0], L"a.txt") << c.label;
        EXPECT_EQ(script->actions[0], 0u) << c.label;
        switch (c.outcome) {
            case 'n':
                EXPECT_EQ(made, nullptr) << c.label;
                EXPECT_EQ(find(L"a.txt"), old) << c.label;
                break;
            case 'x':
                // Skipping one file and ending the whole operation both leave a.txt alone. The
                // difference is this exception.
                EXPECT_EQ(code, QzErr::Aborted) << c.label;
                EXPECT_EQ(find(L"a.txt"), old) << c.label;
                break;
            case 'f':
                ASSERT_NE(made, nullptr) << c.label;
                EXPECT_NE(fullNameOf(made), L"a.txt") << c.label;
                EXPECT_EQ(find(L"a.txt"), old) << c.label;
                break;
            case 'r':
                ASSERT_NE(made, nullptr) << c.label;
                EXPECT_EQ(find(L"a.txt"), made) << c.label;
                EXPECT_EQ(pending(made)->getDataLink(), link.get()) << c.label;
                break;
        }
    }
}

TEST_F(DelayArchiveNewItemTest, NewNameFromListenerIsAPathFromTheRoot) {
    options->setOverwrite(Qz_OVERWRITE_PROMPT);
    // The new name, its slashes dropped, names dir/b.txt: the listener is
    // asked again about that entry, and the second answer replaces it.
    QzPtr<ReplaceScript> script(new ReplaceScript({{0, L"dir/b.txt//"}, {0, L""}}));
    context->setFilterListener(script.get());
    // Question 1 is about a.txt and is answered with the path of another entry; question 2 is
    // about that entry and is answered with an empty name, which replaces it.
    QzArchiveItem* const made = add(fileStat(L"a.txt", 5));
    ASSERT_EQ(script->asked.size(), 2u);
    EXPECT_EQ(script->asked[1], L"dir/b.txt");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(find(L"dir/b.txt"), made);
    // The redirected add must leave its mark on dir/b.txt alone; a.txt, the name first asked for,
    // stays the reader's own entry.
    EXPECT_NE(pending(find(L"dir/b.txt")), nullptr);
    EXPECT_EQ(pending(find(L"a.txt")), nullptr);

    // A name that is free is created there, from the root, whatever folder
    // the add aimed at.
    QzPtr<ReplaceScript> other(new ReplaceScript({{0, L"new/place.txt"}}));
    context->setFilterListener(other.get());
    // Added into dir, this name meets dir/b.txt, which the first part has replaced but which still
    // holds the name. That is what brings up the question.
    QzStat stat = fileStat(L"b.txt");
    QzArchiveItem* const dir = find(L"dir");
    QzArchiveItem* const placed = archive->addLink(context.get(), stat, link.get(),
                                                   qzQuery<QzArchiveFolder>(dir), options.get(), 0);
    ASSERT_NE(placed, nullptr);
    // Neither dir/new/place.txt nor dir/place.txt: the answer is not joined to the target folder,
    // and the folder new is made on the way.
    EXPECT_EQ(fullNameOf(placed), L"new/place.txt");
}

TEST_F(DelayArchiveNewItemTest, ListenerNamingTakenEntriesForEverDoesNotHang) {
    options->setOverwrite(Qz_OVERWRITE_PROMPT);
    // The script repeats its last answer, so each question is answered with the same taken name.
    // The add has to give up by itself, as nothing here ever ends the dialogue.
    QzPtr<ReplaceScript> script(new ReplaceScript({{0, L"a.txt"}}));
    context->setFilterListener(script.get());
    QzArchiveItem* const old = find(L"a.txt");
    EXPECT_EQ(add(fileStat(L"a.txt")), nullptr);
    // More than one question shows that the answer was really tried again before the entry was
    // left out.
    EXPECT_GT(script->asked.size(), 1u);
    EXPECT_EQ(find(L"a.txt"), old);
    // Slashes alone name nothing: the entry is left out.
    QzPtr<ReplaceScript> slashes(new ReplaceScript({{0, L"///"}}));
    context->setFilterListener(slashes.get());
    EXPECT_EQ(add(fileStat(L"a.txt")), nullptr);
    EXPECT_EQ(find(L"a.txt"), old);
}

// ---- folders and links ------------------------------------------------------

TEST_F(DelayArchiveNewItemTest, FoldersAreVirtualUnlessOptionsAskForEntries) {
    // Cleared explicitly, so the first half does not depend on what the options hold by default.
    options->setOptionFlags(options->getOptionFlags() & ~QzItemOptionFlags::FolderEntries);
    QzStat plain = folderStat(L"plain");
    QzArchiveFolderItem* const virtualOne =
        archive->addFolder(context.get(), plain, nullptr, options.get());
    ASSERT_NE(virtualOne, nullptr);
    unsigned int const virtualFlags = static_cast<QzArchiveItem*>(virtualOne)->getFlags();
    // A virtual folder stays in the default state: it is there for the tree alone and does not
    // count as an added entry, unlike the real one below.
    EXPECT_EQ(virtualFlags & (QzItemFlag::VirtualFolder | QzItemFlag::StateMask),
              QzItemFlag::VirtualFolder | QzItemFlag::StateDefault);

    options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::FolderEntries);
    QzStat real = folderStat(L"real");
    QzArchiveFolderItem* const realOne =
        archive->addFolder(context.get(), real, nullptr, options.get());
    ASSERT_NE(realOne, nullptr);
    unsigned int const realFlags = static_cast<QzArchiveItem*>(realOne)->getFlags();
    // Both parts are compared at once, so this also fails if the virtual mark is still set.
    EXPECT_EQ(realFlags & (QzItemFlag::VirtualFolder | QzItemFlag::StateMask),
              QzItemFlag::StateAdded);

    // A second add of the same folder gives the first one back unchanged.
    QzStat again = folderStat(L"real");
    again.setAttributes(0x41C00010);
    EXPECT_EQ(archive->addFolder(context.get(), again, nullptr, options.get()), realOne);
    // The attributes of the second status are dropped; the folder keeps those it was made with.
    EXPECT_EQ(static_cast<QzArchiveItem*>(realOne)->getAttributes(), 0x41ED0010u);

    // A status that does not say folder is made one.
    QzStat unmarked = fileStat(L"made");
    QzArchiveFolderItem* const made =
        archive->addFolder(context.get(), unmarked, nullptr, options.get());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(static_cast<QzArchiveItem*>(made)->getFlags() & QzItemFlag::Folder, 0u);
}

TEST_F(DelayArchiveNewItemTest, FolderOfSingleStreamArchiveAndArgumentErrors) {
    // Made without a reader, so the archive starts empty and the count below must stay at 0. The
    // add gives null and does not throw.
    QzPtr<DelayArchive> gzip =
        DelayArchive::create(session.get(), Qz_ARCHIVE_GZIP, nullptr, nullptr);
    QzStat folder = folderStat(L"f");
    EXPECT_EQ(gzip->addFolder(nullptr, folder, nullptr, nullptr), nullptr);
    EXPECT_EQ(gzip->itemCount(QzItemKind::All, true), 0u);

    // A valid link goes along with the empty name below, so the missing name is the only reason
    // for the refusal.
    QzStat nameless = fileStat(L"");
    EXPECT_EQ(codeOf([&] { archive->addFolder(nullptr, nameless, nullptr, nullptr); }), kNoName);
    EXPECT_EQ(codeOf([&] { archive->addLink(nullptr, nameless, link.get(), nullptr, nullptr, 0); }),
              kNoName);
    // The opposite case: the name is good and the link is missing, which gives a different code.
    QzStat named = fileStat(L"n");
    EXPECT_EQ(codeOf([&] { archive->addLink(nullptr, named, nullptr, nullptr, nullptr, 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(
        codeOf([&] { archive->modifyItem(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }),
        QzErr::InvalidArgument);
}

TEST_F(DelayArchiveNewItemTest, MonikerNamingAnotherArchiveStaysTheLink) {
    // The entry name a.txt exists in the open archive as well. Only the archive path tells the two
    // apart, so a match by entry name alone would fail this test.
    QzPtr<QzDataLink> moniker = qzCreateDataLinkMoniker(L"/elsewhere/other.zip", L"a.txt");
    QzStat stat = fileStat(L"copied.txt");
    QzArchiveItem* const made =
        archive->addLink(context.get(), stat, moniker.get(), nullptr, options.get(), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(pending(made)->getDataLink(), moniker.get());
}

TEST_F(DelayArchiveNewItemTest, EncryptedCentralDirectoryEncryptsNewAndConvertedEntries) {
    open(Qz_ARCHIVE_ZIP, true);
    // Lets a.txt be replaced, so that the loop covers a converted entry as well as the new one.
    options->setOverwrite(Qz_OVERWRITE_ALL);
    for (wchar_t const* name : {L"new.txt", L"a.txt"}) {
        QzArchiveItem* const made = add(fileStat(name, 5));
        ASSERT_NE(made, nullptr) << name;
        unsigned int keyBits = 0;
        // Nothing in the status asks for encryption; 3 and 256 are the values CentralEnd reports
        // for the central directory.
        EXPECT_EQ(made->getEncryptMethod(&keyBits, nullptr), 3u) << name;
        EXPECT_EQ(keyBits, 256u) << name;
    }
}

// ---- modifyItem -------------------------------------------------------------

TEST_F(DelayArchiveNewItemTest, KindChangesKeepTheName) {
    // The status bears another name on purpose: a change of kind must not act as a rename.
    QzStat toFolder = folderStat(L"ignored");
    QzArchiveItem* const folder =
        archive->modifyItem(context.get(), find(L"a.txt"), &toFolder, nullptr, nullptr, nullptr);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(archive->findItem(L"a.txt", QzItemKind::Folders), folder);
    EXPECT_EQ(archive->findItem(L"a.txt", QzItemKind::Files), nullptr);
    // modifyItem takes the name out of the caller's status. Code that reuses a status after such a
    // call must not count on its name.
    EXPECT_EQ(toFolder.getUsageMask() & QzStatMask::Name, 0);

    QzStat toFile = fileStat(L"ignored");
    // Starts from empty because a folder with contents would be refused. The link is passed along
    // because the new file needs data.
    QzArchiveItem* const file =
        archive->modifyItem(context.get(), find(L"empty"), &toFile, nullptr, link.get(), nullptr);
    ASSERT_NE(file, nullptr);
    // Found among the files only, so the folder is really gone and does not linger beside the file
    // under the same name.
    EXPECT_EQ(archive->findItem(L"empty", QzItemKind::Files), file);
    EXPECT_EQ(archive->findItem(L"empty", QzItemKind::Folders), nullptr);
    EXPECT_NE(file->getFlags() & QzItemFlag::File, 0u);
    EXPECT_EQ(pending(file)->getDataLink(), link.get());
}

TEST_F(DelayArchiveNewItemTest, NonEmptyFolderIsNeverTurnedIntoAFile) {
    QzArchiveItem* const dir = find(L"dir");
    QzStat toFile = fileStat(L"dir");
    // The refusal has to come before anything is changed: the same folder object and its contents
    // are still found afterwards.
    EXPECT_EQ(codeOf([&] {
                  archive->modifyItem(context.get(), dir, &toFile, nullptr, link.get(), nullptr);
              }),
              kRefused);
    EXPECT_EQ(find(L"dir"), dir);
    EXPECT_NE(find(L"dir/b.txt"), nullptr);

    // Through an add that would replace the folder: nothing is added, and
    // the failure is the file's alone.
    options->setOverwrite(Qz_OVERWRITE_ALL);
    // Even the rule that replaces all entries does not override this, since replacing the folder
    // would lose dir/b.txt with it.
    EXPECT_EQ(codeOf([&] { add(fileStat(L"dir")); }), kRefused);
    EXPECT_NE(find(L"dir/b.txt"), nullptr);
}

TEST_F(DelayArchiveNewItemTest, ChangesInPlaceOrByConversion) {
    // ZIP: a status change alone changes the reader's own entry in place.
    QzArchiveItem* const a = find(L"a.txt");
    QzStat size;
    // Only the size is marked as given, so this is a pure status change with neither a rename nor
    // a change of kind in it.
    size.setUsageMask(0);
    size.setSize(4242);
    EXPECT_EQ(archive->modifyItem(context.get(), a, &size, nullptr, nullptr, nullptr), a);
    // The same object with a new size and no pending data: it was not converted.
    EXPECT_EQ(pending(a), nullptr);
    EXPECT_EQ(a->getSize(), 4242u);

    // A data link converts the entry; it keeps its name and place.
    QzArchiveItem* const b = find(L"dir/b.txt");
    QzArchiveItem* const converted =
        archive->modifyItem(context.get(), b, nullptr, nullptr, link.get(), nullptr);
    ASSERT_NE(pending(converted), nullptr);
    EXPECT_EQ(find(L"dir/b.txt"), converted);
    EXPECT_EQ(pending(converted)->getDataLink(), link.get());
    // Converting is a change to an existing entry, so the state is not that of an added one.
    EXPECT_EQ(converted->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateOther);

    // Any other type converts on a status change.
    open(Qz_ARCHIVE_TAR);
    QzStat tarSize;
    tarSize.setUsageMask(0);
    tarSize.setSize(1);
    // Looked up again because open has replaced the archive, and a belongs to the one before.
    QzArchiveItem* const tarA =
        archive->modifyItem(context.get(), find(L"a.txt"), &tarSize, nullptr, nullptr, nullptr);
    ASSERT_NE(pending(tarA), nullptr);
    EXPECT_EQ(tarA->getSize(), 1u);
}

TEST_F(DelayArchiveNewItemTest, DeletedEntryComesBackWithAState) {
    QzArchiveItem* const a = find(L"a.txt");
    // The reader's own entry is changed through its update interface, since it is no pending entry
    // whose setFlags could be called directly.
    auto* const update = qzQuery<QzArchiveItemUpdate>(a);
    update->setFlags(QzItemFlag::StateDeleted, QzItemFlag::StateDefault);
    // With no status, folder, link or options given there is nothing to change but the state, and
    // the call still brings the entry back.
    EXPECT_EQ(archive->modifyItem(context.get(), a, nullptr, nullptr, nullptr, nullptr), a);
    EXPECT_EQ(a->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateDefault);

    // A deleted new entry is new again.
    QzArchiveItem* const made = add(fileStat(L"fresh.txt"));
    pending(made)->setFlags(QzItemFlag::StateDeleted, 0);
    EXPECT_EQ(archive->modifyItem(context.get(), made, nullptr, nullptr, nullptr, nullptr), made);
    // The state restored depends on where the entry came from: the reader's goes back to default,
    // while this one was never in the reader and so must be added again.
    EXPECT_EQ(made->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateAdded);
}

TEST_F(DelayArchiveNewItemTest, RenameThroughStatusMovesTheEntry) {
    QzStat moved = fileStat(L"dir/moved.txt");
    QzArchiveItem* result = nullptr;
    // The result is assigned inside the call, so it stays null if the rename throws.
    unsigned int const code = codeOf([&] {
        result =
            archive->modifyItem(context.get(), find(L"a.txt"), &moved, nullptr, nullptr, nullptr);
    });
    if (code == QzErr::NotSupported) GTEST_SKIP() << "renameItem is not built on this branch";
    ASSERT_EQ(code, 0u);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(find(L"dir/moved.txt"), result);
    // A move and not a copy: nothing may be left under the old name.
    EXPECT_EQ(find(L"a.txt"), nullptr);
}

}  // namespace

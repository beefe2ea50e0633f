// FileSearch: the results of wildcard searches on trees made by the tests,
// compared with find(1) on the same tree; progress notices, the filter
// listener, the result getters, name conversion and path storage.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QzArchiveServices.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/text/QzWildcard.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/NullArchiveRoot.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace fs = std::filesystem;

namespace {

using testsupport::codeOf;
using testsupport::linesOf;
using testsupport::narrow;
using testsupport::NoThrow;
using testsupport::runShell;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// ---- text helpers (the trees use ASCII names only) --------------------------

std::string replaceAll(std::string text, std::string const& from, std::string const& to) {
    // The scan resumes after the inserted text, so a replacement that itself contains the searched
    // text is not replaced again. The searched text must not be empty: an empty string is found at
    // any position and the loop would not end. Example: "{S}/a*" with "{S}" to "/t" becomes
    // "/t/a*".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- doubles of the archive layer -------------------------------------------

// The parts of the item filter that a search never calls.
class UnusedFilterParts : public QzItemFilter {
  public:
    // Throwing NotSupported makes an unexpected call show up in the test instead of answering with
    // an invented value. The noreturn mark lets the overrides that have a return type call this
    // and end without a return statement.
    [[noreturn]] static void unused() { throw QzException(QzErr::NotSupported); }
    unsigned int sizeMax(unsigned int) const override { unused(); }
    unsigned int load(void const*, unsigned int, unsigned int) override { unused(); }
    unsigned int save(void*, unsigned int, unsigned int) const override { unused(); }
    void setUsageMask(unsigned int) override { unused(); }
    void setUsageMask(unsigned int, unsigned int) override { unused(); }
    unsigned int getFilterFlags() override { unused(); }
    void setFilterFlags(unsigned int) override { unused(); }
    wchar_t const* getName() override { unused(); }
    void setName(wchar_t const*) override { unused(); }
    wchar_t const* getDescription() override { unused(); }
    void setDescription(wchar_t const*) override { unused(); }
    wchar_t const* getIncludePattern() override { unused(); }
    void removeIncludePattern(wchar_t const*) override { unused(); }
    void setIncludePattern(wchar_t const*) override { unused(); }
    void removeExcludePattern(wchar_t const*) override { unused(); }
    void setExcludePattern(wchar_t const*) override { unused(); }
    void setIncludeFileTypes(unsigned int) override { unused(); }
    void setExcludeFileTypes(unsigned int) override { unused(); }
    unsigned long long getMinSize() override { unused(); }
    void setMinSize(unsigned long long) override { unused(); }
    unsigned long long getMaxSize() override { unused(); }
    void setMaxSize(unsigned long long) override { unused(); }
    QzDate getMinDate(Qz_DATE_TYPE) override { unused(); }
    void setMinDate(QzDate const&, Qz_DATE_TYPE) override { unused(); }
    QzDate getMaxDate(Qz_DATE_TYPE) override { unused(); }
    void setMaxDate(QzDate const&, Qz_DATE_TYPE) override { unused(); }
    QzDateSpan getNewerDate(Qz_DATE_TYPE) override { unused(); }
    void setNewerDate(QzDateSpan const&, Qz_DATE_TYPE) override { unused(); }
    QzDateSpan getOlderDate(Qz_DATE_TYPE) override { unused(); }
    void setOlderDate(QzDateSpan const&, Qz_DATE_TYPE) override { unused(); }
    QzDate getRelativeDate() override { unused(); }
    void setRelativeDate(QzDate const&) override { unused(); }
    void reset() override { unused(); }

  protected:
    // Protected, so code outside the derived classes cannot delete an object through this type.
    ~UnusedFilterParts() = default;
};

// An item filter with name patterns and the hidden file type, enough for
// the criteria a search hands on.
class FilterDouble final : public QzImplements<UnusedFilterParts> {
    // The constructor and destructor below are private, so the maker behind qzMake needs this
    // access to build the object.
    friend struct ::QzMaker;

  public:
    // The return type is the interface and not the class because the address of this function is
    // handed to qzSetItemFilterFactory. Tests that need the extra setters get the class back
    // through asDouble.
    static QzPtr<QzItemFilter> create() { return qzMake<FilterDouble>(); }

    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int getUsageMask() override { return usage; }
    void setFilterFlags(unsigned int set, unsigned int clear) override {
        // Clearing comes before setting, so a bit named in both arguments ends up set. With set 0
        // and clear QZ_FILTER_CASE_SENSITIVE the initial flags become 0.
        flags = (flags & ~clear) | set;
    }
    // Packs the patterns one after another, each closed by a zero character, with one more zero to
    // end the list; without patterns the result is just that last zero. The pointer leads into the
    // member buffer, so it holds until the next call rebuilds the buffer or the filter goes away.
    wchar_t const* getExcludePattern() override {
        packed.clear();
        for (std::wstring const& e : excludes) {
            packed += e;
            packed += L'\0';
        }
        packed += L'\0';
        return packed.c_str();
    }
    // The usage bit is raised only when add really stored something. A pattern that shrinks to
    // nothing, such as "/", therefore neither restricts the filter nor makes it look restricted.
    void addIncludePattern(wchar_t const* pattern) override {
        if (add(includes, pattern)) usage |= QzFilterUsage::IncludePatterns;
    }
    void addExcludePattern(wchar_t const* pattern) override {
        if (add(excludes, pattern)) usage |= QzFilterUsage::ExcludePatterns;
    }
    unsigned int getIncludeFileTypes() override { return includeTypes; }
    unsigned int getExcludeFileTypes() override { return excludeTypes; }
    // Only the hidden type is judged here, whatever other type bits are set. A hidden item fails
    // if an include mask is in use without the hidden bit, or if an exclude mask is in use with
    // it; an item that is not hidden passes both tests and goes on to the name patterns.
    bool isMatch(QzStat const& stat) override {
        bool const hidden = (stat.getAttributes() & QZ_FS_ATTR_HIDDEN) != 0;
        if ((usage & QzFilterUsage::IncludeFileTypes) && hidden &&
            !(includeTypes & QZ_FILTER_TYPE_HIDDEN))
            return false;
        if ((usage & QzFilterUsage::ExcludeFileTypes) && hidden &&
            (excludeTypes & QZ_FILTER_TYPE_HIDDEN))
            return false;
        // A record whose usage mask has no name cannot be held against patterns, so it is accepted
        // instead of being matched with a meaningless name.
        if ((stat.getUsageMask() & QzStatMask::Name) && (!includes.empty() || !excludes.empty()))
            return isNameMatch(stat.getName().c_str());
        return true;
    }
    // The name is folded just as add folded the patterns, so both sides compare in the same case.
    // An empty include list admits any name, and an exclude match wins over an include match: with
    // include *.c and exclude t.c, one.c passes and t.c does not.
    bool isNameMatch(wchar_t const* name) override {
        if (!name) throw QzException(QzErr::InvalidArgument);
        std::wstring const n = fold(name);
        auto const matches = [&](std::wstring const& p) {
            return qzFileMatchUnix(n.c_str(), p.c_str());
        };
        if (!includes.empty() && std::none_of(includes.begin(), includes.end(), matches))
            return false;
        return std::none_of(excludes.begin(), excludes.end(), matches);
    }
    // Copies from another filter the parts picked by the mask, leaving the source untouched. The
    // cast is unchecked, so the other filter must be a FilterDouble too, and it must be a
    // different object, since the loops append to this filter's lists while reading the source's.
    void merge(QzItemFilter* other, unsigned int mask) override {
        if (!other) throw QzException(QzErr::InvalidArgument);
        auto* const source = static_cast<FilterDouble*>(other);
        // Flags come first because adding a pattern folds it by the flags in force at that moment.
        // They are joined, not replaced: merging can turn case sensitivity on but cannot turn it
        // off.
        flags |= source->flags;
        // A part is taken when the source uses it and the mask asks for it; either alone is not
        // enough.
        unsigned int const chosen = source->usage & mask;
        if (chosen & QzFilterUsage::IncludePatterns)
            for (std::wstring const& p : source->includes)
                addIncludePattern(p.c_str());
        if (chosen & QzFilterUsage::ExcludePatterns)
            for (std::wstring const& p : source->excludes)
                addExcludePattern(p.c_str());
        // Type masks replace the earlier ones, unlike patterns, which are added to those already
        // there.
        if (chosen & QzFilterUsage::IncludeFileTypes) includeTypes = source->includeTypes;
        if (chosen & QzFilterUsage::ExcludeFileTypes) excludeTypes = source->excludeTypes;
        // The pattern bits were raised by the add methods above, for patterns really stored, so
        // just the two type bits are left to carry over.
        usage |= chosen & (QzFilterUsage::IncludeFileTypes | QzFilterUsage::ExcludeFileTypes);
    }

    void setExcludeTypes(unsigned int types) {
        excludeTypes = types;
        usage |= QzFilterUsage::ExcludeFileTypes;
    }
    void setIncludeTypes(unsigned int types) {
        includeTypes = types;
        usage |= QzFilterUsage::IncludeFileTypes;
    }
    unsigned int getFlags() const { return flags; }

  private:
    FilterDouble() = default;
    ~FilterDouble() override = default;

    // Lowers the text one character at a time unless the case flag is set. Patterns pass through
    // here when they are added and are not folded again later, so the case flag has to be settled
    // before the first pattern.
    std::wstring fold(wchar_t const* text) const {
        std::wstring s(text);
        if (!(flags & QZ_FILTER_CASE_SENSITIVE))
            for (wchar_t& c : s)
                c = static_cast<wchar_t>(towlower(c));
        return s;
    }
    // Returns whether a pattern was stored, which the callers use to decide on the usage bit. One
    // trailing slash is dropped, so "sub/" is kept as "sub", while "" and "/" leave nothing and
    // are refused. Duplicates are kept; they do not change a match.
    bool add(std::vector<std::wstring>& list, wchar_t const* pattern) {
        if (!pattern) throw QzException(QzErr::InvalidArgument);
        std::wstring p = fold(pattern);
        if (!p.empty() && p.back() == L'/') p.pop_back();
        if (p.empty()) return false;
        list.push_back(p);
        return true;
    }

    // Tells which kinds of criteria are in force. The type masks below count for nothing until
    // their bit is set here, so a mask of 0 in use differs from a mask not in use.
    unsigned int usage = 0;
    unsigned int flags = QZ_FILTER_CASE_SENSITIVE;
    unsigned int includeTypes = 0;
    unsigned int excludeTypes = 0;
    std::vector<std::wstring> includes;
    std::vector<std::wstring> excludes;
    // Owns the text that getExcludePattern hands out; a local string there would leave the caller
    // with a dangling pointer.
    std::wstring packed;
};

// The cast is unchecked and holds because the filters given to it in these tests come from
// FilterDouble::create. The result is a plain pointer without a reference of its own, so the QzPtr
// must outlive its use.
FilterDouble* asDouble(QzPtr<QzItemFilter> const& filter) {
    return static_cast<FilterDouble*>(filter.get());
}

// One record serves both kinds of notice: total has a meaning when begin is true and result when
// it is false, and the other one is stored as 0. The text is a copy and outlives the call; root
// and item are bare pointers kept for comparison.
struct Notice {
    bool begin;
    std::string text;
    Qz_PROGRESS phase;
    unsigned long long total;
    unsigned int result;
    QzArchiveRootFolder* root;
    QzArchiveItem* item;
};

// Records the notices and answers them as the test says.
class ContextDouble final : public QzImplements<QzArchiveContext>, public QzArchiveContextNotify {
  public:
    // Returns the class itself, not the interface, so that a test can set the answer and read the
    // notices.
    static QzPtr<ContextDouble> create() { return QzPtr<ContextDouble>(new ContextDouble()); }

    void* getInterface(unsigned int id) override {
        // The cast is needed because the result travels as a void pointer, which forgets its type.
        // The class has two bases, and the notify part may lie at another address than the object
        // itself, so a bare "this" would give the receiver the wrong part.
        return id == 0 ? static_cast<QzArchiveContextNotify*>(this) : nullptr;
    }
    unsigned int notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, wchar_t const* text,
                                     unsigned long long total) override {
        return record({true, narrow(text), phase, total, 0, root, item});
    }
    unsigned int notifyProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                unsigned long long, unsigned long long) override {
        // A non-fatal failure: the test is marked as failed but the search runs on, so the notices
        // that follow can still be checked.
        ADD_FAILURE() << "a search sends no progress between its begin and end notices";
        return 0;
    }
    unsigned int notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                   Qz_PROGRESS phase, wchar_t const* text,
                                   unsigned int result) override {
        return record({false, narrow(text), phase, 0, result, root, item});
    }
    QzPtr<QzSplitArchiveListener> getSplitListener() override { return {}; }

    // Kept in the order of arrival, which tests rely on when they pair begin with end or look for
    // the start folder at the front.
    std::vector<Notice> notices;
    // Called with each notice and its 0-based index; answers 0 when unset.
    std::function<unsigned int(Notice const&, size_t)> answer;

  private:
    ContextDouble() = default;
    ~ContextDouble() override = default;
    // The notice is stored before the answer is asked for. Hence the notice that stops a search is
    // counted too, and the index handed on is the position of the notice just stored: the first
    // call gets 0.
    unsigned int record(Notice const& notice) {
        notices.push_back(notice);
        return answer ? answer(notice, notices.size() - 1) : 0;
    }
};

// The strings are copies made when the call arrives, so they show what the search offered even if
// the answer then changes the record.
struct FilterCall {
    std::string path;
    std::string storedName;
    QzItemFilterListener::FILTER_ACTION action;
    QzArchiveRootFolder* root;
};

class ListenerDouble final : public QzImplements<QzItemFilterListener> {
  public:
    static QzPtr<ListenerDouble> create() { return QzPtr<ListenerDouble>(new ListenerDouble()); }
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onFilterItem(QzArchiveRootFolder* root, wchar_t const* name, QzStat& stat,
                              FILTER_ACTION action) override {
        // Recording comes before answering for two reasons: the answer may rename the item in the
        // record, and an answer that looks at the size of the list, as the abort test does, has to
        // find the current call already counted.
        calls.push_back({narrow(name), narrow(stat.getName().c_str()), action, root});
        return answer ? answer(calls.back(), stat) : 0;
    }

    std::vector<FilterCall> calls;
    std::function<unsigned int(FilterCall const&, QzStat&)> answer;

  private:
    ListenerDouble() = default;
    ~ListenerDouble() override = default;
};

class RootDouble final : public testsupport::NullArchiveRoot {
  public:
    static QzPtr<RootDouble> create() { return QzPtr<RootDouble>(new RootDouble()); }
    // The current count, read by a balanced addRef and release.
    int32_t count() {
        // addRef answers with the count including the reference it has just taken, so one is
        // subtracted to get the count before. With a single owner it returns 2 and the result is
        // 1.
        int32_t const n = addRef() - 1;
        release();
        return n;
    }

  private:
    RootDouble() = default;
    ~RootDouble() override = default;
};

// ---- running searches and find(1) --------------------------------------------

// The results below the search folder (from getFileName), sorted.
std::vector<std::string> resultNames(QzFileSearch& search) {
    // The search path ends in a slash, so cutting off its length leaves names without a leading
    // slash, in the same form as runFind returns them.
    std::string const prefix = narrow(search.getSearchPath());
    std::vector<std::string> names;
    for (unsigned int i = 0; i < search.getCount(); ++i) {
        QzString name;
        std::string const path = narrow(search.getFileName(i, name).c_str());
        // Expected, not asserted: the fatal assertions of GoogleTest need a function that returns
        // void.
        EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
        names.push_back(path.substr(prefix.size()));
    }
    // Folders are read in no fixed order, so the names are sorted here and in runFind to make the
    // two lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The lines find prints below start, sorted.
std::vector<std::string> runFind(std::string const& start, std::string const& options,
                                 bool follow) {
    // The link option must stand before the start folder, where find looks for it. The start
    // folder is put in single quotes, and so are the option patterns that contain it, so that the
    // shell does not expand them; the folder name must therefore hold no single quote itself.
    // Messages of find are discarded because only the printed names are compared.
    std::string const command = std::string("find ") + (follow ? "-L " : "") + "'" + start + "' " +
                                replaceAll(options, "{S}", start) + " 2>/dev/null";
    int status = 0;
    std::string const out = runShell(command, &status);  // 1 after reporting a link loop
    // Only -1 is treated as a failure to run. Any other status is accepted, since find prints its
    // names even when it also complains about a link loop.
    if (status == -1) ADD_FAILURE() << "cannot run " << command;
    std::vector<std::string> lines;
    for (std::string line : linesOf(out)) {
        // A line that does not lie below the start folder is kept whole, so it shows up as a
        // difference instead of being cut to something plausible. The loop variable is a copy,
        // which makes the erase harmless to the split output.
        if (line.compare(0, start.size() + 1, start + "/") == 0) line.erase(0, start.size() + 1);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool findIsAvailable() {
    // A find that does not know the --version option counts as unavailable too, and the
    // comparisons with it are then left out.
    return std::system("find --version >/dev/null 2>&1") == 0;
}

// ---- the shared fixture tree ---------------------------------------------------

class FileSearchTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. It installs the filter factory, without which
    // find fails with MissingObject, so a test that changes the factory has to put this one back
    // for the tests after it.
    static void SetUpTestSuite() {
        qzSetItemFilterFactory(&FilterDouble::create);
        tree = new TempFolder("velborc-search-");  // shared by the suite, read only
        fs::path const t = tree->root;
        // The five bytes matter: LinkNotFollowedIsTheLinkItself reads this size through link_file.
        writeFile(t / "a.txt", "hello");
        writeFile(t / "b.log");
        writeFile(t / ".hidden.txt");
        writeFile(t / "c.c");
        writeFile(t / "x1.c");
        writeFile(t / "Upper.TXT");
        // A relative link target is taken from the folder the link lies in, not from the current
        // folder of the process, so these links work wherever the tree is made.
        fs::create_symlink("a.txt", t / "link_file");
        fs::create_symlink("sub", t / "link_dir");
        // Links without a target stay results even when links are followed: find -L falls back to
        // the link itself there, and the search has to do the same.
        fs::create_symlink("nowhere", t / "dangling.txt");
        fs::create_symlink("missing/target", t / "broken.log");
        // A folder with the name of a file. A search for *.txt without the folders flag must leave
        // it out of the results and yet walk it to reach inner.txt.
        fs::create_directories(t / "dir.txt");
        writeFile(t / "dir.txt" / "inner.txt");
        fs::create_directories(t / "sub" / "deep");
        writeFile(t / "sub" / "a.txt");
        writeFile(t / "sub" / "s.txt");
        writeFile(t / "sub" / "t.c");
        writeFile(t / "sub" / ".dot.c");
        writeFile(t / "sub" / "deep" / "u.txt");
        writeFile(t / "sub" / "deep" / "v.log");
        fs::create_symlink("..", t / "sub" / "deep" / "up");  // a loop back to sub
        fs::create_directories(t / ".git" / "objects");
        writeFile(t / ".git" / "g.txt");
        writeFile(t / ".git" / "config");
        writeFile(t / ".git" / "objects" / "o.c");
        fs::create_directories(t / "alpha" / "b");
        fs::create_directories(t / "alpha" / "x" / "b");
        writeFile(t / "alpha" / "b" / "one.c");
        writeFile(t / "alpha" / "b" / "two.txt");
        writeFile(t / "alpha" / "x" / "b" / "deep.c");
        fs::create_directories(t / "ab" / "b");
        fs::create_directories(t / "ab" / "c");
        writeFile(t / "ab" / "b" / "three.c");
        writeFile(t / "ab" / "c" / "four.c");
        fs::create_directories(t / "beta" / "b");
        writeFile(t / "beta" / "b" / "five.c");
        fs::create_symlink("alpha", t / "alink");
        fs::create_directories(t / "empty");
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }

  public:
    // Public because expand, which is not a member, calls it. It may be used only while the suite
    // is set up, since the tree pointer is null before and after.
    static std::string rootText() { return tree->root; }
    static std::wstring rootWide() { return widen(rootText()); }

  protected:
    // A search relative to the fixture tree.
    static QzPtr<QzFileSearch> newSearch(QzArchiveContext* context = nullptr) {
        QzPtr<QzFileSearch> search = qzCreateFileSearch(context);
        // Without this, relative patterns would be taken from the current folder of the process
        // and not from the tree.
        search->setRelativePath(rootWide().c_str());
        return search;
    }

    static TempFolder* tree;
};

TempFolder* FileSearchTest::tree = nullptr;

// ---- results against find(1) -------------------------------------------------

struct FindCase {
    char const* pattern;  // "{T}" stands for the fixture root
    // Without the flag for following links: the test runs each case both with and without it and
    // adds it there.
    unsigned int flags;
    std::vector<char const*> excludes;  // "{T}" likewise
    char const* start;                  // the search folder below the root, "" for the root
    char const* findOptions;            // "{S}" stands for the start folder
    unsigned int excludeTypes;          // hidden-type exclusion of the caller's filter
    char const* include;                // an include pattern of the caller's filter
};

FindCase const kFindCases[] = {
    {"*", 0, {}, "", "-mindepth 1 -maxdepth 1 ! -type d", 0, nullptr},
    {"*", Qz_SEARCH_FOLDERS, {}, "", "-mindepth 1 -maxdepth 1 ! -type d", 0, nullptr},
    {"*", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d", 0, nullptr},
    {"*", Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS, {}, "", "-mindepth 1", 0, nullptr},
    {"*.txt", 0, {}, "", "-mindepth 1 -maxdepth 1 ! -type d -name '*.txt'", 0, nullptr},
    {"*.txt", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d -name '*.txt'", 0, nullptr},
    {"*.txt",
     Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS,
     {},
     "",
     "-mindepth 1 -name '*.txt'",
     0,
     nullptr},
    {"?.c", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d -name '?.c'", 0, nullptr},
    {"?1.?", 0, {}, "", "-mindepth 1 -maxdepth 1 ! -type d -name '?1.?'", 0, nullptr},
    {"*.TXT", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d -name '*.TXT'", 0, nullptr},
    {"a.txt", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d -name a.txt", 0, nullptr},
    {"sub/*.c", 0, {}, "sub", "-mindepth 1 -maxdepth 1 ! -type d -name '*.c'", 0, nullptr},
    {"sub/*", Qz_SEARCH_RECURSE, {}, "sub", "-mindepth 1 ! -type d", 0, nullptr},
    {"sub/", 0, {}, "sub", "-mindepth 1 -maxdepth 1 ! -type d", 0, nullptr},
    {"sub/", Qz_SEARCH_RECURSE, {}, "sub", "-mindepth 1 ! -type d", 0, nullptr},
    {"a*/b/*.c", 0, {}, "", "-mindepth 3 -maxdepth 3 ! -type d -path '{S}/a*/b/*.c'", 0, nullptr},
    {"a*/b/*.c",
     Qz_SEARCH_RECURSE,
     {},
     "",
     "-mindepth 1 ! -type d -path '{S}/a*/b/*.c'",
     0,
     nullptr},
    {"*/b/*", 0, {}, "", "-mindepth 3 -maxdepth 3 ! -type d -path '{S}/*/b/*'", 0, nullptr},
    {"{T}/a*/b/*.c",
     0,
     {},
     "",
     "-mindepth 3 -maxdepth 3 ! -type d -path '{S}/a*/b/*.c'",
     0,
     nullptr},
    {"{T}/a.txt",
     Qz_SEARCH_RECURSE,
     {},
     "",
     "-mindepth 1 -maxdepth 1 ! -type d -name a.txt",
     0,
     nullptr},
    {"{T}/a.txt",
     Qz_SEARCH_RECURSE | Qz_SEARCH_KEEP_RECURSION,
     {},
     "",
     "-mindepth 1 ! -type d -name a.txt",
     0,
     nullptr},
    {"*", Qz_SEARCH_RECURSE, {"*.log"}, "", "-mindepth 1 ! -type d ! -name '*.log'", 0, nullptr},
    {"*.c",
     Qz_SEARCH_RECURSE,
     {"t.c", "?1.c"},
     "",
     "-mindepth 1 ! -type d -name '*.c' ! -name t.c ! -name '?1.c'",
     0,
     nullptr},
    {"*",
     Qz_SEARCH_RECURSE,
     {"deep/*.txt"},
     "",
     "-mindepth 1 ! -type d ! -path '{S}/deep/*.txt' ! -path '{S}/*/deep/*.txt'",
     0,
     nullptr},
    {"*",
     Qz_SEARCH_RECURSE,
     {"{T}/sub/*"},
     "",
     "-mindepth 1 ! -type d ! -path '{S}/sub/*'",
     0,
     nullptr},
    {"sub/*.c",
     0,
     {"sub/t*.c"},
     "sub",
     "-mindepth 1 -maxdepth 1 ! -type d -name '*.c' ! -name 't*.c'",
     0,
     nullptr},
    {"*",
     Qz_SEARCH_RECURSE,
     {},
     "",
     "-mindepth 1 -name '.*' -prune -o ! -type d -print",
     QZ_FILTER_TYPE_HIDDEN,
     nullptr},
    {"*",
     Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS,
     {},
     "",
     "-mindepth 1 -name '.*' -prune -o -print",
     QZ_FILTER_TYPE_HIDDEN,
     nullptr},
    {"*", Qz_SEARCH_RECURSE, {}, "", "-mindepth 1 ! -type d", 0, "*.log"},
};

// The root is known only once the suite is set up, while the table is built earlier, so the
// patterns carry the marker until a test runs.
std::string expand(char const* text) {
    return replaceAll(text, "{T}", FileSearchTest::rootText());
}

TEST_F(FileSearchTest, ResultsMatchFindOnTheSameTree) {
    if (!findIsAvailable()) GTEST_SKIP() << "find(1) is not installed";
    for (FindCase const& c : kFindCases) {
        for (bool follow : {false, true}) {
            std::string const pattern = expand(c.pattern);
            SCOPED_TRACE(pattern + (follow ? " (links followed)" : "") + " flags " +
                         std::to_string(c.flags));
            // Stays empty for a case without criteria, so searches with a null filter are covered
            // by the same table.
            QzPtr<QzItemFilter> filter;
            if (!c.excludes.empty() || c.excludeTypes || c.include) {
                filter = FilterDouble::create();
                for (char const* e : c.excludes)
                    filter->addExcludePattern(widen(expand(e)).c_str());
                // Excluding the hidden type must also keep the search out of hidden folders. The
                // find options of these cases prune them, so .git/objects/o.c is missing along
                // with .hidden.txt although its own name has no leading dot.
                if (c.excludeTypes) asDouble(filter)->setExcludeTypes(c.excludeTypes);
                // An include pattern in the caller's filter does not narrow the results: the case
                // with *.log expects the same list as the plain recursive search for "*".
                if (c.include) filter->addIncludePattern(widen(c.include).c_str());
            }
            QzPtr<QzFileSearch> search = newSearch();
            unsigned int const flags = c.flags | (follow ? Qz_SEARCH_FOLLOW_LINKS : 0);
            unsigned int const count =
                search->find(widen(pattern).c_str(), flags, filter.get(), nullptr);

            // An empty start adds no slash, because the comparison below appends one itself. "sub"
            // gives the root followed by "/sub" and an expected search path ending in "/sub/".
            std::string const start = rootText() + (*c.start ? std::string("/") + c.start : "");
            EXPECT_EQ(narrow(search->getSearchPath()), start + "/");
            std::vector<std::string> const ours = resultNames(*search);
            EXPECT_EQ(count, ours.size());
            EXPECT_EQ(ours, runFind(start, c.findOptions, follow));
        }
    }
}

TEST_F(FileSearchTest, CallersFilterIsLeftAsItWas) {
    QzPtr<QzItemFilter> filter = FilterDouble::create();
    // Done before any pattern is added, as patterns are folded on arrival. The flags are now 0, so
    // a case flag that leaked from the search into this filter would be visible at the end.
    filter->setFilterFlags(0, QZ_FILTER_CASE_SENSITIVE);
    filter->addExcludePattern(L"*.log");
    filter->addExcludePattern(L"deep/*");
    filter->addIncludePattern(L"*.c");
    asDouble(filter)->setExcludeTypes(QZ_FILTER_TYPE_HIDDEN);
    unsigned int const usage = filter->getUsageMask();

    QzPtr<QzFileSearch> search = newSearch();
    search->find(L"*", Qz_SEARCH_RECURSE | Qz_SEARCH_CASE_SENSITIVE, filter.get(), nullptr);
    EXPECT_GT(search->getCount(), 0u);
    EXPECT_EQ(filter->getUsageMask(), usage);
    EXPECT_EQ(asDouble(filter)->getFlags(), 0u) << "the case flag goes to the working filter";
    wchar_t const* excludes = filter->getExcludePattern();
    EXPECT_STREQ(excludes, L"*.log");
    EXPECT_STREQ(excludes + 6, L"deep/*");
    EXPECT_EQ(excludes[13], L'\0');
}

TEST_F(FileSearchTest, ResultsComeBreadthFirstWithoutDots) {
    QzPtr<QzFileSearch> search = newSearch();
    // The folders flag is needed for the check on parents below: without it folders are not
    // results and no parent would ever have been seen.
    search->find(L"*", Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS, nullptr, nullptr);
    std::string const prefix = narrow(search->getSearchPath());
    size_t lastDepth = 0;
    std::set<std::string> seen;
    for (unsigned int i = 0; i < search->getCount(); ++i) {
        QzString name;
        std::string const rel = narrow(search->getFileName(i, name).c_str()).substr(prefix.size());
        // Depth is the number of slashes: sub has 0, sub/a.txt 1 and sub/deep/u.txt 2. Breadth
        // first means this number never falls from one result to the next.
        size_t const depth = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
        EXPECT_GE(depth, lastDepth) << rel;
        lastDepth = depth;
        // For a name without a slash rfind gives npos, and npos + 1 wraps round to 0, so the whole
        // name is taken.
        std::string const last = rel.substr(rel.rfind('/') + 1);
        EXPECT_NE(last, ".");
        EXPECT_NE(last, "..");
        // A folder is offered before its contents.
        if (depth > 0) {
            EXPECT_TRUE(seen.count(rel.substr(0, rel.rfind('/')))) << rel;
        }
        seen.insert(rel);
    }
}

TEST_F(FileSearchTest, SearchAgainKeepsOnlyItsOwnResults) {
    QzPtr<QzFileSearch> search = newSearch();
    // Fills the object with results first; the second search on the same object must drop them, or
    // its count would not be 1.
    EXPECT_GT(search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr), 3u);
    EXPECT_EQ(search->find(L"alpha/b/*.c", 0, nullptr, nullptr), 1u);
    EXPECT_EQ(narrow(search->getSearchPath()), rootText() + "/alpha/b/");
    EXPECT_EQ(resultNames(*search), std::vector<std::string>{"one.c"});
}

// ---- patterns that climb and absolute patterns ---------------------------------

TEST_F(FileSearchTest, ClimbingPatternIsRebasedAndKeepsItsFolders) {
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    search->setRelativePath((rootWide() + L"/sub/deep").c_str());
    ASSERT_EQ(search->getPathStorage(), Qz_PATH_STORE_SPECIFY);
    // Two steps up from sub/deep lead to the root of the tree, so the files searched are those in
    // alpha/b. The climb takes the pattern out of the relative path, which the search answers by
    // moving that path up to the root and switching the storage mode, as the next checks show.
    EXPECT_EQ(search->find(L"../../alpha/b/*.c", 0, nullptr, nullptr), 1u);
    EXPECT_EQ(narrow(search->getSearchPath()), rootText() + "/alpha/b/");
    EXPECT_EQ(search->getPathStorage(), Qz_PATH_STORE_CURRENT);
    EXPECT_EQ(narrow(search->getRelativePath()), rootText() + "/");
    QzStat stat;
    search->getItem(0, stat);
    // The stored name keeps the folders below the new relative path. With the mode set at the
    // start it would have been the bare file name.
    EXPECT_STREQ(stat.getName().c_str(), L"alpha/b/one.c");

    // Without storage mode 2 nothing is rebased but the pattern.
    QzPtr<QzFileSearch> plain = qzCreateFileSearch(nullptr);
    plain->setRelativePath((rootWide() + L"/sub/deep").c_str());
    plain->setPathStorage(Qz_PATH_STORE_NONE);
    EXPECT_EQ(plain->find(L"../../alpha/b/*.c", 0, nullptr, nullptr), 1u);
    EXPECT_EQ(plain->getPathStorage(), Qz_PATH_STORE_NONE);
    EXPECT_EQ(narrow(plain->getRelativePath()), rootText() + "/sub/deep/");
}

TEST_F(FileSearchTest, AbsolutePatternCannotClimbAboveTheRoot) {
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    search->setRelativePath((rootWide() + L"/sub").c_str());
    // The parent of the root is the root itself, so the two leading climbs vanish and the pattern
    // equals the tree's own path with a.* at its end. Among the entries there, only a.txt has a
    // dot right after the a.
    std::wstring const pattern = L"/../.." + rootWide() + L"/a.*";
    EXPECT_EQ(search->find(pattern.c_str(), 0, nullptr, nullptr), 1u);
    EXPECT_EQ(narrow(search->getSearchPath()), rootText() + "/");
    EXPECT_EQ(resultNames(*search), std::vector<std::string>{"a.txt"});
    // An absolute pattern leaves the relative path alone, in contrast to the climbing relative
    // pattern of the test before.
    EXPECT_EQ(narrow(search->getRelativePath()), rootText() + "/sub/");
}

TEST_F(FileSearchTest, RelativePatternWithoutRelativePathUsesTheCurrentFolder) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(tree->root.c_str()), 0);
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    unsigned int const count = search->find(L"sub/*.c", 0, nullptr, nullptr);
    // Read before going back. The current folder belongs to the whole process, so it is restored
    // before the first check on the results, and a failing check cannot leave later tests in the
    // wrong folder.
    std::string const searchPath = narrow(search->getSearchPath());
    ASSERT_EQ(chdir(saved), 0);
    // The two are t.c and .dot.c: a star also matches a leading dot here, unlike in a shell.
    EXPECT_EQ(count, 2u);
    // The current folder is reported with links resolved, so the expected path must be resolved
    // too; a temporary folder reached through a link would otherwise not compare equal.
    EXPECT_EQ(searchPath, fs::canonical(tree->root).string() + "/sub/");
}

TEST_F(FileSearchTest, LiteralFolderFlagListsAFolderWithWildcardCharacters) {
    TempFolder own("velborc-search-");
    fs::create_directories(fs::path(own.root) / "we*rd");
    writeFile(fs::path(own.root) / "we*rd" / "file");
    // A near miss: this name would fit we*rd if the star were still read as a wildcard.
    writeFile(fs::path(own.root) / "wexrd");
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    std::wstring const folder = widen(own.root) + L"/we*rd";
    EXPECT_EQ(search->find(folder.c_str(), Qz_SEARCH_LITERAL_FOLDER, nullptr, nullptr), 1u);
    EXPECT_EQ(narrow(search->getSearchPath()), own.root + "/we*rd/");
    EXPECT_EQ(resultNames(*search), std::vector<std::string>{"file"});

    // The tree has no folder of this name. The search must refuse the pattern and not fall back to
    // reading w* as a wildcard.
    std::wstring const folderWildcard = widen(own.root) + L"/w*/x";
    EXPECT_EQ(codeOf(
                  [&] {
                      search->find(folderWildcard.c_str(), Qz_SEARCH_LITERAL_FOLDER, nullptr,
                                   nullptr);
                  },
                  NoThrow::Fails),
              QzErr::InvalidArgument);
}

// ---- links and loops -----------------------------------------------------------

TEST_F(FileSearchTest, FollowedLinkLoopEndsAndIsReported) {
    TempFolder own("velborc-search-");
    fs::path const t = own.root;
    fs::create_directories(t / "a" / "b");
    writeFile(t / "a" / "b" / "f");
    fs::create_symlink("..", t / "a" / "up");               // back to the start folder
    fs::create_symlink("../../a", t / "a" / "b" / "back");  // back to a
    fs::create_symlink("../b", t / "a" / "b" / "self");     // itself, by another name
    fs::create_directories(t / "c");
    fs::create_symlink("../a", t / "c" / "toa");  // a second route, no loop

    QzPtr<ContextDouble> context = ContextDouble::create();
    // A walk that went round the loops would only end by a fault: stop it.
    context->answer = [](Notice const&, size_t index) { return index < 1000 ? 0u : 4u; };
    QzPtr<QzFileSearch> search = qzCreateFileSearch(context.get());
    search->setRelativePath(widen(t.string()).c_str());
    ASSERT_NO_THROW(search->find(
        L"*", Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS | Qz_SEARCH_FOLLOW_LINKS, nullptr, nullptr));
    // The three looping links are no results themselves, while c/toa is, with its contents: it
    // leads to a folder already walked, but not to one that lies above it on its own route. A
    // check for folders merely seen before would lose these entries.
    std::vector<std::string> const expected = {"a",     "a/b",     "a/b/f",    "c",
                                               "c/toa", "c/toa/b", "c/toa/b/f"};
    EXPECT_EQ(resultNames(*search), expected);
    if (findIsAvailable()) {
        EXPECT_EQ(resultNames(*search), runFind(t.string(), "-mindepth 1", true));
    }

    std::set<std::string> loops;
    for (Notice const& n : context->notices)
        if (!n.begin && n.result != 0) {
            EXPECT_EQ(n.result, QzErr::TooManyLinks) << n.text;
            loops.insert(n.text.substr(t.string().size() + 1));
        }
    // The links are met twice, once under a and once under c/toa. On the second route c/toa/b/back
    // leads to a, which is already on the path as c/toa, and c/toa/up leads to the start folder.
    EXPECT_EQ(loops, (std::set<std::string>{"a/up/", "a/b/back/", "a/b/self/", "c/toa/up/",
                                            "c/toa/b/back/", "c/toa/b/self/"}));
}

TEST_F(FileSearchTest, LinkNotFollowedIsTheLinkItself) {
    QzPtr<QzFileSearch> search = newSearch();
    // Both links fit the pattern and neither counts as a folder while links are not followed, so
    // the link to sub is a result even without the folders flag.
    search->find(L"link_*", 0, nullptr, nullptr);
    ASSERT_EQ(search->getCount(), 2u);
    for (unsigned int i = 0; i < 2; ++i) {
        QzStat stat;
        search->getItem(i, stat);
        // The upper 16 bits of the attributes hold the Unix mode, so shifting by 16 and masking
        // with S_IFMT gives the file type.
        EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, static_cast<uint32_t>(S_IFLNK));
        std::string const link = narrow(stat.getLinkName().c_str());
        EXPECT_TRUE(link == "a.txt" || link == "sub") << link;
        EXPECT_EQ((search->getFileAttributes(i) >> 16) & S_IFMT, static_cast<uint32_t>(S_IFLNK));
    }

    search->find(L"link_*", Qz_SEARCH_FOLLOW_LINKS, nullptr, nullptr);
    ASSERT_EQ(search->getCount(), 1u) << "the link to a folder is a folder now";
    QzStat stat;
    search->getItem(0, stat);
    EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, static_cast<uint32_t>(S_IFREG));
    EXPECT_EQ(stat.getSize(), 5u);
}

// ---- progress notices ----------------------------------------------------------

TEST_F(FileSearchTest, EachFolderHasOneBeginAndOneEndNotice) {
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<RootDouble> root = RootDouble::create();
    // Created through the class because this call takes the root folder, which every notice then
    // has to name.
    QzPtr<FileSearch> search = FileSearch::create(context.get(), root.get());
    search->setRelativePath(rootWide().c_str());
    search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr);

    std::vector<Notice> const& notices = context->notices;
    // Folders found on the way are queued, not entered at once, so one folder's end comes before
    // the next one's begin. That is why the list can be read in steps of two.
    ASSERT_EQ(notices.size() % 2, 0u);
    std::vector<std::string> folders;
    for (size_t i = 0; i < notices.size(); i += 2) {
        Notice const& begin = notices[i];
        Notice const& end = notices[i + 1];
        EXPECT_TRUE(begin.begin);
        EXPECT_FALSE(end.begin);
        EXPECT_EQ(begin.text, end.text);
        EXPECT_EQ(begin.text.back(), '/');
        for (Notice const* n : {&begin, &end}) {
            EXPECT_EQ(n->phase, Qz_PROGRESS_FILE_SEARCH);
            EXPECT_EQ(n->root, root.get());
            EXPECT_EQ(n->item, nullptr);
        }
        EXPECT_EQ(begin.total, 0u);
        EXPECT_EQ(end.result, 0u);
        // The closing slash goes away so that the names compare with those of find, which prints
        // none.
        folders.push_back(begin.text.substr(0, begin.text.size() - 1));
    }
    EXPECT_EQ(folders.front(), rootText()) << "the search folder comes first";
    if (findIsAvailable()) {
        std::sort(folders.begin(), folders.end());
        std::vector<std::string> expected = runFind(rootText(), "-mindepth 1 -type d", false);
        // runFind cuts the start folder from its lines, and -mindepth 1 leaves the start folder
        // out, so the full paths are rebuilt and the start folder is added by hand.
        for (std::string& f : expected)
            f = rootText() + "/" + f;
        expected.push_back(rootText());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folders, expected);
    }
}

TEST_F(FileSearchTest, ProgressAnswersAbortOrEndTheSearch) {
    // The start folder's own results: everything but its folders.
    QzPtr<QzFileSearch> reference = newSearch();
    // A search without recursion gives the number the recursive one must have reached when the
    // start folder ends, because results come breadth first.
    unsigned int const firstFolder = reference->find(L"*", 0, nullptr, nullptr);
    ASSERT_GT(firstFolder, 0u);

    struct Case {
        size_t notice;  // 0 begin of the start folder, 1 its end, 2 the next begin
        unsigned int answer;
        bool aborts;
        unsigned int results;
        size_t notices;
    };
    // Answer 3 ends the search quietly and answer 4 ends it with Aborted; results and notices are
    // the same for both. Stopping at the first begin leaves nothing read, and no end notice
    // follows. Stopping at the end of the start folder keeps its results, and stopping at the next
    // begin adds one notice but no result.
    Case const cases[] = {
        {0, 3, false, 0, 1},           {0, 4, true, 0, 1},
        {1, 3, false, firstFolder, 2}, {1, 4, true, firstFolder, 2},
        {2, 3, false, firstFolder, 3}, {2, 4, true, firstFolder, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("notice " + std::to_string(c.notice) + " answers " + std::to_string(c.answer));
        QzPtr<ContextDouble> context = ContextDouble::create();
        context->answer = [&](Notice const&, size_t index) {
            return index == c.notice ? c.answer : 0u;
        };
        QzPtr<QzFileSearch> search = newSearch(context.get());
        if (c.aborts) {
            EXPECT_EQ(codeOf([&] { search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr); },
                             NoThrow::Fails),
                      QzErr::Aborted);
        } else {
            EXPECT_EQ(search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr), c.results);
        }
        EXPECT_EQ(search->getCount(), c.results) << "results found so far stay readable";
        EXPECT_EQ(context->notices.size(), c.notices);
    }
}

TEST_F(FileSearchTest, FolderRemovedDuringTheWalkIsReportedAndTheWalkGoesOn) {
    TempFolder own("velborc-search-");
    fs::path const t = own.root;
    fs::create_directories(t / "gone" / "inner");
    fs::create_directories(t / "keep");
    writeFile(t / "top");
    writeFile(t / "gone" / "f");
    writeFile(t / "keep" / "k");

    QzPtr<ContextDouble> context = ContextDouble::create();
    std::string const startText = t.string() + "/";
    // Once the start folder is read, gone/ is queued: take it away.
    context->answer = [&](Notice const& n, size_t) {
        // The end notice of the start folder is the one moment at which gone/ is already known to
        // the walk and not yet opened. Removing it earlier would hide it from the walk altogether.
        if (!n.begin && n.text == startText) fs::remove_all(t / "gone");
        return 0u;
    };
    QzPtr<QzFileSearch> search = qzCreateFileSearch(context.get());
    search->setRelativePath(widen(t.string()).c_str());
    search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr);
    EXPECT_EQ(resultNames(*search), (std::vector<std::string>{"keep/k", "top"}));

    std::map<std::string, unsigned int> ends;
    // Keys are folder names below the start folder, with their slash, so the start folder itself
    // has the empty key.
    for (Notice const& n : context->notices)
        if (!n.begin) ends[n.text.substr(startText.size())] = n.result;
    std::map<std::string, unsigned int> const expected = {
        {"", 0}, {"gone/", QzErr::FileNotFound}, {"keep/", 0}};
    EXPECT_EQ(ends, expected);
}

TEST_F(FileSearchTest, MissingStartFolderIsReported) {
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<QzFileSearch> search = newSearch(context.get());
    // A start folder that does not exist is not an error of the call: it returns 0 results without
    // throwing, and the reason stands in the end notice alone.
    EXPECT_EQ(search->find(L"missing/*.txt", Qz_SEARCH_RECURSE, nullptr, nullptr), 0u);
    ASSERT_EQ(context->notices.size(), 2u);
    EXPECT_EQ(context->notices[1].text, rootText() + "/missing/");
    EXPECT_EQ(context->notices[1].result, QzErr::FileNotFound);
}

// The search of a tree with a folder the caller may not read; empty when all
// is as expected, else what went wrong.
std::string searchWithLockedFolder(fs::path const& t) {
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<QzFileSearch> search = qzCreateFileSearch(context.get());
    search->setRelativePath(widen(t.string()).c_str());
    search->find(L"*", Qz_SEARCH_RECURSE, nullptr, nullptr);
    // Problems are gathered as text instead of being reported through GoogleTest, because this
    // function also runs in a child process, which can pass on no more than its error output and
    // exit code.
    std::ostringstream problems;
    std::vector<std::string> const names = resultNames(*search);
    if (names != std::vector<std::string>{"open/o", "top"}) {
        problems << "results:";
        for (std::string const& n : names)
            problems << ' ' << n;
        problems << '\n';
    }
    bool reported = false;
    for (Notice const& n : context->notices) {
        if (n.begin) continue;
        // Only the locked folder may end with AccessDenied. The others must end with 0, which
        // shows that the walk went on after the failure.
        bool const locked = n.text == t.string() + "/locked/";
        unsigned int const want = locked ? QzErr::AccessDenied : 0;
        if (n.result != want) problems << n.text << " ended with " << n.result << '\n';
        reported = reported || locked;
    }
    if (!reported) problems << "no end notice for locked/\n";
    return problems.str();
}

TEST_F(FileSearchTest, UnreadableFolderIsReportedAsAWarning) {
    TempFolder own("velborc-search-", testsupport::Reach::AnyUser);
    fs::path const t = own.root;
    fs::create_directories(t / "locked");
    fs::create_directories(t / "open");
    writeFile(t / "top");
    writeFile(t / "locked" / "secret");
    writeFile(t / "open" / "o");
    // Others need read to list this folder and execute to enter it; without them a search as
    // nobody would already fail here and never get to the locked folder.
    fs::permissions(t, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(t / "locked", fs::perms::none);

    if (geteuid() != 0) {
        EXPECT_EQ(searchWithLockedFolder(t), "");
    } else {
        // Permissions do not stop the super-user: search as nobody instead.
        passwd const* const nobody = getpwnam("nobody");
        if (!nobody) {
            // Skipping leaves the test at once, so the permissions must be given back here as well
            // as at the end.
            fs::permissions(t / "locked", fs::perms::owner_all);
            GTEST_SKIP() << "no user 'nobody' to search as";
        }
        // getpwnam may return static storage that a later call overwrites, so the ids are copied
        // out.
        uid_t const uid = nobody->pw_uid;
        // The child gives up its group before its user: once it has become an ordinary user it may
        // no longer change its group.
        gid_t const gid = nobody->pw_gid;
        // The child is a fork of this process: it sees this tree, and it
        // leaves without running destructors, so the parent cleans up.
        EXPECT_EXIT(
            {
                if (setgid(gid) != 0 || setuid(uid) != 0) {
                    std::fputs("cannot become nobody\n", stderr);
                    // A code of its own tells a failed change of user from 1, which means the
                    // search went wrong.
                    std::_Exit(2);
                }
                std::string const problems = searchWithLockedFolder(t);
                std::fputs(problems.c_str(), stderr);
                std::_Exit(problems.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // The owner needs access to the folder again before its contents can be removed.
    fs::permissions(t / "locked", fs::perms::owner_all);
}

// Bytes the locale cannot convert (0xFF and 0xFE are no characters in UTF-8
// nor in ASCII) become "?" in wide names, which lead elsewhere: such an
// entry is a failure of the search, never a result under a wrong name.
// Names that are no text in the locale are results like any other, found
// and given back with their own bytes; none is a failure, and a folder of
// such a name is walked.
TEST_F(FileSearchTest, EntryWhoseNameIsNoTextInTheLocaleIsAResultAsItsBytes) {
    TempFolder own("velborc-search-");
    fs::path const t = own.root;
    writeFile(t / "ok.txt");
    // A hexadecimal escape takes in all hex digits that follow it, so the character after the byte
    // must not be one; the dot ends it here.
    writeFile(t / "bad\xff.txt");
    writeFile(t / "bad?.txt");  // a name of its own, never met by the one above
    fs::create_symlink("t\xffx", t / "badlink");
    fs::create_directories(t / "sub\xfe");
    writeFile(t / "sub\xfe" / "inner.txt");
    fs::create_directories(t / "sub");
    writeFile(t / "sub" / "deep.txt");
    writeFile(t / "sub" / "b\xfe");

    struct Case {
        wchar_t const* pattern;
        unsigned int flags;
        std::vector<std::string> results;
    };
    unsigned int const all = Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS;
    // In wide text the byte 0xFF appears as 0xDCFF, which is how the last pattern can name it. The
    // lists are in the order resultNames sorts them, by unsigned bytes: '?' comes before letters
    // and 0xFF after them, so badlink stands between the two other names, and sub/b\xfe precedes
    // the folder sub\xfe.
    Case const cases[] = {
        {L"*",
         all,
         {"bad?.txt", "badlink", "bad\xff.txt", "ok.txt", "sub", "sub/b\xfe", "sub/deep.txt",
          "sub\xfe", "sub\xfe/inner.txt"}},
        {L"*",
         Qz_SEARCH_RECURSE,
         {"bad?.txt", "badlink", "bad\xff.txt", "ok.txt", "sub/b\xfe", "sub/deep.txt",
          "sub\xfe/inner.txt"}},
        {L"*.txt",
         Qz_SEARCH_RECURSE,
         {"bad?.txt", "bad\xff.txt", "ok.txt", "sub/deep.txt", "sub\xfe/inner.txt"}},
        {L"bad\xDCFF*", 0, {"bad\xff.txt"}},
    };
    for (Case const& c : cases) {
        QzPtr<ContextDouble> context = ContextDouble::create();
        QzPtr<FileSearch> search = FileSearch::create(context.get(), nullptr);
        search->setRelativePath(widen(t.string()).c_str());
        search->find(c.pattern, c.flags, nullptr, nullptr);
        EXPECT_EQ(resultNames(*search), c.results) << narrow(c.pattern) << " " << c.flags;
        EXPECT_EQ(search->getFailureCount(), 0u) << narrow(c.pattern) << " " << c.flags;
        for (Notice const& n : context->notices)
            if (!n.begin) {
                EXPECT_EQ(n.result, 0u) << n.text;
            }
    }
}

// ---- the filter listener -------------------------------------------------------

TEST_F(FileSearchTest, ListenerAnswersTakeLeaveOutOrAbort) {
    QzPtr<RootDouble> root = RootDouble::create();
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    // To the search, 1 and 3 both mean that the item is left out and the walk goes on. This
    // differs from progress notices, where 3 ends the search.
    listener->answer = [](FilterCall const& call, QzStat&) -> unsigned int {
        if (call.storedName == "b.log") return 3;
        if (call.storedName == "c.c") return 1;
        return 0;
    };
    QzPtr<FileSearch> search = FileSearch::create(nullptr, root.get());
    search->setRelativePath(rootWide().c_str());
    search->find(L"?.*", 0, nullptr, listener.get());
    EXPECT_EQ(resultNames(*search), std::vector<std::string>{"a.txt"});
    // Items that were turned down were still offered once: a.txt, b.log and c.c are the names of
    // the start folder that fit ?.*.
    ASSERT_EQ(listener->calls.size(), 3u);
    for (FilterCall const& call : listener->calls) {
        EXPECT_EQ(call.path, rootText() + "/" + call.storedName) << "the full path on disk";
        EXPECT_EQ(call.action, QzItemFilterListener::FILTER_ADD_FILE);
        EXPECT_EQ(call.root, root.get());
    }
}

TEST_F(FileSearchTest, ListenerAbortKeepsEarlierResultsAndEndsTheFolder) {
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    listener->answer = [&](FilterCall const&, QzStat&) {
        // The call is already recorded when this runs, so a size of 3 means the third item. Two
        // items were accepted before it and must survive the abort.
        return listener->calls.size() == 3 ? 4u : 0u;
    };
    QzPtr<QzFileSearch> search = newSearch(context.get());
    EXPECT_EQ(codeOf([&] { search->find(L"*", Qz_SEARCH_RECURSE, nullptr, listener.get()); },
                     NoThrow::Fails),
              QzErr::Aborted);
    ASSERT_EQ(search->getCount(), 2u);
    for (unsigned int i = 0; i < 2; ++i) {
        QzStat stat;
        search->getItem(i, stat);
        // Results keep the order in which the items were offered, so index i fits call i.
        EXPECT_EQ(narrow(stat.getName().c_str()), listener->calls[i].storedName);
    }
    // An abort by the listener still closes the open folder: its end notice is sent, with result
    // 0, before the error reaches the caller. An abort by a begin notice sends no end.
    ASSERT_EQ(context->notices.size(), 2u);
    EXPECT_FALSE(context->notices.back().begin);
    EXPECT_EQ(context->notices.back().text, rootText() + "/");
    EXPECT_EQ(context->notices.back().result, 0u);
}

TEST_F(FileSearchTest, ListenerMayChangeTheStoredRecord) {
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    listener->answer = [](FilterCall const&, QzStat& stat) {
        stat.setName(L"renamed.txt", QZ_COUNT_ALL);
        stat.setComment(L"seen", QZ_COUNT_ALL);
        stat.setAttributes(0x12345678);
        return 0u;
    };
    QzPtr<QzFileSearch> search = newSearch();
    // With this mode the listener is shown the bare name, since the folder sub comes from the
    // pattern and is not stored.
    search->setPathStorage(Qz_PATH_STORE_SPECIFY);
    ASSERT_EQ(search->find(L"sub/s.txt", 0, nullptr, listener.get()), 1u);
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].storedName, "s.txt");

    QzStat stat;
    search->getItem(0, stat);
    EXPECT_STREQ(stat.getName().c_str(), L"renamed.txt");
    EXPECT_STREQ(stat.getComment().c_str(), L"seen");
    EXPECT_EQ(stat.getAttributes(), 0x12345678u);
    EXPECT_TRUE(stat.getUsageMask() & QzStatMask::Comment) << "the usage mask is copied too";
    // The changed attributes stand in the record only. getFileAttributes answers from what was
    // read from disk, so it still reports a regular file, and getFileName below likewise ignores
    // the new name.
    EXPECT_EQ((search->getFileAttributes(0) >> 16) & S_IFMT, static_cast<uint32_t>(S_IFREG))
        << "the attributes as read";
    QzString name;
    EXPECT_EQ(narrow(search->getFileName(0, name).c_str()), rootText() + "/sub/s.txt");
}

// ---- results, settings and the object ----------------------------------------

TEST_F(FileSearchTest, ResultsAreReadByIndex) {
    QzPtr<QzFileSearch> search = newSearch();
    ASSERT_EQ(search->find(L"sub/*.txt", 0, nullptr, nullptr), 2u);
    std::set<std::string> names;
    for (unsigned int i = 0; i < 2; ++i) {
        QzStat stat;
        search->getItem(i, stat);
        QzString path;
        search->getFileName(i, path);
        EXPECT_EQ(narrow(path.c_str()), rootText() + "/sub/" + narrow(stat.getName().c_str()));
        EXPECT_EQ(search->getFileAttributes(i), stat.getAttributes());
        names.insert(narrow(stat.getName().c_str()));
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "s.txt"}));

    // 2 is the first index past the two results and 0xFFFFFFFF the largest possible one, which
    // would slip through a check that adds 1 before comparing.
    for (unsigned int index : {2u, 3u, 0xFFFFFFFFu}) {
        QzStat stat;
        QzString name;
        EXPECT_EQ(codeOf([&] { search->getItem(index, stat); }, NoThrow::Fails),
                  QzErr::InvalidArgument);
        EXPECT_EQ(codeOf([&] { search->getFileName(index, name); }, NoThrow::Fails),
                  QzErr::InvalidArgument);
        EXPECT_EQ(codeOf([&] { search->getFileAttributes(index); }, NoThrow::Fails),
                  QzErr::InvalidArgument);
    }
}

TEST_F(FileSearchTest, StoredNamesFollowStorageAndConversion) {
    TempFolder own("velborc-search-");
    fs::create_directories(fs::path(own.root) / "longfoldername");
    writeFile(fs::path(own.root) / "longfoldername" / "longfilename.txt");
    std::string const t = own.root;
    struct Case {
        Qz_PATH_STORE storage;
        Qz_NAME_CONVERT convert;
        std::string name;  // "*" stands for the converted tree root, compared by its end
    };
    // Under CURRENT the folder given in the pattern is part of the name, under NONE and SPECIFY it
    // is not, and ROOT stores the full path without its leading slash. The DOS form keeps six
    // letters and adds ~1, so longfilename becomes LONGFI~1; the OS2 form cuts at eight, giving
    // LONGFILE.
    Case const cases[] = {
        {Qz_PATH_STORE_NONE, Qz_NAME_CONVERT_NONE, "longfilename.txt"},
        {Qz_PATH_STORE_CURRENT, Qz_NAME_CONVERT_NONE, "longfoldername/longfilename.txt"},
        {Qz_PATH_STORE_SPECIFY, Qz_NAME_CONVERT_NONE, "longfilename.txt"},
        {Qz_PATH_STORE_ROOT, Qz_NAME_CONVERT_NONE,
         t.substr(1) + "/longfoldername/longfilename.txt"},
        {Qz_PATH_STORE_NONE, Qz_NAME_CONVERT_DOS, "LONGFI~1.TXT"},
        {Qz_PATH_STORE_CURRENT, Qz_NAME_CONVERT_DOS, "LONGFO~1/LONGFI~1.TXT"},
        {Qz_PATH_STORE_SPECIFY, Qz_NAME_CONVERT_DOS, "LONGFI~1.TXT"},
        {Qz_PATH_STORE_ROOT, Qz_NAME_CONVERT_DOS, "*/LONGFO~1/LONGFI~1.TXT"},
        {Qz_PATH_STORE_CURRENT, Qz_NAME_CONVERT_OS2, "LONGFOLD/LONGFILE.TXT"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("storage " + std::to_string(c.storage) + " convert " +
                     std::to_string(c.convert));
        QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
        search->setRelativePath(widen(t).c_str());
        search->setPathStorage(c.storage);
        search->setNameConvert(c.convert);
        ASSERT_EQ(search->find(L"longfoldername/*.txt", 0, nullptr, nullptr), 1u);
        QzStat stat;
        search->getItem(0, stat);
        std::string const stored = narrow(stat.getName().c_str());
        // The temporary folder's own name varies from run to run, and so does its converted form.
        // Only the fixed end is compared here, together with the first folder.
        if (c.name[0] == '*') {
            std::string const tail = c.name.substr(1);
            EXPECT_EQ(stored.compare(stored.size() - tail.size(), tail.size(), tail), 0) << stored;
            EXPECT_EQ(stored.substr(0, 4), "TMP/") << stored;
        } else {
            EXPECT_EQ(stored, c.name);
        }
        EXPECT_NE(stored[0], '/');
        QzString path;
        // Storage mode and conversion shape the stored name alone; the path on disk must stay
        // usable for opening the file.
        EXPECT_EQ(narrow(search->getFileName(0, path).c_str()),
                  t + "/longfoldername/longfilename.txt");
        EXPECT_EQ(search->getNameConvert(), c.convert);
        EXPECT_EQ(search->getPathStorage(), c.storage);
    }
}

TEST_F(FileSearchTest, RelativePathIsMadeAbsoluteWithATrailingSlash) {
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    EXPECT_EQ(search->getRelativePath(), nullptr);
    EXPECT_EQ(search->getSearchPath(), nullptr);
    search->setRelativePath(L"/data/./x//y/../z");
    // The single dot and the doubled slash are dropped, and y/.. cancels out, which leaves
    // /data/x/z with a slash added at the end.
    EXPECT_STREQ(search->getRelativePath(), L"/data/x/z/");
    search->setRelativePath(L"/data/");
    // A path that already ends in a slash does not get a second one.
    EXPECT_STREQ(search->getRelativePath(), L"/data/");

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    search->setRelativePath(L"some/where");
    // A relative path is completed with the current folder. The folder some/where need not exist,
    // since the path is worked out as text.
    EXPECT_EQ(narrow(search->getRelativePath()), std::string(cwd) + "/some/where/");
    search->setRelativePath(nullptr);
    EXPECT_EQ(search->getRelativePath(), nullptr);
}

TEST_F(FileSearchTest, InterfacesAnswered) {
    QzPtr<ContextDouble> context = ContextDouble::create();
    QzPtr<QzFileSearch> withContext = qzCreateFileSearch(context.get());
    QzPtr<QzFileSearch> without = qzCreateFileSearch(nullptr);
    EXPECT_EQ(withContext->getInterface(QzIid::FileSearch), withContext.get());
    // Id 0 is passed on to the context, so the answer is the notify part of that object. The cast
    // picks the same base as the context does, as comparing with the plain object pointer could
    // give another address.
    EXPECT_EQ(withContext->getInterface(0), static_cast<QzArchiveContextNotify*>(context.get()));
    EXPECT_EQ(without->getInterface(0), nullptr);
    for (unsigned int id : {1u, 26u, 32u, 101u, 199u})
        EXPECT_EQ(withContext->getInterface(id), nullptr) << id;
}

TEST_F(FileSearchTest, SearchHoldsItsRootFolder) {
    QzPtr<RootDouble> root = RootDouble::create();
    ASSERT_EQ(root->count(), 1);
    {
        QzPtr<FileSearch> search = FileSearch::create(nullptr, root.get());
        // One reference belongs to the test and one to the search, so the root folder cannot
        // vanish while a search that reports it is alive. The last check shows that the search
        // gives its reference back.
        EXPECT_EQ(root->count(), 2);
    }
    EXPECT_EQ(root->count(), 1);
}

TEST_F(FileSearchTest, FailuresOfTheCall) {
    QzPtr<FileSearch> search = FileSearch::create(nullptr, nullptr);
    EXPECT_EQ(codeOf([&] { search->find(nullptr, 0, nullptr, nullptr); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    // Called directly, performSearch refuses a path that ends in a folder with no name pattern
    // behind it, whereas find accepts such a pattern, as the "sub/" cases show.
    EXPECT_EQ(codeOf([&] { search->performSearch(L"/tmp/", 0, nullptr, nullptr); }, NoThrow::Fails),
              QzErr::InvalidArgument);

    // The factory is shared by the whole program. The code is therefore kept in a variable and the
    // usual factory put back before the result is checked, so that a failure here does not spread
    // to other tests.
    qzSetItemFilterFactory(nullptr);
    unsigned int const withoutFactory =
        codeOf([&] { search->find(L"/tmp/*", 0, nullptr, nullptr); }, NoThrow::Fails);
    qzSetItemFilterFactory(&FilterDouble::create);
    EXPECT_EQ(withoutFactory, QzErr::MissingObject);

    // A factory that returns an empty pointer must lead to the same error as having no factory at
    // all, not to the use of a null filter.
    qzSetItemFilterFactory([]() { return QzPtr<QzItemFilter>(); });
    unsigned int const emptyFactory =
        codeOf([&] { search->find(L"/tmp/*", 0, nullptr, nullptr); }, NoThrow::Fails);
    qzSetItemFilterFactory(&FilterDouble::create);
    EXPECT_EQ(emptyFactory, QzErr::MissingObject);
}

}  // namespace

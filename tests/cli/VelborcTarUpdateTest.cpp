// Updates of tar archives that GNU tar made, as administrators run them:
// -add, -add=update and -delete of tar, tgz and tbz files in each of GNU
// tar's header styles. GNU tar, bsdtar and python3's tarfile extract what
// velborc wrote and the bytes compare: the members an update leaves alone
// keep their order, so that a hard link still comes after its target; a
// link whose target is deleted or replaced keeps the data it had; a name
// that is no UTF-8 is the name of the file on disk, which an update finds
// instead of adding it again, and which -delete finds.
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

std::string shell(Sandbox const& box, std::string const& command, int* status = nullptr) {
    return testsupport::runShell(
        "cd '" + box.dir().string() + "' && { " + command + "; } </dev/null 2>&1", status);
}

// Runs a command that must succeed; false (with its output reported) when
// it does not.
bool made(Sandbox const& box, std::string const& command) {
    int status = 0;
    std::string const output = shell(box, command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return status == 0;
}

// GNU tar's flag for the layer around the tar.
std::string layerFlag(std::string const& archive) {
    if (archive.ends_with(".tgz")) return " -z";
    if (archive.ends_with(".tbz")) return " -j";
    return "";
}

// GNU tar's command that writes members into archive in a header style.
std::string gnuTar(char const* format, std::string const& archive, std::string const& members) {
    return "tar --format=" + std::string(format) + layerFlag(archive) + " -cf " + archive + " " +
           members;
}

// The member names as GNU tar lists them, in the archive's order.
std::string listing(Sandbox const& box, std::string const& archive) {
    int status = 0;
    std::string const names = shell(box, "tar --quoting-style=literal -tf " + archive, &status);
    EXPECT_EQ(status, 0) << names;
    return names;
}

// What an extraction must give: files with their bytes, files that must
// not be there, and names that must be links of one file.
struct Tree {
    std::map<std::string, std::string> files{};
    std::vector<std::string> missing{};
    std::vector<std::pair<std::string, std::string>> linked{};
};

struct Extractor {
    char const* name;
    char const* program;
    char const* command;  // {A}: the archive, {O}: the folder it extracts into
};

Extractor const kExtractors[] = {
    {.name = "GNU tar", .program = "tar", .command = "tar -xf {A} -C {O}"},
    {.name = "bsdtar", .program = "bsdtar", .command = "bsdtar -xf {A} -C {O}"},
    {.name = "tarfile",
     .program = "python3",
     .command = "/usr/bin/python3 -c 'import sys, tarfile; "
                "tarfile.open(sys.argv[1]).extractall(sys.argv[2])' {A} {O}"},
};

std::string filled(std::string text, std::string const& archive, std::string const& out) {
    text.replace(text.find("{A}"), 3, archive);
    text.replace(text.find("{O}"), 3, out);
    return text;
}

// Each extractor takes the archive whole, without a complaint, and gives
// tree.
void extractsAs(Sandbox const& box, std::string const& archive, Tree const& tree) {
    for (Extractor const& peer : kExtractors) {
        SCOPED_TRACE(peer.name);
        std::string const out = std::string("x-") + peer.program;
        ASSERT_TRUE(made(box, "rm -rf " + out + " && mkdir " + out));
        int status = 0;
        std::string const said = shell(box, filled(peer.command, archive, out), &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
        for (auto const& [name, bytes] : tree.files) {
            EXPECT_TRUE(box.exists(out + "/" + name)) << name;
            EXPECT_EQ(box.read(out + "/" + name), bytes) << name;
        }
        for (std::string const& name : tree.missing)
            EXPECT_FALSE(box.exists(out + "/" + name)) << name;
        for (auto const& [first, second] : tree.linked) {
            struct stat a {};
            struct stat b {};
            ASSERT_EQ(stat(box.path(out + "/" + first).c_str(), &a), 0) << first;
            ASSERT_EQ(stat(box.path(out + "/" + second).c_str(), &b), 0) << second;
            EXPECT_EQ(a.st_ino, b.st_ino) << second << " is no link of " << first;
        }
    }
}

Outcome velborcRun(Sandbox const& box, std::vector<std::string> args) {
    return box.run(Case{.args = std::move(args)});
}

// The bytes of a plain tar up to the end of its last member (the zero
// blocks and the record's padding behind it cut off).
std::string members(std::string bytes) {
    size_t end = bytes.size() / 512 * 512;
    while (end >= 512 && bytes.find_first_not_of('\0', end - 512) >= end)
        end -= 512;
    return bytes.substr(0, end);
}

// ---- untouched members keep their order ------------------------------------------------

// GNU tar archives b, d/, d/z and d/a, a hard link of d/z (GNU tar stores
// the link after its target); velborc adds n.txt or deletes b.
struct Untouched {
    char const* title;
    char const* format;  // GNU tar's --format
    char const* archive;
    bool deletes = false;  // -delete of b, else -add of n.txt
};

Untouched const kUntouched[] = {
    {.title = "AddToGnu", .format = "gnu", .archive = "h.tar"},
    {.title = "AddToOldGnu", .format = "oldgnu", .archive = "h.tar"},
    {.title = "AddToPosix", .format = "posix", .archive = "h.tar"},
    {.title = "AddToUstar", .format = "ustar", .archive = "h.tar"},
    {.title = "AddToV7", .format = "v7", .archive = "h.tar"},
    {.title = "AddToTgz", .format = "gnu", .archive = "h.tgz"},
    {.title = "AddToTbz", .format = "posix", .archive = "h.tbz"},
    {.title = "DeleteFromGnu", .format = "gnu", .archive = "h.tar", .deletes = true},
    {.title = "DeleteFromTgz", .format = "posix", .archive = "h.tgz", .deletes = true},
    {.title = "DeleteFromTbz", .format = "ustar", .archive = "h.tbz", .deletes = true},
};

class TarUntouched : public testing::TestWithParam<Untouched> {};

TEST_P(TarUntouched, MembersKeepTheirOrderAndALinkStaysBehindItsTarget) {
    QZ_REQUIRE_PEERS("tar", "bsdtar", "python3", "gzip", "bzip2");
    Untouched const& c = GetParam();
    std::string const archive = c.archive;
    Sandbox box;
    ASSERT_TRUE(made(box,
                     "mkdir d && printf 'bee\\n' > b && printf 'zeta\\n' > d/z && ln d/z d/a && "
                     "printf 'new\\n' > n.txt && " +
                         gnuTar(c.format, archive, "b d")));
    std::string const before = listing(box, archive);
    std::string const old = box.read(archive);
    ASSERT_NE(before.find("d/a\n"), std::string::npos) << before;

    Outcome const run =
        velborcRun(box, c.deletes ? std::vector<std::string>{"-delete", archive, "b"}
                                  : std::vector<std::string>{"-add", archive, "n.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::string wanted = before;
    if (c.deletes)
        wanted.erase(0, std::string("b\n").size());
    else
        wanted += "n.txt\n";
    EXPECT_EQ(listing(box, archive), wanted);
    // What stays is copied as it is stored.
    if (!c.deletes && layerFlag(archive).empty()) {
        EXPECT_TRUE(box.read(archive).starts_with(members(old)))
            << "the members before n.txt are not the ones GNU tar wrote";
    }

    Tree tree{.files = {{"d/z", "zeta\n"}, {"d/a", "zeta\n"}}, .linked = {{"d/z", "d/a"}}};
    if (c.deletes)
        tree.missing.push_back("b");
    else
        tree.files.insert({{"b", "bee\n"}, {"n.txt", "new\n"}});
    extractsAs(box, archive, tree);
}

INSTANTIATE_TEST_SUITE_P(Peers, TarUntouched, testing::ValuesIn(kUntouched),
                         [](auto const& info) { return std::string(info.param.title); });

// ---- a link whose target goes keeps the data ------------------------------------------

// GNU tar archives t, then l and m, hard links of t, then u.
struct LinkTarget {
    char const* title;
    char const* format;
    char const* archive;
    std::vector<std::string> args;  // the archive follows the command
    char const* after;              // GNU tar's listing after the run
    Tree tree;
};

std::vector<LinkTarget> linkTargets() {
    std::vector<LinkTarget> rows = {
        // The first link that stays takes the data.
        {.title = "DeleteTargetAndFirstLink",
         .format = "gnu",
         .archive = "h.tar",
         .args = {"-delete", "t", "l"},
         .after = "m\nu\n",
         .tree = {.files = {{"m", "tee\n"}, {"u", "you\n"}}, .missing = {"t", "l"}}},
        // The file t replaced on disk: the new t in its place, the links
        // with the data they had.
        {.title = "ReplaceTarget",
         .format = "gnu",
         .archive = "h.tar",
         .args = {"-add", "t"},
         .after = "t\nl\nm\nu\n",
         .tree = {.files = {{"t", "other\n"}, {"l", "tee\n"}, {"m", "tee\n"}, {"u", "you\n"}},
                  .linked = {{"l", "m"}}}},
    };
    // -delete of t, in several header styles and layers: l takes the data,
    // m stays a link, now of l.
    struct Style {
        char const* title;
        char const* format;
        char const* archive;
    };
    Style const styles[] = {
        {.title = "DeleteTargetOfGnu", .format = "gnu", .archive = "h.tar"},
        {.title = "DeleteTargetOfPosix", .format = "posix", .archive = "h.tar"},
        {.title = "DeleteTargetOfV7", .format = "v7", .archive = "h.tar"},
        {.title = "DeleteTargetOfTgz", .format = "gnu", .archive = "h.tgz"},
        {.title = "DeleteTargetOfTbz", .format = "ustar", .archive = "h.tbz"},
    };
    for (Style const& style : styles)
        rows.push_back({.title = style.title,
                        .format = style.format,
                        .archive = style.archive,
                        .args = {"-delete", "t"},
                        .after = "l\nm\nu\n",
                        .tree = {.files = {{"l", "tee\n"}, {"m", "tee\n"}, {"u", "you\n"}},
                                 .missing = {"t"},
                                 .linked = {{"l", "m"}}}});
    return rows;
}

class TarLinkTarget : public testing::TestWithParam<LinkTarget> {};

TEST_P(TarLinkTarget, LinksKeepTheDataOfATargetThatGoes) {
    QZ_REQUIRE_PEERS("tar", "bsdtar", "python3", "gzip", "bzip2");
    LinkTarget const& c = GetParam();
    std::string const archive = c.archive;
    Sandbox box;
    ASSERT_TRUE(made(box, "printf 'tee\\n' > t && ln t l && ln t m && printf 'you\\n' > u && " +
                              gnuTar(c.format, archive, "t l m u") +
                              " && rm t && printf 'other\\n' > t"));
    ASSERT_EQ(listing(box, archive), "t\nl\nm\nu\n");

    std::vector<std::string> args = {c.args.front(), archive};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    Outcome const run = velborcRun(box, args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(listing(box, archive), c.after);
    extractsAs(box, archive, c.tree);
}

INSTANTIATE_TEST_SUITE_P(Peers, TarLinkTarget, testing::ValuesIn(linkTargets()),
                         [](auto const& info) { return std::string(info.param.title); });

// ---- names that are no UTF-8 ---------------------------------------------------------

std::string const kShort = "d/x\xff.txt";
// Held in a ustar header by its prefix field.
std::string const kSplit = "d/" + std::string(70, 'p') + "/" + std::string(40, 'q') + "\xff.txt";
// Held only by a GNU long-name record or a pax path record.
std::string const kLong = "d/" + std::string(110, 'q') + "\xff.txt";

struct ByteName {
    char const* title;
    char const* format;  // GNU tar's --format; null: velborc makes the archive
    std::vector<std::string> names;
};

ByteName const kByteNames[] = {
    {.title = "Gnu", .format = "gnu", .names = {kShort, kLong}},
    {.title = "OldGnu", .format = "oldgnu", .names = {kShort, kLong}},
    {.title = "Posix", .format = "posix", .names = {kShort, kLong}},
    {.title = "Ustar", .format = "ustar", .names = {kShort, kSplit}},
    {.title = "V7", .format = "v7", .names = {kShort}},
    {.title = "MadeByVelborc", .format = nullptr, .names = {kShort, kSplit, kLong}},
};

class TarByteNames : public testing::TestWithParam<ByteName> {};

TEST_P(TarByteNames, AnUpdateAndADeleteFindTheFileByItsBytes) {
    QZ_REQUIRE_PEER("tar");
    ByteName const& c = GetParam();
    Sandbox box;
    std::string files = "mkdir -p d";
    for (std::string const& name : c.names)
        files += " && mkdir -p \"$(dirname '" + name + "')\" && printf '%s\\n' '" + name + "' > '" +
                 name + "' && touch -d 2020-01-01 '" + name + "'";
    ASSERT_TRUE(made(box, files));
    if (c.format) {
        ASSERT_TRUE(made(box, gnuTar(c.format, "c.tar", "d")));
    } else {
        Outcome const add = velborcRun(box, {"-add", "-recurse", "-directories", "c.tar", "d"});
        ASSERT_EQ(add.exitCode, 0) << add.output;
    }
    std::string const before = listing(box, "c.tar");
    for (std::string const& name : c.names)
        ASSERT_NE(before.find(name + "\n"), std::string::npos) << before;
    std::string const stored = box.read("c.tar");

    // Nothing is newer: nothing to do, and the archive stays as it is.
    Outcome const again =
        velborcRun(box, {"-add=update", "-recurse", "-directories", "c.tar", "d"});
    EXPECT_EQ(again.exitCode, 8) << again.output;
    EXPECT_EQ(box.read("c.tar"), stored);

    // A newer file replaces its member, in its place.
    ASSERT_TRUE(made(box, "touch '" + kShort + "'"));
    Outcome const newer =
        velborcRun(box, {"-add=update", "-recurse", "-directories", "c.tar", "d"});
    EXPECT_EQ(newer.exitCode, 0) << newer.output;
    EXPECT_EQ(listing(box, "c.tar"), before);

    Outcome const removed = velborcRun(box, {"-delete", "c.tar", kShort});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    std::string wanted = before;
    wanted.erase(wanted.find(kShort + "\n"), kShort.size() + 1);
    EXPECT_EQ(listing(box, "c.tar"), wanted);

    ASSERT_TRUE(made(box, "mkdir x && tar -xf c.tar -C x"));
    EXPECT_FALSE(box.exists("x/" + kShort));
    for (std::string const& name : c.names)
        if (name != kShort) {
            EXPECT_EQ(box.read("x/" + name), name + "\n") << name;
        }
}

INSTANTIATE_TEST_SUITE_P(Peers, TarByteNames, testing::ValuesIn(kByteNames),
                         [](auto const& info) { return std::string(info.param.title); });

}  // namespace

#pragma once
// What the zipdrive peer tests share: running zipdrive and the peers in a
// folder, zipdrive's listing, and a folder tree as the disk holds it (names,
// kinds, bytes, link targets, modes and modification times) compared with
// what a tool restored of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "crypto/CrcTable.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"

namespace zipdrivepeer {

inline std::string crcText(std::string const& data) {
    uint32_t const crc =
        qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// name -> "size\tcrc", as zipdrive list prints them.
using Listing = std::map<std::string, std::string>;

inline Listing parseListing(std::string const& out) {
    Listing listing;
    for (std::string const& line : testsupport::linesOf(out)) {
        size_t const tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "line without a tab: " << line;
            continue;
        }
        listing[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return listing;
}

inline std::string entry(std::string const& data) {
    return std::to_string(data.size()) + "\t" + crcText(data);
}

// Runs a command line (made by the test, no outside text) in folder, with
// UTF-8 names and UTC times for every tool; its exit status (-1 when it did
// not exit), standard output to out and standard error to err. Standard
// error goes through a file beside folder, which must therefore lie inside
// the test's own temporary folder.
inline int runIn(std::string const& folder, std::string const& command, std::string* out = nullptr,
                 std::string* err = nullptr) {
    std::string const errFile = folder + "/../stderr-of-last-command.txt";
    int status = 0;
    std::string const text =
        testsupport::runShell("cd '" + folder + "' && export LC_ALL=C.UTF-8 TZ=UTC && (" + command +
                                  ") 2>'" + errFile + "'",
                              &status);
    if (out) *out = text;
    if (err) *err = testsupport::readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string const& zipdrivePath() {
    static std::string const path = "'" ZIPDRIVE_PATH "'";
    return path;
}

// One thing on disk, links not followed.
struct Node {
    char kind = '?';    // 'F' file, 'D' folder, 'L' symbolic link, '?' other
    std::string data;   // a file's bytes, a link's target
    unsigned mode = 0;  // permission bits
    int64_t modified = 0;
};

// Path below the root ("t/sub/x") -> what is there.
using Tree = std::map<std::string, Node>;

inline Tree snapshot(std::string const& root) {
    Tree tree;
    namespace fs = std::filesystem;
    if (!fs::is_directory(root)) return tree;
    for (auto const& e : fs::recursive_directory_iterator(root)) {
        std::string const path = e.path().string();
        struct stat const st = testsupport::lstatOf(path);
        Node node;
        node.mode = st.st_mode & 07777;
        node.modified = st.st_mtime;
        if (S_ISLNK(st.st_mode)) {
            node.kind = 'L';
            node.data = fs::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            node.kind = 'D';
        } else if (S_ISREG(st.st_mode)) {
            node.kind = 'F';
            node.data = testsupport::readFile(path);
        }
        // lexically: relative() would follow the link to its target.
        tree[e.path().lexically_relative(root).string()] = node;
    }
    return tree;
}

// What a tool keeps of a tree when it extracts an archive, or what it
// stores of one when it writes an archive.
enum class Times { None, Dos, Exact };  // file times: not at all, to 2 seconds, to the second
enum class Links {
    Kept,          // as links with their targets
    AsTargetText,  // as files that hold the target
    Followed,      // as the files they lead to
};
struct Keeps {
    bool modes;
    Times times;
    Links links;
};

// The tree as a tool that keeps what keeps says shows it.
inline Tree asKept(Tree const& original, Keeps const& keeps) {
    Tree shown = original;
    for (auto& [name, node] : shown) {
        if (node.kind != 'L' || keeps.links == Links::Kept) continue;
        if (keeps.links == Links::AsTargetText) {
            node.kind = 'F';
            continue;
        }
        std::filesystem::path const target =
            (std::filesystem::path(name).parent_path() / node.data).lexically_normal();
        auto const found = original.find(target.string());
        if (found != original.end()) node = found->second;
    }
    return shown;
}

// Expects got to hold what want holds as keeps says it is kept: the same
// names, kinds, bytes and link targets; modes and file times where kept.
inline void expectSameTree(Tree const& want, Tree const& got, Keeps const& keeps) {
    Tree const shown = asKept(want, keeps);
    std::set<std::string> names;
    for (auto const& [name, node] : shown)
        names.insert(name);
    for (auto const& [name, node] : got)
        names.insert(name);
    for (std::string const& name : names) {
        auto const w = shown.find(name);
        auto const g = got.find(name);
        if (w == shown.end() || g == got.end()) {
            ADD_FAILURE() << name << (w == shown.end() ? " is extra" : " is missing");
            continue;
        }
        Node const& a = w->second;
        Node const& b = g->second;
        EXPECT_EQ(a.kind, b.kind) << name;
        EXPECT_TRUE(a.data == b.data)
            << name << ": " << b.data.size() << " bytes, not " << a.data.size();
        if (a.kind == 'L') continue;
        if (keeps.modes) {
            EXPECT_EQ(a.mode, b.mode) << name;
        }
        if (a.kind != 'F') continue;
        if (keeps.times == Times::Exact) {
            EXPECT_EQ(a.modified, b.modified) << name;
        } else if (keeps.times == Times::Dos) {
            EXPECT_LE(a.modified > b.modified ? a.modified - b.modified : b.modified - a.modified,
                      1)
                << name;
        }
    }
}

}  // namespace zipdrivepeer

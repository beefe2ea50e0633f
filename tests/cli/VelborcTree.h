#pragma once
// The files and links below a folder, and two such trees compared: the
// bytes and link targets of everything, and the modes and modification
// times of what is no link. Folders count through what they hold.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velborc {

namespace fs = std::filesystem;

struct Entry {
    std::string content;
    int mode;
    time_t mtime;
    std::string link;
};

// What lies below root, by relative path.
inline std::map<std::string, Entry> treeAt(fs::path const& root) {
    std::map<std::string, Entry> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        if (lstat(it->path().c_str(), &info) != 0) continue;
        Entry e{"", static_cast<int>(info.st_mode & 07777), info.st_mtime, ""};
        if (S_ISLNK(info.st_mode)) {
            e.link = fs::read_symlink(it->path()).string();
            e.mtime = 0;
        } else if (S_ISREG(info.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            e.content = bytes.str();
        } else {
            continue;  // folders: their contents are compared
        }
        // Lexically: a link is its own path, never the one it leads to.
        out[it->path().lexically_relative(root).string()] = e;
    }
    return out;
}

inline void expectSameTree(fs::path const& expected, fs::path const& got) {
    auto const want = treeAt(expected);
    auto const have = treeAt(got);
    ASSERT_FALSE(want.empty());
    for (auto const& [path, e] : want) {
        auto const it = have.find(path);
        if (it == have.end()) {
            ADD_FAILURE() << "missing after extraction: " << path;
            continue;
        }
        EXPECT_EQ(it->second.content, e.content) << path;
        EXPECT_EQ(it->second.link, e.link) << path;
        if (e.link.empty()) {
            EXPECT_EQ(it->second.mode, e.mode) << path;
            EXPECT_EQ(it->second.mtime, e.mtime) << path;
        }
    }
    EXPECT_EQ(have.size(), want.size());
}

}  // namespace velborc

#pragma once
// What the extraction peer tests share: a tree of files with set modes and
// times, an archive of another tool opened by name through the
// file-extracting wrapper and extracted by the drivers into a folder, and
// the comparison of what came out with what was expected, entry by entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/QzArchiveOpen.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace zipextractpeer {

inline std::wstring fromUtf8(std::string const& s) {
    QzString text(s.c_str(), static_cast<uint32_t>(s.size()), 65001);
    return std::wstring(text.c_str());
}

// One entry as it must come out: a file with its bytes, a folder, or a
// symbolic link with its target; mode -1 and mtime 0 are not compared.
struct Expected {
    Expected() = default;
    Expected(char k, std::string c = {}, int m = -1, time_t t = 0)
        : kind(k), content(std::move(c)), mode(m), mtime(t) {}
    char kind = 'f';  // 'f', 'd', 'l'
    std::string content;
    int mode = -1;
    time_t mtime = 0;
};
using Tree = std::map<std::string, Expected>;

// What lies under root, relative names with "/".
inline Tree scan(std::string const& root, bool withTimes = true) {
    Tree tree;
    for (auto const& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string const rel = e.path().lexically_relative(root).string();
        struct stat st = testsupport::lstatOf(e.path().string());
        Expected x;
        if (S_ISLNK(st.st_mode)) {
            x.kind = 'l';
            x.content = std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            x.kind = 'd';
        } else {
            x.content = testsupport::readFile(e.path());
            x.mode = static_cast<int>(st.st_mode & 07777);
            if (withTimes) x.mtime = st.st_mtime;
        }
        tree[rel] = x;
    }
    return tree;
}

// The peers' names are read in a UTF-8 locale, as servers run in.
inline bool const kUtf8Locale = testsupport::TestEnvironment::useUtf8Locale();

class ExtractPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = testsupport::RecordingListener::create();
        context->addProgressListener(listener.get());
    }

    // Runs a shell command in the test's folder; false when it fails.
    bool shell(std::string const& command) {
        int status = 0;
        testsupport::runShell("cd '" + folder.root + "' && (" + command + ") >/dev/null 2>&1",
                              &status);
        return status == 0;
    }

    // Opens archive (in the folder) by name and extracts every entry under
    // the folder out/<archive>; the number extracted. flags: extraction
    // flags of the drivers beside the stored path.
    unsigned int extract(std::string const& archive, unsigned int flags = 0) {
        listener->notices.clear();
        std::string const target = folder.path("out/" + archive);
        std::filesystem::create_directories(target);
        std::wstring const name = fromUtf8(folder.path(archive));
        std::wstring const wideTarget = fromUtf8(target);
        QzPtr<QzExtractArchiveFile> file = qzOpenArchiveFile(
            session.get(), context.get(), name.c_str(), Qz_ARCHIVE_DETECT, nullptr);
        EXPECT_TRUE(file) << archive;
        if (!file) return 0;
        unsigned int const count = file->extractFileSet(
            context.get(), nullptr, wideTarget.c_str(), nullptr, nullptr, nullptr,
            QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse | flags, 0, 0, 1);
        return count;
    }

    // The failures reported while extracting: ends of entries and checks
    // with a result other than 0.
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (auto const& n : listener->notices) {
            unsigned int const phase = n.phase & 0xFFFF;
            if (n.kind == 'e' && n.value != 0 &&
                (phase == Qz_PROGRESS_EXTRACT_FILE || phase == Qz_PROGRESS_CHECKSUM ||
                 phase == Qz_PROGRESS_EXTRACT_ARCHIVE || phase == Qz_PROGRESS_INVALID_ITEM_NAME))
                out.push_back(std::to_string(phase) + ":" + std::to_string(n.value) + " " +
                              std::string(n.text.begin(), n.text.end()));
        }
        return out;
    }

    // Compares what archive's extraction wrote with expected.
    void compare(std::string const& archive, Tree const& expected, bool modes = true) {
        Tree const got = scan(folder.path("out/" + archive));
        for (auto const& [name, want] : expected) {
            auto const it = got.find(name);
            if (it == got.end()) {
                ADD_FAILURE() << archive << ": " << name << " missing";
                continue;
            }
            Expected const& have = it->second;
            EXPECT_EQ(have.kind, want.kind) << archive << ": " << name;
            EXPECT_EQ(have.content.size(), want.content.size()) << archive << ": " << name;
            EXPECT_TRUE(have.content == want.content) << archive << ": " << name;
            if (modes && want.mode >= 0) {
                EXPECT_EQ(have.mode, want.mode) << archive << ": " << name;
            }
            // DOS times count in steps of 2 seconds.
            if (want.mtime) {
                EXPECT_LE(std::abs(static_cast<long>(have.mtime - want.mtime)), 2)
                    << archive << ": " << name;
            }
        }
        for (auto const& [name, have] : got)
            EXPECT_TRUE(expected.count(name)) << archive << ": " << name << " not expected";
        EXPECT_TRUE(failures().empty()) << archive << ": " << failures().front();
    }

    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<testsupport::RecordingListener> listener;
};

}  // namespace zipextractpeer

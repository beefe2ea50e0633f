#pragma once
// A program of the build run as another user (setpriv --reuid=65534): the
// build may lie below a folder that only its owner may enter (a clone in a
// mktemp folder), and a sanitizer build loads its layers as shared
// libraries from there. So the program and the libraries of the build it
// loads are copied once a process into a folder every user may read.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

struct OtherUserProgram {
    std::string path;         // the copy of the program
    std::string libraryPath;  // for LD_LIBRARY_PATH: the copies of its libraries
    // The command line's start that runs the copy as the user nobody, with
    // a TMPDIR that user may enter.
    std::string asNobody() const {
        return "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH='" +
               libraryPath + "' TMPDIR='" + tempBase(Reach::AnyUser) + "' '" + path + "'";
    }
};

namespace detail {
struct OtherUserFolder {
    std::filesystem::path root;
    ~OtherUserFolder() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};
}  // namespace detail

// The copy of program for runs as another user; empty path when it cannot
// be made.
inline OtherUserProgram const& programForAnotherUser(std::string const& program) {
    namespace fs = std::filesystem;
    static detail::OtherUserFolder folder;
    static std::map<std::string, OtherUserProgram> made;
    if (auto const found = made.find(program); found != made.end()) return found->second;
    OtherUserProgram& copy = made[program];
    std::error_code error;
    if (folder.root.empty()) {
        std::string name = "/tmp/velborc-other-XXXXXX";
        if (!::mkdtemp(name.data())) return copy;
        folder.root = name;
        fs::permissions(folder.root, fs::perms(0755), error);
    }
    fs::path const into = folder.root / std::to_string(made.size());
    fs::create_directory(into, error);
    fs::permissions(into, fs::perms(0755), error);
    fs::path const target = into / fs::path(program).filename();
    if (!fs::copy_file(program, target, fs::copy_options::overwrite_existing, error)) return copy;
    fs::permissions(target, fs::perms(0755), error);
    // ldd's lines "name => /path (address)": the libraries outside the
    // system's folders are the build's own.
    std::istringstream lines(runShell("ldd '" + program + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        size_t const arrow = line.find("=> /");
        if (arrow == std::string::npos) continue;
        std::string const library = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        if (library.rfind("/lib", 0) == 0 || library.rfind("/usr/", 0) == 0) continue;
        fs::path const libraryCopy = into / fs::path(library).filename();
        fs::copy_file(library, libraryCopy, fs::copy_options::overwrite_existing, error);
        fs::permissions(libraryCopy, fs::perms(0755), error);
    }
    copy.path = target.string();
    copy.libraryPath = into.string();
    return copy;
}

// Sets a run (a velborc::Case or a like record: wrapper, program, env) to
// start the copy of program as the user nobody; false when no copy can be
// made.
template <class Run>
bool runAsNobody(Run& run, std::string const& program) {
    OtherUserProgram const& other = programForAnotherUser(program);
    if (other.path.empty()) return false;
    run.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    run.program = other.path;
    run.env.push_back("LD_LIBRARY_PATH=" + other.libraryPath);
    return true;
}

}  // namespace testsupport

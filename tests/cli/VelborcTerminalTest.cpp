// velborc on a terminal: a tmux pane of 80 by 24 runs it, keys are sent
// and the screen is read back. The pager stops every 23 lines and takes
// Enter, Space and Esc; the overwrite prompt takes its keys; the passphrase
// prompt shows stars only and asks again after a wrong answer, up to its
// limit; the terminal's modes are the same after the run as before it.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertConstants.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::File;
using velborc::Sandbox;

// A tmux server of its own (its socket in the sandbox) with one pane that
// runs velborc with args in HOME/w, then prints "EXIT=<code>" and stays.
// The terminal modes are saved before and after the run.
class Pane {
  public:
    // redirect (shell words such as "> out.txt") follows the arguments.
    Pane(Sandbox const& box, std::vector<std::string> const& args, std::string const& redirect = "")
        : socket((box.dir() / "tmux.sock").string()), box(box) {
        std::string script = "cd \"$HOME/w\" || exit 1\nstty -a > \"$HOME/stty.before\"\n'" +
                             std::string(VELBORC_PATH) + "'";
        for (std::string const& a : args)
            script += " '" + a + "'";
        script +=
            " " + redirect + "\necho \"EXIT=$?\"\nstty -a > \"$HOME/stty.after\"\nexec sleep 600\n";
        box.write(File{.path = "run.sh", .content = script, .mode = 0755});
        std::string const command = "env HOME='" + box.dir().string() + "' LC_ALL=C.UTF-8 sh '" +
                                    box.path("run.sh").string() + "'";
        started = tmux({"new-session", "-d", "-x", "80", "-y", "24", command}).status == 0;
    }
    ~Pane() { tmux({"kill-server"}); }
    Pane(Pane const&) = delete;
    Pane& operator=(Pane const&) = delete;

    bool ok() const { return started; }
    // Text typed as it stands.
    void type(std::string const& text) { tmux({"send-keys", "-l", text}); }
    // A named key: Enter, Space, Escape, BSpace, C-u.
    void key(std::string const& name) { tmux({"send-keys", name}); }
    std::string screen() { return tmux({"capture-pane", "-p"}).out; }
    // Resizes the window and waits until the pane's terminal has the new
    // width: tmux sets the terminal's size a moment after the command, and a
    // key sent before would reach the program while the old width holds.
    bool resize(int columns) {
        if (tmux({"resize-window", "-x", std::to_string(columns)}).status != 0) return false;
        std::string tty = tmux({"display-message", "-p", "#{pane_tty}"}).out;
        while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r'))
            tty.pop_back();
        std::string const wanted = " " + std::to_string(columns) + "\n";
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string const size = runProgram({"stty", "-F", tty, "size"}).out;
            if (size.size() >= wanted.size() &&
                size.compare(size.size() - wanted.size(), wanted.size(), wanted) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The screen once it satisfies done, polled every pause; the last one
    // seen when the deadline passes first (the test's checks then fail on
    // it). A pause of 0 reads the screen again at once, for a key to go out
    // the moment its prompt shows.
    std::string waitUntil(std::function<bool(std::string const&)> const& done,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (done(shown)) break;
            std::this_thread::sleep_for(pause);
        }
        return shown;
    }
    std::string waitFor(std::string const& text) {
        return waitUntil([&](std::string const& s) { return s.find(text) != std::string::npos; });
    }
    // The modes of the terminal before and after the run, once it ended;
    // resized leaves out the first line, which holds the size.
    void expectTerminalRestored(bool resized = false) {
        waitFor("EXIT=");
        std::string after;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (after.empty() && std::chrono::steady_clock::now() < deadline) {
            after = box.read("stty.after");
            if (after.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string before = box.read("stty.before");
        EXPECT_FALSE(before.empty());
        if (resized) {
            before.erase(0, before.find('\n'));
            after.erase(0, after.find('\n'));
        }
        EXPECT_EQ(after, before);
    }

  private:
    testsupport::RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket});
        return runProgram(args);
    }

    std::string socket;
    Sandbox const& box;
    bool started = false;
};

size_t count(std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A zip archive w/NAME of the files given, made by zip in w/.
void zipFiles(Sandbox const& box, std::vector<std::string> const& zipArgs) {
    std::vector<std::string> args = {
        "sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null", box.path("w").string(), "zip", "-q"};
    args.insert(args.end(), zipArgs.begin(), zipArgs.end());
    auto const made = runProgram(args);
    ASSERT_EQ(made.status, 0) << "zip:\n" << made.out;
}

// w/e.zip of w/s.txt behind "right-one", which unzip turns every one of
// wrong away from (the caller requires unzip). A wrong passphrase passes
// the header's one-byte check 1 time in 256, and zip draws a new header
// each run: the archive is made again until none passes, so that every run
// meets the refusals.
void refusingArchive(Sandbox const& box, std::vector<std::string> const& wrong) {
    bool const refused = testsupport::remakeUntilRefused(box.path("w/e.zip").string(), wrong, [&] {
        zipFiles(box, {"-P", "right-one", "e.zip", "s.txt"});
        return !::testing::Test::HasFatalFailure();
    });
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(refused) << "unzip accepted a wrong passphrase for 20 archives in a row";
}

class VelborcTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        // Under CI=true a missing peer fails the test instead of skipping it.
        QZ_REQUIRE_PEER("tmux");
        QZ_REQUIRE_PEER("zip");
    }
    Sandbox box;
};

TEST_F(VelborcTerminal, ThePagerStopsEvery23LinesAndTakesEnterSpaceAndEsc) {
    std::vector<std::string> names;
    for (int i = 10; i < 70; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        name.append(".txt");
        names.push_back(name);
        box.write(File{.path = "w/" + names.back(), .content = std::to_string(i) + "\n"});
    }
    std::vector<std::string> zipArgs = {"many.zip"};
    zipArgs.insert(zipArgs.end(), names.begin(), names.end());
    zipFiles(box, zipArgs);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-view", "-more", "many.zip"});
    ASSERT_TRUE(pane.ok());
    std::string const more = "More - Space for next screen, Enter for next line, Esc to abort";
    std::vector<std::string> shown = lines(pane.waitFor(more));
    // 23 lines of text, the prompt on the 24th.
    ASSERT_GE(shown.size(), 24u);
    EXPECT_EQ(shown[23], more);
    std::string const lastOfPage = shown[22];
    ASSERT_NE(lastOfPage.find(".txt"), std::string::npos) << lastOfPage;
    int const firstShown = std::stoi(lastOfPage.substr(lastOfPage.rfind(" f") + 2));

    auto const bottomName = [&](std::string const& s) {
        std::vector<std::string> const all = lines(s);
        return all.size() >= 2 ? all[all.size() - 2] : std::string();
    };
    pane.key("Enter");
    std::string const oneMore = "f" + std::to_string(firstShown + 1) + ".txt";
    std::string screen = pane.waitUntil(
        [&](std::string const& s) { return bottomName(s).find(oneMore) != std::string::npos; });
    EXPECT_NE(bottomName(screen).find(oneMore), std::string::npos) << screen;

    pane.key("Space");
    std::string const pageMore = "f" + std::to_string(firstShown + 1 + 23) + ".txt";
    screen = pane.waitUntil(
        [&](std::string const& s) { return bottomName(s).find(pageMore) != std::string::npos; });
    EXPECT_NE(bottomName(screen).find(pageMore), std::string::npos) << screen;
    EXPECT_EQ(lines(screen).back(), more);

    pane.key("Escape");
    screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=255"), std::string::npos) << screen;
    EXPECT_NE(screen.find("VELBOR: (E255)"), std::string::npos) << screen;
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, TheOverwritePromptTakesYesNoAndAll) {
    std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (std::string const& n : names) {
        box.write(File{.path = "w/" + n, .content = "new " + n + "\n"});
        box.write(File{.path = "w/out/" + n, .content = "old\n"});
    }
    std::vector<std::string> zipArgs = {"z.zip"};
    zipArgs.insert(zipArgs.end(), names.begin(), names.end());
    zipFiles(box, zipArgs);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "z.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    std::string const prompt =
        "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<I>nc/AutoIn<C>/<Esc>)?";
    auto const prompts = [&](size_t n) {
        return pane.waitUntil([&](std::string const& s) { return count(s, prompt) >= n; });
    };
    prompts(1);
    pane.type("y");
    prompts(2);
    pane.type("n");
    prompts(3);
    pane.type("a");
    std::string const screen = pane.waitFor("EXIT=");
    // All answers the rest: no prompt for d.txt.
    EXPECT_EQ(count(screen, prompt), 3u) << screen;
    EXPECT_NE(screen.find("Skipping existing file: out/b.txt"), std::string::npos) << screen;
    EXPECT_EQ(box.read("w/out/a.txt"), "new a.txt\n");
    EXPECT_EQ(box.read("w/out/b.txt"), "old\n");
    EXPECT_EQ(box.read("w/out/c.txt"), "new c.txt\n");
    EXPECT_EQ(box.read("w/out/d.txt"), "new d.txt\n");
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, AResizeChangesTheWidthThatLongListingLinesWrapAt) {
    // Listing lines of about 140 characters: wider than the pane at first,
    // narrower than it after the resize.
    std::vector<std::string> zipArgs = {"long.zip"};
    for (int i = 10; i < 70; ++i) {
        zipArgs.push_back(std::string("f").append(std::to_string(i)) + "_" + std::string(70, 'x') +
                          ".txt");
        box.write(File{.path = "w/" + zipArgs.back(), .content = std::to_string(i) + "\n"});
    }
    zipFiles(box, zipArgs);
    if (HasFatalFailure()) return;

    auto const longest = [](std::string const& s) {
        size_t most = 0;
        for (std::string const& line : lines(s))
            most = std::max(most, line.size());
        return most;
    };
    Pane pane(box, {"-view", "-more", "long.zip"});
    ASSERT_TRUE(pane.ok());
    std::string const more = "More - Space for next screen, Enter for next line, Esc to abort";
    std::string screen = pane.waitFor(more);
    EXPECT_LE(longest(screen), 80u) << screen;
    EXPECT_GE(longest(screen), 70u) << screen;

    ASSERT_TRUE(pane.resize(160));
    pane.key("Space");
    // The next page is written at the new width: whole lines, unwrapped.
    screen = pane.waitUntil(
        [&](std::string const& s) { return longest(s) > 80 && lines(s).back() == more; });
    EXPECT_GT(longest(screen), 130u) << screen;
    EXPECT_LE(longest(screen), 160u) << screen;
    pane.key("Escape");
    EXPECT_NE(pane.waitFor("EXIT=").find("EXIT=255"), std::string::npos);
    pane.expectTerminalRestored(true);
}

// Four files in w/out/ that z.zip holds newer copies of.
void existingTargets(Sandbox const& box) {
    std::vector<std::string> zipArgs = {"z.zip"};
    for (std::string const n : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        box.write(File{.path = "w/" + n, .content = "new " + n + "\n"});
        box.write(File{.path = "w/out/" + n, .content = "old\n"});
        zipArgs.push_back(n);
    }
    zipFiles(box, zipArgs);
}

std::string const kOverwritePrompt =
    "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<I>nc/AutoIn<C>/<Esc>)?";

TEST_F(VelborcTerminal, RenameTakesASafeNameRefusesOneOutsideAndNeverSkipsTheRest) {
    existingTargets(box);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "z.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    auto const prompts = [&](size_t n) {
        return pane.waitUntil(
            [&](std::string const& s) { return count(s, kOverwritePrompt) >= n; });
    };
    auto const rename = [&](size_t asked, std::string const& name) {
        prompts(asked);
        pane.type("r");
        pane.waitUntil([&](std::string const& s) { return count(s, "New file name?") >= asked; });
        pane.type(name);
        pane.key("Enter");
    };
    rename(1, "renamed.txt");
    // A typed name is checked like a stored one: nothing lands above out/.
    rename(2, "../evil.txt");
    prompts(3);
    pane.type("v");
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_EQ(count(screen, kOverwritePrompt), 3u) << screen;
    EXPECT_NE(screen.find("out/renamed.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Path leads outside the target folder, not extracted:"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Skipping existing file: out/d.txt"), std::string::npos) << screen;
    EXPECT_EQ(box.read("w/out/renamed.txt"), "new a.txt\n");
    EXPECT_FALSE(box.exists("w/evil.txt"));
    EXPECT_FALSE(box.exists("w/out/evil.txt"));
    for (std::string const n : {"a.txt", "b.txt", "c.txt", "d.txt"})
        EXPECT_EQ(box.read("w/out/" + n), "old\n") << n;
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, IncAndAutoIncWriteNumberedCopiesBesideTheOldFiles) {
    existingTargets(box);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "z.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    pane.waitFor(kOverwritePrompt);
    pane.type("i");
    pane.waitUntil([&](std::string const& s) { return count(s, kOverwritePrompt) >= 2; });
    pane.type("c");
    std::string const screen = pane.waitFor("EXIT=");
    // AutoInc answers the rest: no prompt for c.txt and d.txt.
    EXPECT_EQ(count(screen, kOverwritePrompt), 2u) << screen;
    for (std::string const n : {"a", "b", "c", "d"}) {
        EXPECT_EQ(box.read("w/out/" + n + ".txt"), "old\n") << n;
        EXPECT_EQ(box.read("w/out/" + n + "(1).txt"), "new " + n + ".txt\n") << n;
        EXPECT_NE(screen.find("out/" + n + "(1).txt"), std::string::npos) << screen;
    }
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, ThePassphrasePromptShowsStarsAndAsksAgainAfterAWrongOne) {
    QZ_REQUIRE_PEER("unzip");
    box.write(File{.path = "w/s.txt", .content = "secret data\n"});
    refusingArchive(box, {"wrong"});
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "e.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    pane.waitFor("Passphrase?");
    pane.type("wrong");
    pane.key("Enter");
    std::string screen =
        pane.waitUntil([](std::string const& s) { return count(s, "Passphrase?") >= 2; });
    EXPECT_NE(screen.find("Passphrase? *****\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("wrong"), std::string::npos) << screen;
    // A line typed and killed with Ctrl-U, then the right one.
    pane.type("junk");
    pane.key("C-u");
    pane.type("right-one");
    pane.key("Enter");
    screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("right-one"), std::string::npos) << screen;
    EXPECT_EQ(box.read("w/out/s.txt"), "secret data\n");
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, AnAes256EntryOf7zTakesItsPassphraseWithDelAndCtrlU) {
    QZ_REQUIRE_PEER("7z");
    box.write(File{.path = "w/s.txt", .content = "secret data\n"});
    auto const made =
        runProgram({"sh", "-c", "cd \"$0\" && exec \"$@\"", box.path("w").string(), "7z", "a",
                    "-tzip", "-pright-one", "-mem=AES256", "e.zip", "s.txt"});
    ASSERT_EQ(made.status, 0) << "7z:\n" << made.out;

    Pane pane(box, {"-extract", "e.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    pane.waitFor("Passphrase?");
    // A line killed with Ctrl-U, then the right one with a slip that DEL
    // (what tmux sends for BSpace) takes back.
    pane.type("junk");
    pane.key("C-u");
    pane.type("right-onX");
    pane.key("BSpace");
    pane.type("e");
    pane.key("Enter");
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    for (std::string const typed : {"junk", "right-on", "onX"})
        EXPECT_EQ(screen.find(typed), std::string::npos) << typed << "\n" << screen;
    std::string starsLine;
    for (std::string const& line : lines(screen))
        if (line.rfind("Passphrase?", 0) == 0) starsLine = line;
    EXPECT_EQ(starsLine.substr(0, 21), "Passphrase? *********") << screen;
    EXPECT_EQ(starsLine.find_first_not_of(' ', 21), std::string::npos) << screen;
    EXPECT_EQ(box.read("w/out/s.txt"), "secret data\n");
    pane.expectTerminalRestored();
}

// With standard output in a file, the prompt is still on the screen and the
// file holds the entry's data alone.
TEST_F(VelborcTerminal, ThePassphrasePromptStaysOnTheScreenWhenOutputIsAFile) {
    box.write(File{.path = "w/s.txt", .content = "secret data\n"});
    zipFiles(box, {"-P", "right-one", "e.zip", "s.txt"});
    if (HasFatalFailure()) return;

    Pane pane(box, {"-console", "e.zip", "s.txt"}, "> out.txt");
    ASSERT_TRUE(pane.ok());
    pane.waitFor("Passphrase?");
    pane.type("right-one");
    pane.key("Enter");
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Passphrase? *********"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("secret data"), std::string::npos) << screen;
    EXPECT_EQ(box.read("w/out.txt"), "secret data\n");
    pane.expectTerminalRestored();
}

// The passphrase the option file saved is ignored once others may read
// the file: on a terminal the Add asks for one in its place (twice, as
// -passphrase without a value does) and encrypts with what is typed.
TEST_F(VelborcTerminal, AnIgnoredSavedPassphraseIsAskedForInItsPlace) {
    QZ_REQUIRE_PEER("unzip");
    box.write(File{.path = "w/f.txt", .content = "kept secret\n"});
    velborc::Outcome const saved =
        box.run(velborc::Case{.args = {"-configuration", "-add", "-passphrase=saved-pw"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    ASSERT_EQ(chmod(box.path("velborc.xml").c_str(), 0644), 0);

    Pane pane(box, {"-add", "x.zip", "f.txt"});
    ASSERT_TRUE(pane.ok());
    pane.waitFor("Passphrase?");
    pane.type("typed-pw");
    pane.key("Enter");
    pane.waitFor("Re-enter");
    pane.type("typed-pw");
    pane.key("Enter");
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("typed-pw"), std::string::npos) << screen;
    pane.expectTerminalRestored();
    std::string const archive = box.path("w/x.zip").string();
    EXPECT_EQ(runProgram({"unzip", "-t", "-P", "typed-pw", archive}).status, 0);
    EXPECT_NE(runProgram({"unzip", "-t", "-P", "saved-pw", archive}).status, 0);
}

// A freshen of 7z's AES archive that names no passphrase asks for one on
// the terminal (twice, as for any entry it encrypts) and writes the newer
// file with the archive's encryption; a typed passphrase that does not
// open the entries kept ends the run with the archive as it was.
TEST_F(VelborcTerminal, AnUpdateOfAnEncryptedArchiveAsksForItsPassphrase) {
    QZ_REQUIRE_PEER("7z");
    struct Row {
        char const* typed;
        char const* exit;
        bool written;
    } const rows[] = {
        {.typed = "right-one", .exit = "EXIT=0", .written = true},
        {.typed = "wrong-one", .exit = "EXIT=17", .written = false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.typed);
        std::filesystem::remove(box.path("w/e.zip"));
        box.write(File{.path = "w/f.txt", .content = "old f\n"});
        box.write(File{.path = "w/g.txt", .content = "old g\n"});
        timeval const old[2] = {{1577836800, 0}, {1577836800, 0}};
        ASSERT_EQ(utimes(box.path("w/f.txt").c_str(), old), 0);
        ASSERT_EQ(utimes(box.path("w/g.txt").c_str(), old), 0);
        auto const made = runProgram({"sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null",
                                      box.path("w").string(), "7z", "a", "-tzip", "-pright-one",
                                      "-mem=AES256", "e.zip", "f.txt", "g.txt"});
        ASSERT_EQ(made.status, 0) << "7z:\n" << made.out;
        box.write(File{.path = "w/f.txt", .content = "new f\n"});
        std::string const before = box.read("w/e.zip");

        Pane pane(box, {"-add=freshen", "e.zip"});
        ASSERT_TRUE(pane.ok());
        pane.waitFor("Passphrase?");
        pane.type(row.typed);
        pane.key("Enter");
        pane.waitFor("Re-enter");
        pane.type(row.typed);
        pane.key("Enter");
        std::string const screen = pane.waitFor("EXIT=");
        EXPECT_NE(screen.find(row.exit), std::string::npos) << screen;
        EXPECT_EQ(screen.find(row.typed), std::string::npos) << screen;
        EXPECT_NE(screen.find("those written are encrypted too"), std::string::npos) << screen;
        pane.expectTerminalRestored();
        std::string const archive = box.path("w/e.zip").string();
        if (!row.written) {
            EXPECT_EQ(box.read("w/e.zip"), before);
            continue;
        }
        auto const listed = runProgram({"7z", "l", "-slt", "-pright-one", archive},
                                       {.in = "/dev/null", .out = "", .err = "/dev/null"});
        std::string const entry = listed.out.substr(listed.out.find("Path = f.txt"));
        EXPECT_EQ(entry.find("Encrypted = +"), entry.find("Encrypted ="));
        auto const data = runProgram({"7z", "e", "-so", "-pright-one", archive, "f.txt"},
                                     {.in = "/dev/null", .out = "", .err = "/dev/null"});
        EXPECT_EQ(data.out, "new f\n");
    }
}

// Signing with a PKCS#12 file asks for its key passphrase on the terminal
// with stars for what is typed, signs with the key, and leaves the terminal
// as it found it.
TEST_F(VelborcTerminal, TheSignersKeyPassphraseIsAskedWithHiddenEcho) {
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    certs.trustTestRoot();
    box.write(File{.path = "w/a.txt", .content = "signed data\n"});
    box.write(File{.path = "w/signer.p12",
                   .content = testsupport::readFile(testsupport::fixture("signer.p12"))});

    Pane pane(box, {"-add", "-sign", "-certificate=#signer.p12", "s.zip", "a.txt"});
    ASSERT_TRUE(pane.ok());
    pane.waitFor("Passphrase?");
    pane.type("p12-secret");
    pane.key("Enter");
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("Decrypting private key for: signer.p12"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Passphrase? **********"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("p12-secret"), std::string::npos) << screen;
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    pane.expectTerminalRestored();

    velborc::Outcome const tested =
        box.run(velborc::Case{.args = {"-test", "-authenticate", "s.zip"}, .workdir = "w"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.holds("File is signed by: Sam Signer")) << tested.output;
}

TEST_F(VelborcTerminal, WrongPassphrasesAreAskedForUpToTheLimit) {
    QZ_REQUIRE_PEER("unzip");
    box.write(File{.path = "w/s.txt", .content = "secret data\n"});
    refusingArchive(box, {"wrong1", "wrong2", "wrong3"});
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "e.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    for (size_t asked = 1; asked <= 3; ++asked) {
        pane.waitUntil([&](std::string const& s) { return count(s, "Passphrase?") >= asked; });
        pane.type("wrong" + std::to_string(asked));
        pane.key("Enter");
    }
    std::string const screen = pane.waitFor("EXIT=");
    EXPECT_EQ(count(screen, "Passphrase? "), 3u) << screen;
    EXPECT_NE(screen.find("Incorrect passphrase for file: out/s.txt"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_FALSE(box.exists("w/out/s.txt"));
    pane.expectTerminalRestored();
}

// Prompts on an input that is not a terminal: the end of the input
// answers them, and the run ends with its code instead of waiting.
// An archive w/NAME of count files encrypted for the fixtures' recipient,
// whose key (behind "key-secret") is in the personal store of certs.
void recipientArchive(Sandbox const& box, testsupport::CertSession& certs, unsigned int count) {
    // The run checks the chain of whom it encrypts to: the fixtures' root
    // is trusted, as a user's would be.
    certs.trustTestRoot();
    ASSERT_TRUE(certs.store(QzCertDatabase::MY)
                    ->add(certs.certificate("recipient", true).get(), 4, nullptr));
    std::vector<File> files = {
        {.path = "w/recipient.pem",
         .content = testsupport::readFile(testsupport::fixture("recipient.pem"))}};
    std::vector<std::string> args = {"-add", "-recipient=#recipient.pem", "r.zip"};
    for (unsigned int i = 0; i < count; ++i) {
        // Built by appends: g++ 12 warns (-Wrestrict) on "f" + to_string(i).
        std::string name = "f";
        name += std::to_string(i);
        name += ".txt";
        files.push_back({.path = "w/" + name, .content = "for the recipient " + name + "\n"});
        args.push_back(name);
    }
    velborc::Outcome const made =
        box.run(velborc::Case{.args = args, .files = files, .workdir = "w"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

TEST_F(VelborcTerminal, ThePersonalKeyIsOpenedWithAHiddenPassphraseAskedOnce) {
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    recipientArchive(box, certs, 2);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "r.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    std::string screen = pane.waitFor("Passphrase?");
    EXPECT_NE(screen.find("Decrypting private key for: Rita Recipient"), std::string::npos)
        << screen;
    pane.type("key-secret");
    pane.key("Enter");
    screen = pane.waitFor("EXIT=");
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Passphrase? **********\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("key-secret"), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "Passphrase?"), 1u) << screen;
    EXPECT_EQ(box.read("w/out/f0.txt"), "for the recipient f0.txt\n");
    EXPECT_EQ(box.read("w/out/f1.txt"), "for the recipient f1.txt\n");
    pane.expectTerminalRestored();
}

TEST_F(VelborcTerminal, ThePrivateKeyPromptAsksAtMostThreeTimesARun) {
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    recipientArchive(box, certs, 5);
    if (HasFatalFailure()) return;

    Pane pane(box, {"-extract", "r.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    // Empty answers keep nothing: each entry asks again, up to the limit.
    std::string screen;
    for (size_t asked = 1; asked <= 3; ++asked) {
        screen = pane.waitUntil([&](std::string const& s) {
            return count(s, "Passphrase?") >= asked || s.find("EXIT=") != std::string::npos;
        });
        if (screen.find("EXIT=") != std::string::npos) break;
        pane.key("Enter");
    }
    screen = pane.waitFor("EXIT=");
    EXPECT_EQ(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "Passphrase?"), 3u) << screen;
    EXPECT_EQ(box.read("w/out/f0.txt"), "");
    pane.expectTerminalRestored();
}

// The configuration command as a user types it, naming neither side: each
// value is asked about for compression and for extraction, the answers
// decide what is saved, and later runs work by it.
TEST_F(VelborcTerminal, TheConfigurationAsksForWhichSideEachValueIsSaved) {
    box.write(File{.path = "w/"});
    Pane pane(box, {"-configuration", "-directories", "-silent", "-overwrite=all", "-exclude=*.o",
                    "-more", "-path"});
    ASSERT_TRUE(pane.ok());
    // The screen drops the blank that ends the prompt until a key follows.
    std::string const asked = " (<Y>es/<N>o)?";
    std::vector<std::string> const questions = {"Configure More option",
                                                "Apply specified Exclude value for compression ",
                                                "Apply specified Exclude value for extraction ",
                                                "Apply specified Overwrite value for compression ",
                                                "Apply specified Overwrite value for extraction ",
                                                "Apply specified Path value for compression ",
                                                "Apply specified Path value for extraction "};
    for (size_t n = 1; n <= questions.size(); ++n) {
        std::string const shown =
            pane.waitUntil([&](std::string const& s) { return count(s, asked) >= n; });
        EXPECT_NE(shown.find(questions[n - 1] + asked), std::string::npos) << shown;
        pane.type("y");
    }
    // The listing follows, a screen at a time now that paging is on, also
    // under -silent.
    std::string const more = "More - Space for next screen, Enter for next line, Esc to abort";
    std::string screen;
    for (int page = 0; page < 10; ++page) {
        screen = pane.waitUntil([&](std::string const& s) {
            std::vector<std::string> const shown = lines(s);
            return s.find("EXIT=") != std::string::npos || (!shown.empty() && shown.back() == more);
        });
        if (screen.find("EXIT=") != std::string::npos) break;
        pane.key("Space");
        pane.waitUntil([&](std::string const& s) { return s != screen; });
    }
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    pane.expectTerminalRestored();

    std::string const xml = box.read("velborc.xml");
    EXPECT_NE(xml.find("display_mask=\"0x0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("more=\"24\""), std::string::npos) << xml;
    EXPECT_EQ(count(xml, "exclude=\"*.o\""), 2u) << xml;
    EXPECT_EQ(count(xml, "overwrite=\"all\""), 2u) << xml;
    EXPECT_NE(xml.find("path_storage=\"relative\""), std::string::npos) << xml;

    // The listing shows it all; a later add is silent, stores the paths of
    // the tree and leaves the object file out; an extraction overwrites
    // without asking and leaves it out too.
    velborc::Outcome const listed =
        box.run(velborc::Case{.args = {"-configuration"}, .workdir = "w"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    for (std::string const line : {"More = Enabled, 24", "Silent = All", "Exclude = *.o",
                                   "Path = Relative Path", "Overwrite = Always Overwrite"})
        EXPECT_NE(listed.output.find(line), std::string::npos) << line << "\n" << listed.output;
    EXPECT_EQ(count(listed.output, "Exclude = *.o"), 2u) << listed.output;

    std::vector<File> const tree = {{.path = "w/src/a.txt", .content = "a\n"},
                                    {.path = "w/src/sub/b.txt", .content = "b\n"},
                                    {.path = "w/src/x.o", .content = "object\n"}};
    velborc::Outcome const added =
        box.run(velborc::Case{.args = {"-add", "a.zip", "src"}, .files = tree, .workdir = "w"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output, "");
    auto const stored = runProgram({"unzip", "-Z1", box.path("w/a.zip").string()});
    EXPECT_EQ(stored.status, 0) << stored.out;
    EXPECT_NE(stored.out.find("src/sub/b.txt"), std::string::npos) << stored.out;
    EXPECT_EQ(stored.out.find("x.o"), std::string::npos) << stored.out;

    zipFiles(box, {"-r", "z.zip", "src"});
    if (HasFatalFailure()) return;
    box.write(File{.path = "w/out/src/a.txt", .content = "old\n"});
    velborc::Outcome const extracted =
        box.run(velborc::Case{.args = {"-extract", "z.zip", "out/"}, .workdir = "w"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(box.read("w/out/src/a.txt"), "a\n");
    EXPECT_EQ(box.read("w/out/src/sub/b.txt"), "b\n");
    EXPECT_FALSE(box.exists("w/out/src/x.o"));
}

// Each answer sent the moment its prompt is on the screen is taken: the
// yes/no question for the archive inside the archive, the passphrase line
// and the pager. A key lost with the type-ahead would leave the prompt
// waiting and the run unfinished.
TEST_F(VelborcTerminal, AnswersSentTheMomentTheirPromptsShowAreTaken) {
    std::vector<std::string> names;
    for (int i = 10; i < 50; ++i) {
        names.push_back(std::string("f").append(std::to_string(i)) + ".txt");
        box.write(File{.path = "w/" + names.back(), .content = std::to_string(i) + "\n"});
    }
    std::vector<std::string> zipArgs = {"-P", "right-one", "inner.zip"};
    zipArgs.insert(zipArgs.end(), names.begin(), names.end());
    zipFiles(box, zipArgs);
    zipFiles(box, {"outer.zip", "inner.zip"});
    if (HasFatalFailure()) return;
    for (std::string const& n : names)
        std::filesystem::remove(box.path("w/" + n));

    Pane pane(box, {"-extract", "-more", "outer.zip", "out/"});
    ASSERT_TRUE(pane.ok());
    auto const now = std::chrono::milliseconds(0);
    auto const shows = [](std::string const& text) {
        return [text](std::string const& s) { return s.find(text) != std::string::npos; };
    };
    std::string screen = pane.waitUntil(shows("(<Y>es/<N>o)?"), now);
    ASSERT_NE(screen.find("Do you want to process the embedded archive instead"), std::string::npos)
        << screen;
    pane.type("y");
    screen = pane.waitUntil(shows("Passphrase?"), now);
    ASSERT_NE(screen.find("Passphrase?"), std::string::npos) << screen;
    pane.type("right-one");
    pane.key("Enter");

    std::string const more = "More - Space for next screen, Enter for next line, Esc to abort";
    auto const atPrompt = [&](std::string const& s) {
        std::vector<std::string> const shown = lines(s);
        return !shown.empty() && shown.back() == more;
    };
    int pages = 0;
    for (bool enter = true;; enter = false) {
        screen = pane.waitUntil(
            [&](std::string const& s) {
                return atPrompt(s) || s.find("EXIT=") != std::string::npos;
            },
            now);
        if (!atPrompt(screen)) break;
        ASSERT_LT(++pages, 10) << screen;
        pane.key(enter ? "Enter" : "Space");
        // The key is taken: the screen moves on from the prompt it answered.
        std::string const answered = screen;
        screen = pane.waitUntil([&](std::string const& s) { return s != answered; }, now);
        ASSERT_NE(screen, answered) << "the pager kept its prompt:\n" << screen;
    }
    EXPECT_GE(pages, 2) << screen;
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("right-one"), std::string::npos) << screen;
    for (int i = 10; i < 50; ++i)
        EXPECT_EQ(box.read("w/out/f" + std::to_string(i) + ".txt"), std::to_string(i) + "\n") << i;
    pane.expectTerminalRestored();
}

TEST(VelborcRedirectedInput, PromptsEndWithTheInput) {
    QZ_REQUIRE_PEER("zip");
    if (!onPath("timeout")) GTEST_SKIP() << "timeout is not installed";
    Sandbox box;
    box.write(File{.path = "w/a.txt", .content = "new\n"});
    zipFiles(box, {"z.zip", "a.txt"});
    zipFiles(box, {"-P", "right-one", "e.zip", "a.txt"});
    if (HasFatalFailure()) return;
    box.write(File{.path = "answer.txt", .content = "right-one\n"});
    struct Case {
        char const* name;
        char const* archive;
        bool existing;      // w/out/a.txt holds "old\n" before the run
        char const* input;  // standard input, below the sandbox, or /dev/null
        int status;
        char const* after;  // w/out/a.txt afterwards; nullptr: none
    };
    Case const cases[] = {
        // End of input is Esc at the overwrite prompt: the run stops.
        {.name = "overwrite",
         .archive = "z.zip",
         .existing = true,
         .input = "/dev/null",
         .status = 255,
         .after = "old\n"},
        // An empty passphrase skips the entry: nothing was extracted.
        {.name = "passphrase",
         .archive = "e.zip",
         .existing = false,
         .input = "/dev/null",
         .status = 9,
         .after = nullptr},
        // A line of input is the passphrase.
        {.name = "passphrase read",
         .archive = "e.zip",
         .existing = false,
         .input = "answer.txt",
         .status = 0,
         .after = "new\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(box.path("w/out"));
        if (c.existing) box.write(File{.path = "w/out/a.txt", .content = "old\n"});
        std::string const input = c.input[0] == '/' ? c.input : box.path(c.input).string();
        auto const run =
            runProgram({"sh", "-c", "cd \"$0\" && shift && exec \"$@\"", box.path("w").string(),
                        "-", "timeout", "20", VELBORC_PATH, "-extract", c.archive, "out/"},
                       {.in = input, .out = "", .err = ""});
        EXPECT_EQ(run.status, c.status) << run.out;
        if (c.after)
            EXPECT_EQ(box.read("w/out/a.txt"), c.after);
        else
            EXPECT_FALSE(box.exists("w/out/a.txt"));
    }
}

}  // namespace

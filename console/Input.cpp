/*
 * Asks the user questions and reads the answers, from a terminal switched to raw mode or from a
 * pipe or file. A typical prompt checks that input is allowed, drops keys typed ahead, moves
 * output to the prompt stream, prints, reads through takeKey or getLine, notes the outcome and
 * discards what is left of the answer. All reading ends in getKey, which reports the end of input
 * as a line end with ended set; callers need both to tell it from Enter. The question that got no
 * answer is kept in lastUnanswered. The terminal modes in saved are put back by setTerminal or the
 * destructor.
 */
#include "console/Input.h"

#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr char kEsc = 27;

QzString widen(char const* text, unsigned int length) {
    QzString out;
    if (text && length) {
        QzBuffer buffer;
        if (wchar_t const* wide = qzCode2Unicode(buffer, text, length, 0)) out = wide;
    }
    return out;
}

// The pair holds both cases of one letter, as in "Yy". Esc and a line end match no pair, which is
// how the prompts below reach their fallback answer.
bool isUpperOf(char key, char const* pair) {
    return key == pair[0] || key == pair[1];
}

// Shows a prompt, and what is typed at it, where prompts go: standard
// output may carry the archive or extracted data.
class OnPromptStream {
  public:
    // What was already written is flushed first, so that it appears ahead of the prompt. Each
    // object restores the stream it found, so they may nest, as when getPassword calls getLine.
    OnPromptStream() : saved(g_hStdOut) {
        if (saved) std::fflush(saved);
        g_hStdOut = consolePromptStream();
    }
    ~OnPromptStream() {
        // The flush has to come while g_hStdOut is still the prompt stream; after the switch the
        // prompt's text could stay in its buffer.
        std::fflush(g_hStdOut);
        g_hStdOut = saved;
    }
    OnPromptStream(OnPromptStream const&) = delete;
    OnPromptStream& operator=(OnPromptStream const&) = delete;

  private:
    FILE* saved;
};

// A prompt's text as the question named when input ends at it: on one
// line, without the blanks and colon that lead to the answer.
QzString questionOf(wchar_t const* prompt) {
    // A null prompt gives an empty question. "Enter the location of the next piece: " loses its
    // last blank and colon, while "Passphrase? " keeps the question mark.
    std::wstring text = prompt ? prompt : L"";
    for (wchar_t& c : text)
        if (c == L'\n' || c == L'\r') c = L' ';
    size_t const first = text.find_first_not_of(L' ');
    // Text of blanks alone has no first character to keep, so all of it is erased.
    text.erase(0, first == std::wstring::npos ? text.size() : first);
    while (!text.empty() && (text.back() == L' ' || text.back() == L':'))
        text.pop_back();
    return QzString(text.c_str());
}

}  // namespace

Input::Input(FILE* stream) : in(stream) {}

// The stream itself is not closed here, and it must still be open, since the modes are restored
// through its descriptor.
Input::~Input() {
    if (raw) ::tcsetattr(fd(), TCSAFLUSH, &saved);
}

int Input::fd() const {
    return ::fileno(in);
}

bool Input::isTerminal() const {
    return ::isatty(fd()) == 1;
}

// Pipes, sockets and regular files count; a terminal or another character device such as /dev/null
// does not.
bool Input::isAnswerStream() const {
    struct stat status {};
    if (::fstat(fd(), &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode);
}

// Works on a copy of saved, which tcgetattr must have filled before. Without ICANON a key arrives
// at once and the line editing falls to getLine; without ECHO getLine decides what shows. ISIG is
// left alone, so the interrupt key keeps its setting.
void Input::applyRaw() {
    struct termios modes = saved;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // A read returns as soon as one byte is there and has no time limit.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(fd(), TCSAFLUSH, &modes);
}

void Input::discard() {
    if (!isTerminal()) {
        // A key answered from a pipe or file is a line of its own there:
        // its line end goes with it, not to the next question.
        if (lastKey == '\n' || ended || (!qzFileHoldsReadAhead(in) && !dataWithin(0))) return;
        // With "y\r\nn" the key y was read before and both line-end characters go here, leaving n
        // for the next question. With "yn" the n is put back.
        int c = std::getc(in);
        if (c == '\r') c = std::getc(in);
        if (c == EOF)
            std::clearerr(in);
        else if (c != '\n')
            std::ungetc(c, in);
        // Marks the line end as dealt with. A second discard before the next key then takes
        // nothing, so an empty line meant as the next answer survives.
        lastKey = '\n';
        return;
    }
    ::tcflush(fd(), TCIFLUSH);
    // tcflush drops what the kernel has queued, this what stdio has already read ahead; a key left
    // in either would answer the next prompt.
    __fpurge(in);
}

void Input::checkInput() {
    // getKey tests this too, so promptYesNo widens the mask before it reads.
    if (!(consoleSettings().displayMask & QzDisplay::Input)) reportError(QzMsg::InputNotAllowed);
}

// Switching on does nothing when the input is not a terminal, and with always it ignores the
// display mask. Switching off restores the modes if they were changed.
void Input::setTerminal(bool on, bool always) {
    g_hStdIn = in;
    if (on) {
        if (!isTerminal()) return;
        if (!always && !(consoleSettings().displayMask & QzDisplay::Input)) return;
        if (::tcgetattr(fd(), &saved) != 0) return;
        applyRaw();
        raw = true;
    } else if (raw) {
        ::tcsetattr(fd(), TCSAFLUSH, &saved);
        raw = false;
    }
}

// A read cut short by a signal on a terminal counts as an abort by the user. It relies on errno
// being cleared before the read, as getKey does.
int Input::processSignal(int c) {
    if (errno == EINTR && isTerminal() && c == EOF) reportError(QzMsg::UserAbort);
    return c;
}

void Input::ensureRaw() {
    // Reading the modes again while raw would overwrite saved with the raw ones, and the terminal
    // could not be put back.
    if (raw) return;
    g_hStdIn = in;
    if (isTerminal() && ::tcgetattr(fd(), &saved) == 0) {
        applyRaw();
        raw = true;
    }
}

// Gives the next key, or a line end with ended set when input is over. That return leaves lastKey
// alone, as no key was read.
char Input::getKey(bool flush) {
    checkInput();
    ensureRaw();
    bool const terminal = isTerminal();
    if (flush) discard();
    // poll sees the descriptor but not bytes stdio has already read, so the buffer is asked first;
    // otherwise a piped answer held there would look like silence. Once input has ended the wait
    // is 0, so later questions don't each wait again.
    if (!terminal && !qzFileHoldsReadAhead(in) &&
        !dataWithin(ended ? 0 : consoleSettings().inputWait)) {
        // A pipe that stays open and silent ends input like its end: a
        // script's run answers instead of waiting on a prompt.
        ended = true;
        return '\n';
    }
    // Cleared so that the EAGAIN and EINTR tests below see the result of this read and not an
    // older error.
    errno = 0;
    int c = std::getc(in);
    if (!terminal && c == EOF) {
        if (errno == EAGAIN) {
            // Non-blocking input with nothing to read: wait for data up to the
            // input wait, in the kernel rather than in a loop of reads.
            std::clearerr(in);
            // A fixed deadline keeps the total wait bounded: a wakeup without data goes on with
            // the time that is left, not with a full wait.
            auto const deadline = std::chrono::steady_clock::now() +
                                  std::chrono::seconds(consoleSettings().inputWait);
            for (;;) {
                auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) break;
                struct pollfd p = {fd(), POLLIN, 0};
                // A timeout or an interrupted poll goes back to the deadline test, which ends the
                // loop when the time is up.
                if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
                errno = 0;
                c = std::getc(in);
                if (c != EOF) break;
                // EOF without EAGAIN is the real end of input or an error, and waiting longer
                // would bring nothing.
                if (errno != EAGAIN) break;
                std::clearerr(in);
            }
        }
        if (c == EOF) {
            ended = true;
            return '\n';
        }
    } else {
        c = processSignal(c);
    }
    // In raw mode the driver passes the end-of-file key on as a plain byte, so it is compared with
    // the one in the saved modes; a zero there means no such key is set.
    if (terminal) {
        // A terminal that hangs up ends input like its end-of-file key.
        if (c == EOF || (saved.c_cc[VEOF] && c == saved.c_cc[VEOF])) {
            std::clearerr(in);
            ended = true;
            return '\n';
        }
        // Terminals may send DEL for the backspace key; as 8 it meets getLine's fixed erase key.
        // Piped bytes are not changed.
        if (c == 127) c = 8;
    }
    lastKey = static_cast<char>(c & 0xff);
    return lastKey;
}

bool Input::dataWithin(unsigned int seconds) const {
    struct pollfd p = {fd(), POLLIN, 0};
    // End of input and errors count: the read that follows reports them.
    return ::poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

// Goes back over the characters, blanks them and goes back again, so the cursor ends where the
// erased text began.
void Input::eraseOnScreen(unsigned int n) {
    if (!n) return;
    printBackSpace(n);
    printSpace(n);
    printBackSpace(n);
}

// Returns the number of characters kept, with buffer terminated. Esc, an empty line and the end of
// input all return 0; characters read before the end still count as an answer. With stars the echo
// is an asterisk for each character.
unsigned int Input::getLine(wchar_t const* prompt, char* buffer, unsigned int size, bool stars,
                            bool echo) {
    checkInput();
    OnPromptStream const onPrompt;
    // Without a prompt of its own the caller showed one, after beforePrompt.
    if (prompt && *prompt) {
        beforePrompt();
        print(prompt);
    }
    // The editing characters come from the saved modes.
    ensureRaw();
    unsigned char const erase = saved.c_cc[VERASE];
    unsigned char const kill = saved.c_cc[VKILL];
    unsigned char const werase = saved.c_cc[VWERASE];
    unsigned char const reprint = saved.c_cc[VREPRINT];
    // A fixed control key works whatever the terminal is set to, and the terminal's own key works
    // beside it. An own key of 0 is unset and must not match a NUL byte.
    auto is = [](unsigned char key, unsigned char fixed, unsigned char own) {
        return key == fixed || (own && key == own);
    };
    buffer[0] = 0;
    unsigned int count = 0;
    bool nul = false;
    for (;;) {
        char const typed = getKey(false);
        unsigned char const key = static_cast<unsigned char>(typed);
        // The key is stored before it is examined; an editing key is overwritten again below.
        // count stays under size, so with a size of 40 the last index written is 39.
        buffer[count] = typed;
        if (key == static_cast<unsigned char>(kEsc)) {
            printCharFlush();
            if (echo) print(L"\n");
            buffer[0] = 0;
            // Esc is an answer, so a question noted earlier as unanswered is cleared.
            noteAnswer(kEsc, nullptr);
            return 0;
        }
        nul = key == 0;
        if (key == 0 || key == '\n') break;
        // Clears the whole line, in the buffer as well as on screen.
        if (is(key, 24, kill)) {
            printCharFlush();
            std::memset(buffer, 0, size);
            if (echo) eraseOnScreen(count);
            count = 0;
        } else if (is(key, 23, werase)) {
            // Ends the text over the key just stored, so strrchr looks at the typed characters
            // alone.
            buffer[count] = 0;
            printCharFlush();
            char const* blank = std::strrchr(buffer, ' ');
            // The blank goes with the word: in "one two" it is at 3 and count is 7, so 4
            // characters go and "one" stays. Without a blank the whole line goes, and after a
            // trailing blank just that blank.
            unsigned int const n =
                blank ? count - static_cast<unsigned int>(blank - buffer) : count;
            if (echo) eraseOnScreen(n);
            std::memset(buffer + count - n, 0, n);
            count -= n;
        } else if (is(key, 8, erase)) {
            buffer[count] = 0;
            printCharFlush();
            if (count) {
                if (echo) eraseOnScreen(1);
                --count;
            }
        } else if (is(key, 18, reprint)) {
            // Shows the line again on a new row, still as asterisks when stars is set.
            printCharFlush();
            if (echo) {
                print(L"\n");
                if (count) {
                    if (stars)
                        print(std::wstring(count, L'*').c_str());
                    else
                        print(widen(buffer, count));
                }
            }
        } else if (count + 1 >= size) {
            // The key that no longer fits ends the line and is dropped: a size of 80 keeps 79
            // characters.
            break;
        } else {
            if (echo) printChar(stars ? '*' : typed);
            ++count;
        }
        buffer[count] = 0;
    }
    printCharFlush();
    if (echo) print(L"\n");
    buffer[count] = 0;
    // Characters read before the end of input make an answer, so the question is noted as open
    // when there are none.
    noteAnswer(count == 0 && ended ? '\n' : 0, prompt);
    // A NUL in place of an answer (binary bytes piped in) is no answer
    // either, not an interrupt.
    if (count == 0 && nul) lastUnanswered = questionOf(prompt);
    return count;
}

// False means that an entry was empty or left with Esc, also at the second passphrase. With verify
// the two are asked for until they match, and a mismatch starts over with the first.
bool Input::getPassword(char* buffer, unsigned int size, int verify) {
    QZ_ASSERT(size >= MAX_PASSWD && "cbPassword >= MAX_PASSWD");
    checkInput();
    OnPromptStream const onPrompt;
    if (!verify) {
        unsigned int const n = getLine(L"Passphrase? ", buffer, size, true, true);
        print(L"\n");
        return n != 0;
    }
    for (;;) {
        if (getLine(L"Passphrase? ", buffer, size, true, true) == 0) return false;
        print(L"\n");
        printFormat(nullptr, L"Re-enter passphrase for verification");
        print(L"\n");
        // Declared inside the loop, so each round gets a new buffer for the repeated passphrase.
        SimpleSecureBuffer second;
        second.allocate(size, true);
        char* again = reinterpret_cast<char*>(second.getData());
        unsigned int const n = getLine(L"Passphrase? ", again, size, true, true);
        if (n == 0) return false;
        bool const same = std::strcmp(buffer, again) == 0;
        print(L"\n");
        if (same) return true;
        printFormat(nullptr, L"Passphrases don't match!  Please try again");
        print(L"\n");
    }
}

// Piped input is left alone: what waits there are the answers themselves, not stray keys.
void Input::beforePrompt() {
    if (!isTerminal() || !(consoleSettings().displayMask & QzDisplay::Input)) return;
    ensureRaw();
    discard();
}

// With a null question nothing is noted, and lastUnanswered keeps what it held.
char Input::keyOf(char const* keys, wchar_t const* question) {
    char const key = takeKey(keys);
    if (question) noteAnswer(key, question);
    return key;
}

// Returns one of keys, Esc, or a line end once input has ended. keys must hold both cases of a
// letter, since the comparison is exact.
char Input::takeKey(char const* keys) {
    // Keys typed before the prompt went with beforePrompt; the first key
    // typed once it shows is the answer, later ones after a wrong key are
    // discarded as before. Without a terminal the answer is read when it
    // comes within the input wait, as a line is; input that has ended (or
    // none at all) declines at once.
    for (bool first = true;; first = false) {
        char const key = getKey(!first);
        // A line end that was really typed is not in keys and leads to another round.
        if (key == kEsc || (key == '\n' && ended)) return key;
        // strchr also finds the terminator, so a NUL key has to be ruled out before it.
        if (key && std::strchr(keys, key)) return key;
    }
}

void Input::noteAnswer(char key, wchar_t const* question) {
    if (key == '\n' && ended)
        lastUnanswered = questionOf(question);
    else
        lastUnanswered = QzString();
}

// The question needs a %1!s! for the name. Pass the name unescaped, as it is escaped here.
void Input::noteAnswer(char key, wchar_t const* question, wchar_t const* name) {
    QzString text;
    qzTextFormat(nullptr, text, question, static_cast<wchar_t const*>(qzConsoleEscape(name)));
    noteAnswer(key, text);
}

// Esc and the end of input report a user abort and don't count as No. Any other wrong key asks the
// question again, text included.
bool Input::promptYesNo(wchar_t const* text, bool always, wchar_t const* question) {
    ConsoleSettings& s = consoleSettings();
    uint32_t const savedMask = s.displayMask;
    if (always) s.displayMask |= 0x83FF;
    OnPromptStream const onPrompt;
    char key;
    for (;;) {
        // Keys typed before the question (or after a wrong answer) go; the
        // first key once it shows is the answer.
        beforePrompt();
        if (text) print(text);
        printFormat(nullptr, L" (<Y>es/<N>o)? ");
        key = getKey(false);
        // A caller that printed its own text passes null for it and gives question as the name to
        // note.
        noteAnswer(key, text ? text : question);
        if (key == kEsc || (key == '\n' && ended)) {
            // Put back before the error is reported, so the widened mask doesn't outlive the
            // prompt if reportError doesn't return.
            s.displayMask = savedMask;
            reportError(QzMsg::UserAbort);
            return false;
        }
        printChar(key);
        print(L"\n");
        // The test of key keeps a NUL from matching the terminator of "YyNn".
        if (std::strchr("YyNn", key) && key) break;
    }
    discard();
    s.displayMask = savedMask;
    printCharFlush();
    return key == 'Y' || key == 'y';
}

unsigned int Input::promptOverwriteFile(wchar_t const* name) {
    checkInput();
    beforePrompt();
    OnPromptStream const onPrompt;
    reportWarning(QzMsg::WarnFileExists, name, true);
    print(L"Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<I>nc/AutoIn<C>/<Esc>)? ");
    // The numbers are the return values and have a gap: no key here gives 5. The pairs must cover
    // the letters passed to takeKey below, as a letter missing here would come back as Escape.
    static struct {
        char const* pair;
        unsigned int answer;
    } const answers[] = {{"Yy", 0}, {"Nn", 1}, {"Aa", 2}, {"Vv", 3},
                         {"Rr", 4}, {"Ii", 6}, {"Cc", 7}};
    char const key = takeKey("YyNnAaVvRrIiCc");
    noteAnswer(key, L"Overwrite %1!s!", name);
    discard();
    for (auto const& a : answers)
        if (isUpperOf(key, a.pair)) {
            wchar_t const letter[] = {static_cast<wchar_t>(a.pair[0]), 0};
            print(letter);
            return a.answer;
        }
    return QzAnswer::Escape;
}

// The index of the pair is the answer, which gives Y, N, A and V the same numbers 0 to 3 as in
// promptOverwriteFile.
unsigned int Input::promptOverwriteDirectory(wchar_t const* name) {
    checkInput();
    beforePrompt();
    OnPromptStream const onPrompt;
    reportWarning(QzMsg::WarnFolderExists, name, true);
    print(L"Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<Esc>)? ");
    char const key = takeKey("YyNnAaVv");
    noteAnswer(key, L"Overwrite %1!s!", name);
    discard();
    char const* const pairs[] = {"Yy", "Nn", "Aa", "Vv"};
    for (unsigned int i = 0; i < 4; ++i)
        if (isUpperOf(key, pairs[i])) {
            wchar_t const letter[] = {static_cast<wchar_t>(pairs[i][0]), 0};
            print(letter);
            return i;
        }
    return QzAnswer::Escape;
}

// Returns 0 for Y, 1 for N and 2 for A; Esc and the end of input give Escape.
unsigned int Input::promptDiskFromPreviousBackup(wchar_t const*) {
    checkInput();
    beforePrompt();
    OnPromptStream const onPrompt;
    print(L"\n");
    printFormat(nullptr,
                L"This disk was used for a different archive. Do you want to overwrite it?"
                L" (<Y>es/<N>o/<A>ll)? ");
    char const key = takeKey("YyNnAa");
    noteAnswer(key, L"This disk was used for a different archive. Do you want to overwrite it?");
    discard();
    char const* const pairs[] = {"Yy", "Nn", "Aa"};
    for (unsigned int i = 0; i < 3; ++i)
        if (isUpperOf(key, pairs[i])) {
            wchar_t const letter[] = {static_cast<wchar_t>(pairs[i][0]), 0};
            printLine(letter);
            return i;
        }
    return QzAnswer::Escape;
}

bool Input::promptFormatDisk() {
    checkInput();
    beforePrompt();
    OnPromptStream const onPrompt;
    print(L"\n");
    printFormat(nullptr,
                L"This disk may not be formatted. Do you want to format it? (<Y>es/<N>o)? ");
    char const key = takeKey("YyNn");
    noteAnswer(key, L"This disk may not be formatted. Do you want to format it?");
    discard();
    // takeKey gives a line end here just when input has ended. Both cases set g_abort, which tells
    // them from a No that also returns false.
    if (key == kEsc || key == '\n') {
        g_abort = true;
        return false;
    }
    wchar_t const letter[] = {key == 'y' || key == 'Y' ? L'Y' : L'N', 0};
    printLine(letter);
    return letter[0] == L'Y';
}

// Returns 0 to 3 in the order of the pairs below. Esc returns 1 as B does, so g_abort has to be
// checked as well.
unsigned int Input::promptAsciiBinary(wchar_t const* name) {
    checkInput();
    beforePrompt();
    OnPromptStream const onPrompt;
    // Kept in a variable for printFormat; noteAnswer below gets the plain name because it does its
    // own escaping.
    QzString const shown = qzConsoleEscape(name);
    printFormat(nullptr, L"\nSelect Mode: %1!s! (<A>SCII/<B>inary/<D>etect/Detect A<l>l): ",
                static_cast<wchar_t const*>(shown));
    char const key = takeKey("AaBbDdLl");
    noteAnswer(key, L"Select Mode: %1!s!", name);
    if (key == kEsc) {
        g_abort = true;
        return 1;
    }
    // Without an answer the result is 2, the same as choosing D.
    if (key == '\n') {
        discard();
        return 2;
    }
    discard();
    char const* const pairs[] = {"Aa", "Bb", "Dd", "Ll"};
    for (unsigned int i = 0; i < 4; ++i)
        if (isUpperOf(key, pairs[i])) {
            wchar_t const letter[] = {static_cast<wchar_t>(pairs[i][0]), 0};
            printLine(letter);
            return i;
        }
    return 2;
}

// Any key is accepted and returned, so the caller has to test for Esc. The end of input comes back
// as a line end like Enter, and lastUnanswered then holds the question.
char Input::promptInsertDisk(unsigned int disk) {
    if (consoleSettings().archiveExists) reportSegmentedArchive(consoleSettings().archiveIsZip);
    checkInput();
    OnPromptStream const onPrompt;
    beforePrompt();
    print(L"\n");
    printFormat(nullptr, L"Insert Disk #%1!lu! - Press a key when ready or <Esc> to abort", disk);
    char const key = getKey(false);
    // Built apart from the prompt, so that the noted question leaves out the hint about keys.
    QzString question;
    qzTextFormat(nullptr, question, L"Insert Disk #%1!lu!", disk);
    noteAnswer(key, question);
    print(L"\n");
    discard();
    return key;
}

char Input::promptInsertLastDisk() {
    if (consoleSettings().archiveExists) reportSegmentedArchive(consoleSettings().archiveIsZip);
    checkInput();
    OnPromptStream const onPrompt;
    beforePrompt();
    print(L"\n");
    printFormat(nullptr,
                L"Insert the LAST disk of the backup set - Press a key when ready, <Esc> to abort");
    char const key = getKey(false);
    noteAnswer(key, L"Insert the LAST disk of the backup set");
    print(L"\n");
    discard();
    return key;
}

// next takes precedence over last, and piece is used when neither is set. location changes when
// something was entered; on a result of 0 it keeps its value.
unsigned int Input::promptSegmentLocation(QzString& location, unsigned int piece, bool next,
                                          bool last) {
    checkInput();
    OnPromptStream const onPrompt;
    printFinishLine();
    QzString prompt;
    if (next)
        prompt = L"Enter the location of the next piece: ";
    else if (last)
        prompt = L"Enter the location of the last piece: ";
    else
        qzTextFormat(nullptr, prompt, L"Enter the location of piece %1!lu!: ", piece);
    char line[80];
    unsigned int const n = getLine(prompt, line, sizeof line, false, true);
    if (n) location = widen(line, n);
    return n;
}

// A null old skips the display of the old comment. Enter and Esc both return 0 with an empty
// buffer, so the caller can't tell them apart by the result.
unsigned int Input::promptComment(char const* old, unsigned int oldLength, char* buffer,
                                  unsigned int size) {
    checkInput();
    OnPromptStream const onPrompt;
    if (old) {
        printFormat(nullptr, L"Old Comment: ");
        QzString const text = widen(old, oldLength);
        print(qzConsoleEscape(text));
        print(L"\n");
    }
    return getLine(L"New Comment? ", buffer, size, false, true);
}

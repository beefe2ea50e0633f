#pragma once
// The one reader of the terminal: raw key mode for the run, single keys, the
// line editor, passphrases with star echo, and every interactive question of
// the program. Every read obeys the input bit of the display mask: with
// input silenced it reports error 72, which ends the run.
#include <termios.h>

#include <cstdint>
#include <cstdio>

#include "foundation/object/QzString.h"

// Answers of the choice prompts.
namespace QzAnswer {
constexpr unsigned int Yes = 0;
constexpr unsigned int No = 1;
constexpr unsigned int All = 2;
constexpr unsigned int Never = 3;
constexpr unsigned int Rename = 4;
constexpr unsigned int Escape = 5;
constexpr unsigned int Increment = 6;
constexpr unsigned int AutoIncrement = 7;
}  // namespace QzAnswer

// Smallest passphrase buffer getPassword takes.
constexpr unsigned int MAX_PASSWD = 261;

class Input {
  public:
    // in is the terminal's stream: standard input unless a test hands one.
    explicit Input(FILE* in = stdin);
    Input(Input const&) = delete;
    Input& operator=(Input const&) = delete;
    // Puts the terminal back in its saved modes when raw mode is still on.
    virtual ~Input();

    virtual int processSignal(int c);
    virtual unsigned int promptDiskFromPreviousBackup(wchar_t const* name);
    virtual bool promptFormatDisk();

    void setTerminal(bool raw, bool always);
    char getKey(bool flush);
    // Reads a line after showing prompt, keys typed before it discarded. A
    // null or empty prompt: the caller showed its own after beforePrompt.
    unsigned int getLine(wchar_t const* prompt, char* buffer, unsigned int size, bool stars,
                         bool echo);
    bool getPassword(char* buffer, unsigned int size, int verify);
    // question names the question for the end-of-input message when the
    // caller showed the text itself (text null).
    bool promptYesNo(wchar_t const* text, bool always, wchar_t const* question = nullptr);
    unsigned int promptOverwriteFile(wchar_t const* name);
    unsigned int promptOverwriteDirectory(wchar_t const* name);
    char promptInsertDisk(unsigned int disk);
    char promptInsertLastDisk();
    unsigned int promptSegmentLocation(QzString& location, unsigned int piece, bool next,
                                       bool last);
    unsigned int promptAsciiBinary(wchar_t const* name);
    unsigned int promptComment(char const* old, unsigned int oldLength, char* buffer,
                               unsigned int size);

    bool hasEnded() const { return ended; }
    // The question that input ended at with no answer; empty when the
    // last question was answered. An abort that follows names it in place
    // of an interrupt.
    QzString const& unanswered() const { return lastUnanswered; }
    bool isRaw() const { return raw; }

    // Whether the input stream is a terminal (a script's pipe or file is not).
    bool isTerminal() const;
    // Whether it is a script's pipe, socket or file, which answers questions
    // a line each; a device such as /dev/null holds no answers.
    bool isAnswerStream() const;

    // Before a prompt is shown: raw mode, and the keys typed so far thrown
    // away (a terminal whose input is allowed only; the read that follows
    // reports silenced input). The first key after the prompt's text is
    // then its answer: read it with getKey(false), or with keyOf.
    void beforePrompt();
    // After a prompt shown past beforePrompt: reads keys until one is in
    // keys, or Esc, or LF once input has ended (no one is left to answer);
    // returns the key. The first key is taken as typed, keys after one
    // that is not taken are discarded. question names the prompt for the
    // end-of-input message.
    char keyOf(char const* keys, wchar_t const* question = nullptr);

  private:
    int fd() const;
    void applyRaw();
    // Switches raw key mode on while it is off (keys read before the run's
    // set-up).
    void ensureRaw();
    // Discards what was typed and not yet read: the terminal's queue and
    // the stream's buffer.
    void discard();
    void checkInput();
    // Whether input can be read within seconds (at once for 0).
    bool dataWithin(unsigned int seconds) const;
    char takeKey(char const* keys);
    // Records question as unanswered when key is the end of input, else
    // clears the record (the question got an answer).
    void noteAnswer(char key, wchar_t const* question);
    // The same for a question formatted with a name (%1!s!).
    void noteAnswer(char key, wchar_t const* question, wchar_t const* name);
    void eraseOnScreen(unsigned int n);

    struct termios saved {};
    bool raw = false;
    bool ended = false;
    char lastKey = '\n';  // the key getKey gave last
    QzString lastUnanswered;
    FILE* in;
};

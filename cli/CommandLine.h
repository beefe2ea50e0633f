#pragma once
// The program's own path and the record of its command line that the start
// record of the log writes, with the secret values masked: a secret given
// on the command line is copied out at once and wiped from the process's
// argument memory, so that /proc/PID/cmdline and ps never show it.
#include <cstdint>
#include <string>
#include <vector>

// Characters [start, end) of the command-line record.
struct QzSecretRange {
    uint32_t start;
    uint32_t end;
};

// Keeps the record: every argument, argv[0] included, each followed by one
// blank, and the start of each argument in it.
void SetCommandLine(int argc, char** argv);
// The record's narrow text (empty before SetCommandLine).
char const* qzGetCommandLine();
// The offset of argument index in the record.
uint32_t qzCommandLineOffset(int index);
// Wipes the record (after its last use).
void qzClearCommandLine();

// The full path of the running program: the file of /proc/self/exe with its
// links resolved, never a name looked up in PATH; argv0 itself when that
// cannot be had.
void setPgmPtr(char const* argv0);
char const* qzProgramPath();

// Splits text at separator in place: leading separators are kept and two in
// a row give an empty token. Null when no token is left.
char* Qzstrtok_r(char* text, char separator, char** next);

// The ranges of the secrets in the native syntax: the value after the "=" of
// the passphrase options, the password of a user:password@server value.
// Each range is relative to the start of argument's text.
void qzFindSecretRanges(char const* argument, uint32_t id, std::vector<QzSecretRange>& out);

// The record with each range replaced by "***".
std::string qzMaskCommandLine(std::string const& record, std::vector<QzSecretRange> ranges);

// Overwrites characters [start, end) of argument in place with '*', so the
// kernel's copy of the command line no longer holds them.
void qzWipeArgument(char* argument, QzSecretRange range);

#pragma once
// The two compatibility syntaxes of velborc, chosen by the program's name:
// "pgp" (one cluster of letters, value letters, user ids as words) and
// "ebs" (long options and their short forms). Both translate their words
// into the native ids and end in ZipOptions::processOption; their Add
// makes one OpenPGP message per input file (createEBS).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One long option of the EBS-style syntax. help is null for the rows
// without a usage text of their own.
struct QzEbsOption {
    char const* longName;
    char const* shortName;  // null: none
    uint32_t id;
    bool takesValue;  // the next argument is the value
    char const* help;
};

// The rows in their order (the first matching row decides).
std::span<QzEbsOption const> qzEbsOptions();
// The row whose long or short name equals word, in any case and whole
// (no prefixes, no "=value"); null when none does.
QzEbsOption const* qzFindEbsOption(char const* word);
// The usage text of the first row with that id, else the general help.
char const* qzGetEBSHelp(uint32_t id);

// One letter of the PGP-style syntax and the id it stands for.
struct QzPgpLetter {
    char letter;
    uint32_t id;
};
// The letters of the cluster (the first argument beginning with "-") and
// the value letters (a later "-x" whose value is the next argument).
std::span<QzPgpLetter const> qzPgpClusterLetters();
std::span<QzPgpLetter const> qzPgpValueLetters();
// The id of a letter of the table, 0 when it has none.
uint32_t qzFindPgpLetter(std::span<QzPgpLetter const> letters, char letter);

// The indexes in argv of the arguments that are secret values: the values
// of "-z" (PGP-style), of "--passphrase", "-z" and
// "--conventional-passphrase" (EBS-style), found as the parses find them.
std::vector<int> qzPgpSecretArguments(int argc, char* const* argv);
std::vector<int> qzEbsSecretArguments(int argc, char* const* argv);

// Whether an output name names a folder: it ends in "/" or is one.
bool qzNamesFolder(std::wstring const& output);

// The message an Add of these syntaxes makes of one input: "-" for
// standard output; the output name as it stands, or below it when it is a
// folder (intoFolder: it names one, or there are several inputs); without
// one beside the input. extension is "pgp" or "asc".
std::wstring qzCompatibilityOutputName(std::wstring const& input, std::wstring const& output,
                                       bool toStandardOutput, bool intoFolder,
                                       wchar_t const* extension);

// The Add of these syntaxes: every input file found becomes an OpenPGP
// message of its own, each made by one whole run of the command driver.
void createEBS();

/*
 * Keeps the command line as one text with the start of each argument, and finds, masks and wipes
 * the secrets in it. The record, its offsets and the program path sit in variables shared by the
 * whole process. qzFindSecretRanges counts from the start of its argument, as qzWipeArgument
 * expects; to mask the record, the argument's qzCommandLineOffset has to be added to each range
 * first.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/OptionIds.h"
#include "foundation/object/QzBuffer.h"

namespace {

std::string record;
std::vector<uint32_t> offsets;
std::string programPath;

}  // namespace

// For the arguments "a" and "-b" the record becomes "a -b " with the offsets 0 and 2. The offsets
// are emptied here because qzClearCommandLine empties only the record.
void SetCommandLine(int argc, char** argv) {
    qzClearCommandLine();
    offsets.clear();
    for (int i = 0; i < argc; ++i) {
        offsets.push_back(static_cast<uint32_t>(record.size()));
        record += argv[i] ? argv[i] : "";
        record += ' ';
    }
}

char const* qzGetCommandLine() {
    return record.c_str();
}

uint32_t qzCommandLineOffset(int index) {
    if (index < 0 || static_cast<size_t>(index) >= offsets.size())
        return static_cast<uint32_t>(record.size());
    return offsets[static_cast<size_t>(index)];
}

void qzClearCommandLine() {
    // Overwritten first, since clear only sets the length to zero and would leave the characters
    // in memory.
    if (!record.empty()) qzCleanseMemory(record.data(), static_cast<unsigned int>(record.size()));
    record.clear();
}

void setPgmPtr(char const* argv0) {
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved))
        programPath = resolved;
    else
        programPath = argv0 ? argv0 : "";
}

char const* qzProgramPath() {
    return programPath.c_str();
}

// The first call passes text, later ones null with the same next. "a,,b" split at ',' gives "a",
// "" and "b", then null.
char* Qzstrtok_r(char* text, char separator, char** next) {
    char* start = text;
    if (!start) {
        if (!next || !*next) return nullptr;
        start = *next;
    }
    char* found = std::strchr(start, separator);
    if (found) {
        *found = '\0';
        *next = found + 1;
    } else {
        *next = nullptr;
    }
    return start;
}

void qzFindSecretRanges(char const* argument, uint32_t id, std::vector<QzSecretRange>& out) {
    char const* equals = std::strchr(argument, '=');
    if (!equals) return;
    auto const at = [&](char const* p) { return static_cast<uint32_t>(p - argument); };
    if (id == QzOpt::KeyPassphrase || id == QzOpt::Passphrase) {
        if (equals[1]) out.push_back({at(equals + 1), at(equals + std::strlen(equals))});
        return;
    }
    if (id != 72 && id != 81 && id != 85 && id != 103) return;
    // user:password@server: everything between the first ":" and the last
    // "@" is the password, which may itself hold "@" or ":".
    char const* value = equals + 1;
    // In "x=u:p@q@s" the first colon is at 3 and the last "@" at 7, so the range is [4, 7), the
    // text "p@q". In "x=u@s:21" the colon comes after the "@", so there is no password to report.
    char const* colon = std::strchr(value, ':');
    char const* atSign = std::strrchr(value, '@');
    if (!colon || !atSign || colon > atSign) return;
    out.push_back({at(colon + 1), at(atSign)});
}

std::string qzMaskCommandLine(std::string const& text, std::vector<QzSecretRange> ranges) {
    // Rightmost first, so that the offsets still to come stay valid.
    std::sort(ranges.begin(), ranges.end(),
              [](QzSecretRange const& a, QzSecretRange const& b) { return a.start > b.start; });
    std::string out = text;
    for (QzSecretRange const& r : ranges) {
        // Ranges must not overlap, since each replacement can change the length of the text.
        if (r.start > r.end || r.end > out.size()) continue;
        out.replace(r.start, r.end - r.start, "***");
    }
    return out;
}

// Leaves the argument's length as it was, and stops at its terminating zero even when the range
// reaches further.
void qzWipeArgument(char* argument, QzSecretRange range) {
    size_t const length = std::strlen(argument);
    for (size_t i = range.start; i < range.end && i < length; ++i)
        argument[i] = '*';
}

// List files (one value of an option per line) and sub-option files (the
// whole file as one option's text).
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzBuffer.h"
#include "options/store/CLIOptionData.h"

namespace {

// A line of this many bytes or more is too long: a list line holds at most
// 1,023 bytes, its trailing blanks included.
constexpr size_t kLineLimit = 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isSecret(QzOptionRow const* row) {
    return row && (row->flags & QzOptionFlag::Secret);
}

// The whole of a file or of standard input; false when it cannot be opened
// or read.
bool readWhole(char const* path, std::string& text) {
    if (std::strcmp(path, "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

void wipe(std::string& text) {
    if (!text.empty()) qzCleanseMemory(text.data(), static_cast<unsigned int>(text.size()));
    text.clear();
}

}  // namespace

unsigned int ZipOptions::readListFile(char const* path, uint32_t id, bool record, bool report) {
    if (!path || !path[0]) {
        if (!report) return 0;
        reportError(QzMsg::ListFileUnreadable, L"<no file specified>", QzReport::Fatal);
        return QzMsg::ListFileUnreadable;
    }
    if (listFileOpen) return 0;  // list files do not nest
    std::string text;
    if (!readWhole(path, text)) {
        if (!report) return 0;
        reportError(QzMsg::ListFileUnreadable, path, QzReport::Fatal);
        return QzMsg::ListFileUnreadable;
    }
    listFileOpen = true;
    QzOptionRow const* row = qzOptionRow(id);
    bool const secret = isSecret(row);
    unsigned int result = 0;
    // Lines end at CR, LF or CR LF. The blanks and tabs around a line are
    // not part of its value (a hand-edited list often has them), those
    // inside it are; a line of blanks and tabs alone is no value. Only the
    // value is copied out of the text, and that copy is wiped for a secret.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        size_t first = start;
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
        if (end - first >= kLineLimit) {
            if (report) {
                reportError(QzMsg::SubOptionTooLong, qzOptionNameOrEmpty(id), QzReport::Fatal);
                result = 23;
            }
            break;
        }
        while (first < end && isBlank(text[first]))
            ++first;
        while (end > first && isBlank(text[end - 1]))
            --end;
        if (first == end) continue;
        std::string line = text.substr(first, end - first);
        // record: the lines are values of this run only.
        (void)record;
        result = row && row->listLine ? row->listLine(*this, *row, line) : 0;
        if (secret) wipe(line);
        if (result) break;
    }
    if (secret) wipe(text);
    listFileOpen = false;
    return result;
}

bool ZipOptions::readSubOptionFile(char const* path, size_t limit, std::string* text, bool report) {
    // A folder opens as a stream but reads as nothing: it is no file. A
    // stream never opened does not test as failed, so is_open decides.
    struct stat info {};
    bool const folder = path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    std::ifstream file;
    if (path && *path && !folder) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        if (report)
            reportWarning(QzMsg::WarnCannotOpenFile, path && *path ? path : "<no file specified>",
                          true);
        return false;
    }
    if (limit == 0 || !text) return true;
    // Read until the limit or the end, however the reads are cut.
    text->assign(limit, '\0');
    file.read(text->data(), static_cast<std::streamsize>(limit));
    text->resize(static_cast<size_t>(file.gcount()));
    return true;
}

bool ZipOptions::readHeaderFile(char const* path, bool report) {
    std::string text;
    if (!readSubOptionFile(path, kHeaderFileLimit, &text, report)) return false;
    header = QzString();
    header = text.c_str();
    return true;
}

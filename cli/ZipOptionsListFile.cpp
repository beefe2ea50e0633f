// List files (one value of an option per line) and sub-option files (the
// whole file as one option's text).
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "cli/ZipOptionsIds.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzBuffer.h"
#include "options/store/CLIOptionData.h"

namespace {

// The longest value a line may carry (a path of the system's length).
constexpr size_t kMaxLine = 4095;

wchar_t const* displayName(uint32_t id) {
    wchar_t const* name = qzOptionName(id > 256 ? id - 256 : id);
    return name ? name : L"";
}

bool isSecret(uint32_t id) {
    return id == 80 || id == 126;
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
        reportError(18, L"<no file specified>", QzReport::Fatal);
        return 18;
    }
    if (listFileOpen) return 0;  // list files do not nest
    std::string text;
    if (!readWhole(path, text)) {
        if (!report) return 0;
        reportError(18, path, QzReport::Fatal);
        return 18;
    }
    listFileOpen = true;
    unsigned int result = 0;
    // Lines end at CR, LF or CR LF. A line of blanks and tabs alone is no
    // value; a value keeps its own blanks (a file name may have them).
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (line.size() > kMaxLine) {
            if (isSecret(id)) wipe(line);
            if (report) {
                reportError(23, displayName(id), QzReport::Fatal);
                result = 23;
            }
            break;
        }
        result = takeListValue(id, line, record);
        if (isSecret(id)) wipe(line);
        if (result) break;
    }
    if (isSecret(id)) wipe(text);
    listFileOpen = false;
    return result;
}

unsigned int ZipOptions::takeListValue(uint32_t id, std::string const& line, bool record) {
    (void)record;
    QzString value;
    switch (id) {
        case 43:
        case 50:
            addTextPattern(id == 43 ? QzOd::TextFilter : QzOd::BinaryFilter, line.c_str());
            return 0;
        case 67:
            value = line.c_str();
            if (filter && !value.isEmpty()) filter->addExcludePattern(value.c_str());
            return 0;
        case 77:
            if (line.rfind("Exclude=", 0) == 0) {
                value = line.c_str() + 8;
                if (filter && !value.isEmpty()) filter->addExcludePattern(value.c_str());
                excludePatterns.push_back(value);
            } else {
                value = line.c_str();
                fileSpecs.push_back(value);
            }
            return 0;
        case 80:
        case 126: {
            // The last line wins.
            SimpleSecureBuffer& target = id == 80 ? keyPassphraseBytes : passphraseBytes;
            target.release();
            target.assign(line.data(), static_cast<unsigned int>(line.size()));
            return 0;
        }
        case 137:
            value = line.c_str();
            if (value.isEmpty()) {
                reportError(5, L"Rename", QzReport::Fatal);
                return 5;
            }
            renames.push_back(value);
            return 0;
        default:
            return 0;
    }
}

bool ZipOptions::readSubOptionFile(char const* path, uint32_t id, bool report) {
    size_t limit = 0;
    switch (id) {
        case 98:
            limit = 1048576;
            break;
        case 104:
            limit = 1024;
            break;
        case 75:
            limit = 16384;
            break;
        default:
            break;
    }
    struct stat info {};
    bool const folder = path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    std::ifstream file;
    if (path && *path && !folder) file.open(path, std::ios::binary);
    if (!file) {
        if (report) reportWarning(264, path && *path ? path : "<no file specified>", true);
        return false;
    }
    if (limit == 0) return true;
    // Read until the limit or the end, however the reads are cut.
    std::string text(limit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(file.gcount()));
    switch (id) {
        case 98:
            body = text;
            break;
        case 104:
            subject = text;
            break;
        case 75:
            header = QzString();
            header = text.c_str();
            break;
        default:
            break;
    }
    return true;
}

#include "archive/AddFileNames.h"

#include <string>

#include "archive/QzArchiveAddFile.h"

namespace qzaddfile {

namespace {

// The folder part of a full path: everything before its last component.
QzString folderPart(QzString const& full) {
    std::wstring const text(full.c_str() ? full.c_str() : L"");
    size_t const slash = text.rfind(L'/');
    if (slash == std::wstring::npos) return QzString();
    return QzString(text.substr(0, slash + 1).c_str());
}

}  // namespace

QzString unescapePath(wchar_t const* path) {
    std::wstring out;
    for (wchar_t const* p = path; *p; ++p) {
        if (*p == L'\\') {
            if (!p[1]) break;
            ++p;
        }
        out += *p;
    }
    return QzString(out.c_str());
}

QzString converted(wchar_t const* text, Qz_NAME_CONVERT convert) {
    QzString out(text ? text : L"");
    qzFileNameConvertPath(out, convert);
    return out;
}

void maskAttributes(QzStat& status, QzItemOptions& options) {
    status.setAttributes((status.getAttributes() & options.getAttributeMask()) |
                         options.getAttributeAdd());
}

QzString storedName(wchar_t const* bare, QzString& full, bool bareNames, unsigned int flags,
                    QzItemOptions& options) {
    if (!bare) bare = L"";
    Qz_NAME_CONVERT const convert = options.getNameConvert();
    Qz_PATH_STORE const store = options.getPathStorage();
    bool const paths = (flags & QzAddFileFlag::PathStorage) != 0;
    if (bareNames || (paths && (store == Qz_PATH_STORE_NONE || store == Qz_PATH_STORE_SPECIFY)))
        return converted(bare, convert);
    QzString stored;
    if (paths) {
        if (store == Qz_PATH_STORE_ROOT) {
            full = converted(full, convert);
            stored = full;
        } else if (convert == Qz_NAME_CONVERT_NONE) {
            qzFileNameTrimPath(stored, store, options.getRelativePath(), full);
        } else {
            QzString const relative = converted(options.getRelativePath(), convert);
            full = converted(full, convert);
            qzFileNameTrimPath(stored, store, relative, full);
        }
        return stored;
    }
    if (convert == Qz_NAME_CONVERT_NONE || QzString::compare(bare, full) == 0)
        return converted(bare, convert);
    // The name is what conversion makes of the last component in its place
    // in the full path.
    QzString const convertedFolder = converted(folderPart(full), convert);
    full = converted(full, convert);
    std::wstring const whole(full.c_str() ? full.c_str() : L"");
    size_t start = convertedFolder.length();
    if (start > 0 && !convertedFolder.endsWith(L'/') && !convertedFolder.endsWith(L'\\')) ++start;
    return start < whole.size() ? QzString(whole.substr(start).c_str()) : QzString();
}

}  // namespace qzaddfile

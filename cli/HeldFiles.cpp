/*
 * Tells whether replacing a name would hit a held file: keysOf gives an input's keys, hold counts
 * them, release uncounts them and holds looks up the name's own entry, so release must get the
 * keys that hold got.
 */
#include "cli/HeldFiles.h"

#include <sys/stat.h>

#include <string>

#include "foundation/fs/FileSystem.h"

std::optional<FileKey> keyOf(wchar_t const* name, bool followLink) {
    if (!name || !*name) return std::nullopt;
    std::string const path = qzfs::narrow(name);
    struct stat info {};
    if ((followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::nullopt;
    return FileKey{info.st_dev, info.st_ino};
}

std::vector<FileKey> HeldFiles::keysOf(wchar_t const* name) const {
    std::vector<FileKey> keys;
    // A name that is no link gives the same key twice, so one hold counts it 2 and one release
    // takes off 2.
    for (bool const follow : {false, true})
        if (std::optional<FileKey> const key = keyOf(name, follow)) keys.push_back(*key);
    return keys;
}

void HeldFiles::hold(std::vector<FileKey> const& keys) {
    for (FileKey const& key : keys)
        ++counts[key];
}

void HeldFiles::release(std::vector<FileKey> const& keys) {
    for (FileKey const& key : keys) {
        auto const found = counts.find(key);
        if (found != counts.end() && --found->second == 0) counts.erase(found);
    }
}

bool HeldFiles::holds(wchar_t const* name) const {
    std::optional<FileKey> const key = keyOf(name, false);
    return key && counts.count(*key) != 0;
}

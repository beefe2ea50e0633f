#pragma once
// The files a run that makes one archive per input must never replace:
// the archives it made, its log files and every input it has still to
// read, known by device and file number whatever name reaches them.
#include <sys/types.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// A file by its device and number, whatever name reaches it.
using FileKey = std::pair<dev_t, ino_t>;

// The file name stands for (its entry, or where a link of it leads when
// followLink); none when there is no such file.
std::optional<FileKey> keyOf(wchar_t const* name, bool followLink);

// An input is held by its own entry and by the file a link of it leads to
// (replacing either changes what is read), and for as many turns as it has
// left: a name found twice is read twice.
class HeldFiles {
  public:
    std::vector<FileKey> keysOf(wchar_t const* name) const;
    void hold(std::vector<FileKey> const& keys);
    void release(std::vector<FileKey> const& keys);
    // Whether replacing the entry name would replace a held file.
    bool holds(wchar_t const* name) const;

  private:
    std::map<FileKey, unsigned int> counts;
};

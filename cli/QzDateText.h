#pragma once
// The name templates of archive names, extraction folders and log files:
// "{yyyy}", "{mm}", "{HH}" and the other date fields, "{id}" (the job id)
// and "{archivepath}", "{archivename}", "{archiveext}" (parts of the
// archive's path).
#include <ctime>
#include <string>

class QzDateText {
  public:
    // Fills the fields from the local time of date.
    void init(time_t date);
    // Replaces, in this order, "{id}", the three archive tokens (empty
    // without a path) and the date tokens. A value put in is not searched
    // for its own token, but later tokens are replaced inside it. Tokens
    // are case-sensitive: "{MM}" is the minute, "{mm}" the month.
    void makeName(std::wstring& text, std::wstring const& id, wchar_t const* archivePath) const;
    // Every field makeName replaces, with what it stands for, for the help.
    static std::wstring fieldsHelp();

  private:
    static constexpr int kFields = 15;
    std::wstring fields[kFields];  // empty until init
};

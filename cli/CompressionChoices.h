#pragma once
// The run's choice of compression: a named built-in profile, or an edit of
// the custom profile (a method, a level, a method's own values) that then
// becomes the profile in use. The rows of the compression options
// (cli/OptionRows.cpp) are handled here; the profiles live in the option
// store.
#include "cli/MethodEdits.h"

class QzCompressProfile;
class ZipOptions;
struct QzOptionCall;

class CompressionChoices {
  public:
    explicit CompressionChoices(ZipOptions& owner) : options(owner) {}
    CompressionChoices(CompressionChoices const&) = delete;
    CompressionChoices& operator=(CompressionChoices const&) = delete;

    // The option of call chooses the built-in profile of that name.
    unsigned int useProfile(QzOptionCall const& call, wchar_t const* name);
    // The option of call edits the custom profile's method with edit.
    unsigned int editCustomProfile(QzOptionCall const& call, QzMethodEditFn edit);

  private:
    QzCompressProfile* profileInUse() const;

    ZipOptions& options;
};

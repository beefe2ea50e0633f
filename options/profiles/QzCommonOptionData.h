#pragma once
// What the profiles ask of the common option data that owns them: the
// filters and compression profiles of its lists, and its option type.
#include "archive/options/QzCompressProfile.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzObjBase.h"
#include "options/store/QzOptionData.h"

// Whose option data: the command-line program's or the windowed program's.
enum Qz_OPTION_TYPE : uint32_t {
    Qz_OPTION_CLI = 0,
    Qz_OPTION_GUI = 1,
};

// Filter kinds of the option data's filter list.
namespace QzFilterKind {
constexpr unsigned int Compress = 0x1;  // item filters of compression filters
constexpr unsigned int Add = 0x2;       // select filters for adding
constexpr unsigned int Extract = 0x4;   // select filters for extracting
constexpr unsigned int Text = 0x10;     // filters that mark text files
constexpr unsigned int Binary = 0x20;   // filters that mark binary files
}  // namespace QzFilterKind

// Flags of the initOptions calls of the store and its profiles.
namespace QzInitOptions {
constexpr unsigned int Create = 0x1;
constexpr unsigned int Extract = 0x2;
constexpr unsigned int Encrypt = 0x100;
constexpr unsigned int Sign = 0x200;
constexpr unsigned int OpenPGP = 0x400;
}  // namespace QzInitOptions

class QzCommonOptionData : public QzOptionData {
  public:
    // The filter of the first record of that kind whose name equals name
    // exactly, or empty.
    virtual QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) = 0;
    // The compression profile whose name equals name exactly, or empty.
    virtual QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) = 0;
    // Empty when there is none.
    virtual QzPtr<QzCompressProfile> getDefaultCompressProfile() = 0;
    virtual Qz_OPTION_TYPE getOptionType() = 0;

  protected:
    ~QzCommonOptionData() = default;
};

// The compression options: a named built-in profile, or an edit of the
// custom profile that then becomes the profile in use.
#include "cli/CompressionChoices.h"

#include <cstring>

#include "archive/options/QzCompressProfile.h"
#include "cli/MethodEdits.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/Messages.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

namespace {

// The items of -vktimplode, each an edit of the method: its option bits
// (0x1 a literal tree for text, 0x2 streamed) and its dictionary size (the
// method's level; 0 keeps it). A word's code is its edit's index.
struct ImplodeEdit {
    uint16_t clearOptions;
    uint16_t setOptions;
    uint16_t dictionary;
};
constexpr ImplodeEdit kImplodeEdits[] = {
    {0, 0, 0}, {0x1, 0, 0}, {0, 0x1, 0}, {0, 0x2, 0}, {0, 0, 1024}, {0, 0, 2048}, {0, 0, 4096},
};
constexpr QzWordRow kImplodeWords[] = {{"NONE", 0, 0},   {"BINARY", 1, 0}, {"ASCII", 2, 0},
                                       {"STREAM", 3, 0}, {"1024", 4, 0},   {"2048", 5, 0},
                                       {"4096", 6, 0},   {nullptr, 0, 0}};
constexpr QzWordRow kLevels[] = {{"0", 0, 0}, {"1", 1, 0}, {"2", 2, 0},    {"3", 3, 0},
                                 {"4", 4, 0}, {"5", 5, 0}, {"6", 6, 0},    {"7", 7, 0},
                                 {"8", 8, 0}, {"9", 9, 0}, {nullptr, 0, 0}};

bool sameMethod(QzCompressMethod const& a, QzCompressMethod const& b) {
    return a.getMethodID() == b.getMethodID() && a.getLevel() == b.getLevel() &&
           a.getOptions() == b.getOptions();
}

// Decimal digits up to a comma or the end; false for none, for another
// character first, or for a number above max (never wrapped).
bool readNumber(char const* text, unsigned int max, unsigned int& value) {
    if (!text || *text < '0' || *text > '9') return false;
    unsigned int number = 0;
    for (char const* p = text; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<unsigned int>(*p - '0');
        if (number > max) return false;
    }
    value = number;
    return true;
}

// The PPMd value: an order of 2 to 16, then after a comma a memory size in
// MiB of at most 256 (0: the engine's default).
unsigned int editPPMd(QzCompressMethod& working, char const* value) {
    unsigned int order = 0;
    if (!readNumber(value, 16, order) || order < 2) return QzMsg::UnknownSubOption;
    working.setLevel(static_cast<uint16_t>(order));
    if (char const* comma = std::strchr(value, ',')) {
        char const* memoryText = comma + 1;
        unsigned int memory = 0;
        if (*memoryText >= '0' && *memoryText <= '9') {
            if (!readNumber(memoryText, 256, memory)) return QzMsg::UnknownSubOption;
        }
        working.setOptions(static_cast<uint16_t>(memory));
    }
    return 0;
}

unsigned int editImplode(QzCompressMethod& working, char const* value) {
    return qzForEachListItem(value, kImplodeWords, [&](uint32_t code) {
        ImplodeEdit const& edit = kImplodeEdits[code];
        working.setOptions(
            static_cast<uint16_t>((working.getOptions() & ~edit.clearOptions) | edit.setOptions));
        if (edit.dictionary) working.setLevel(edit.dictionary);
        return 0u;
    });
}

constexpr wchar_t const* kCustomProfile = L"{1528-custom}";

}  // namespace

namespace QzMethodEdit {

unsigned int store(QzCompressMethod& working, char const*) {
    working.setMethod(Qz_COMPRESS_STORE, 0, 0);
    return 0;
}

unsigned int deflate(QzCompressMethod& working, char const*) {
    working.setMethod(Qz_COMPRESS_DEFLATE, 0, 0);
    return 0;
}

unsigned int deflate64(QzCompressMethod& working, char const*) {
    working.setMethodID(Qz_COMPRESS_DEFLATE64);
    return 0;
}

unsigned int bzip2(QzCompressMethod& working, char const*) {
    working.setMethodID(Qz_COMPRESS_BZIP2);
    return 0;
}

unsigned int vktImplode(QzCompressMethod& working, char const* value) {
    working.setMethodID(Qz_COMPRESS_VKT_IMPLODE);
    if (!value) {
        working.setLevel(4096);
        return 0;
    }
    return editImplode(working, value);
}

unsigned int lzma(QzCompressMethod& working, char const* value) {
    working.setMethodID(Qz_COMPRESS_LZMA);
    if (!value) return 0;
    if (std::strcmp(value, "0") == 0)
        working.setLevel(0);
    else if (std::strcmp(value, "1") == 0)
        working.setLevel(1);
    else
        return QzMsg::UnknownSubOption;
    return 0;
}

unsigned int ppmd(QzCompressMethod& working, char const* value) {
    working.setMethodID(Qz_COMPRESS_PPMD);
    working.setOptions(8);
    return value ? editPPMd(working, value) : 0;
}

unsigned int level(QzCompressMethod& working, char const* value) {
    if (!value) return 0;
    uint32_t level = 0;
    if (unsigned int const result = qzSearchOption(value, kLevels, QzSearchMode::Value, level))
        return result;
    if (std::strlen(value) != 1) return QzMsg::UnknownSubOption;
    if (level == 0)
        working.setMethod(Qz_COMPRESS_STORE, 0, 0);
    else if (working.getMethodID() == Qz_COMPRESS_STORE)
        working.setMethod(Qz_COMPRESS_DEFLATE, static_cast<uint16_t>(level), 0);
    else
        working.setLevel(static_cast<uint16_t>(level));
    return 0;
}

unsigned int noLevel(QzCompressMethod& working, char const*) {
    if (working.getMethodID() == Qz_COMPRESS_STORE)
        working.setMethod(Qz_COMPRESS_DEFLATE, 0, 0);
    else
        working.setLevel(0);
    return 0;
}

}  // namespace QzMethodEdit

// A named profile becomes the profile in use; without that profile, the
// custom one does, unedited. Under a policy that locks compression only a
// change is reported.
unsigned int CompressionChoices::useProfile(QzOptionCall const& call, wchar_t const* name) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    QzPtr<QzCompressProfile> named = store.findCompressProfile(name);
    if (!named) return editCustomProfile(call, nullptr);
    if (!(lockBits & QzPolicyLock::Compression)) {
        setOptionObject(store, QzOd::CompressProfileInUse, named.get());
        return 0;
    }
    QzCompressProfile* current = profileInUse();
    if (current && !sameMethod(named->getCompressMethod(), current->getCompressMethod()))
        reportWarning(QzMsg::WarnPolicyConflict, qzOptionNameOrEmpty(call.id), true);
    return 0;
}

// The edit on a copy of the custom profile's method, which then becomes
// the method of the custom profile and the custom profile the one in use
// (with a null edit unchanged). Under a policy that locks compression only
// a change is reported.
unsigned int CompressionChoices::editCustomProfile(QzOptionCall const& call, QzMethodEditFn edit) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    QzPtr<QzCompressProfile> custom = store.findCompressProfile(kCustomProfile);
    QzCompressMethod working;
    if (custom) working = custom->getCompressMethod();
    if (edit) {
        if (unsigned int const result = edit(working, call.value)) return result;
    }
    if (!custom) return 0;
    if (!(lockBits & QzPolicyLock::Compression)) {
        custom->setCompressMethod(working);
        setOptionObject(store, QzOd::CompressProfileInUse, custom.get());
        return 0;
    }
    QzCompressProfile* current = profileInUse();
    // A named profile that is missing reports under no name.
    wchar_t const* name = edit ? qzOptionNameOrEmpty(call.id) : L"";
    if (current && !sameMethod(working, current->getCompressMethod()))
        reportWarning(QzMsg::WarnPolicyConflict, name, true);
    return 0;
}

QzCompressProfile* CompressionChoices::profileInUse() const {
    return optionObject<QzCompressProfile>(options.data(), QzOd::CompressProfileInUse);
}

// The compression options: a named built-in profile, or an edit of the
// custom profile that then becomes the profile in use.
#include <cstring>

#include "archive/QzCompressProfile.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "cli/ZipOptionsIds.h"
#include "codec/QzCompressMethod.h"
#include "console/Messages.h"
#include "options/store/CLIOptionData.h"

namespace {

constexpr _OPTION_ITEM kImplodeWords[] = {{"NONE", 0, 0},   {"BINARY", 1, 0}, {"ASCII", 2, 0},
                                          {"STREAM", 3, 0}, {"1024", 4, 0},   {"2048", 5, 0},
                                          {"4096", 6, 0},   {nullptr, 0, 0}};
constexpr _OPTION_ITEM kLevels[] = {{"0", 0, 0}, {"1", 1, 0}, {"2", 2, 0},    {"3", 3, 0},
                                    {"4", 4, 0}, {"5", 5, 0}, {"6", 6, 0},    {"7", 7, 0},
                                    {"8", 8, 0}, {"9", 9, 0}, {nullptr, 0, 0}};

constexpr Qz_COMPRESS_METHOD method(unsigned int id) {
    return static_cast<Qz_COMPRESS_METHOD>(id);
}

bool sameMethod(QzCompressMethod const& a, QzCompressMethod const& b) {
    return a.getMethodID() == b.getMethodID() && a.getLevel() == b.getLevel() &&
           a.getOptions() == b.getOptions();
}

wchar_t const* profileName(uint32_t id) {
    switch (id) {
        case 68:
            return L"{1524-fast}";
        case 107:
            return L"{1526-maximum}";
        case 119:
            return L"{1520-normal}";
        case 158:
            return L"{1522-speed}";
        default:
            return nullptr;
    }
}

wchar_t const* displayName(uint32_t id) {
    wchar_t const* name = qzOptionName(id > 256 ? id - 256 : id);
    return name ? name : L"";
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
    if (!readNumber(value, 16, order) || order < 2) return 5;
    working.setLevel(static_cast<uint16_t>(order));
    if (char const* comma = std::strchr(value, ',')) {
        char const* memoryText = comma + 1;
        unsigned int memory = 0;
        if (*memoryText >= '0' && *memoryText <= '9') {
            if (!readNumber(memoryText, 256, memory)) return 5;
        }
        working.setOptions(static_cast<uint16_t>(memory));
    }
    return 0;
}

unsigned int editImplode(QzCompressMethod& working, char const* value) {
    char const* item = value;
    for (;;) {
        uint32_t code = 0;
        if (unsigned int const result =
                qzSearchOption(item, kImplodeWords, QzSearchMode::ListItem, code))
            return result;
        uint16_t const options = working.getOptions();
        switch (code) {
            case 1:
                working.setOptions(static_cast<uint16_t>(options & ~1u));
                break;
            case 2:
                working.setOptions(static_cast<uint16_t>(options | 1u));
                break;
            case 3:
                working.setOptions(static_cast<uint16_t>(options | 2u));
                break;
            case 4:
                working.setLevel(1024);
                break;
            case 5:
                working.setLevel(2048);
                break;
            case 6:
                working.setLevel(4096);
                break;
            default:
                break;
        }
        char const* comma = std::strchr(item, ',');
        if (!comma) return 0;
        item = comma + 1;
    }
}

}  // namespace

unsigned int ZipOptions::processCompressOption(uint32_t id, char const* value) {
    CLIOptionData& store = data();
    bool const locked = (lockBits & 0x1) != 0;
    auto inUse = [&]() -> QzCompressProfile* {
        void* object = nullptr;
        store.getObject(QzOd::CompressProfileInUse, &object);
        return static_cast<QzCompressProfile*>(object);
    };

    QzPtr<QzCompressProfile> custom = store.findCompressProfile(L"{1528-custom}");
    if (wchar_t const* name = profileName(id)) {
        if (QzPtr<QzCompressProfile> named = store.findCompressProfile(name)) {
            if (!locked) {
                store.setObject(QzOd::CompressProfileInUse, named.get());
                return 0;
            }
            QzCompressProfile* current = inUse();
            if (current && !sameMethod(named->getCompressMethod(), current->getCompressMethod()))
                reportWarning(337, displayName(id), true);
            return 0;
        }
        id = 0;  // no such profile: the custom profile, unedited
    }

    QzCompressMethod working;
    if (custom) working = custom->getCompressMethod();
    switch (id) {
        case 160:
            working.setMethod(method(0), 0, 0);
            break;
        case 60:
            working.setMethodID(method(9));
            break;
        case 52:
            working.setMethodID(method(12));
            break;
        case 58:
            working.setMethodID(method(10));
            if (!value) {
                working.setLevel(4096);
            } else if (unsigned int const result = editImplode(working, value)) {
                return result;
            }
            break;
        case 95:
            working.setMethodID(method(14));
            if (value) {
                if (std::strcmp(value, "0") == 0)
                    working.setLevel(0);
                else if (std::strcmp(value, "1") == 0)
                    working.setLevel(1);
                else
                    return 5;
            }
            break;
        case 132:
            working.setMethodID(method(98));
            working.setOptions(8);
            if (value) {
                if (unsigned int const result = editPPMd(working, value)) return result;
            }
            break;
        case 86: {
            if (!value) break;
            uint32_t level = 0;
            if (unsigned int const result =
                    qzSearchOption(value, kLevels, QzSearchMode::Value, level))
                return result;
            if (std::strlen(value) != 1) return 5;
            if (level == 0)
                working.setMethod(method(0), 0, 0);
            else if (working.getMethodID() == 0)
                working.setMethod(method(8), static_cast<uint16_t>(level), 0);
            else
                working.setLevel(static_cast<uint16_t>(level));
            break;
        }
        case 308:
        case 314:
        case 316:
        case 351:
        case 388:
            working.setMethod(method(8), 0, 0);
            break;
        case 342:
            if (working.getMethodID() == 0)
                working.setMethod(method(8), 0, 0);
            else
                working.setLevel(0);
            break;
        default:
            break;
    }
    if (!custom) return 0;
    if (!locked) {
        custom->setCompressMethod(working);
        store.setObject(QzOd::CompressProfileInUse, custom.get());
        return 0;
    }
    QzCompressProfile* current = inUse();
    if (current && !sameMethod(working, current->getCompressMethod()))
        reportWarning(337, displayName(id), true);
    return 0;
}

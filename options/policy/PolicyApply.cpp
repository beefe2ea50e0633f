// Applying a policy: for every lock bit in force the settings it locks are
// copied from the policy's option data into the running program's, in a
// fixed order, and the policy becomes that option data's policy in force.
#include <vector>

#include "foundation/object/QzException.h"
#include "options/policy/PolicyData.h"

namespace {

using Data = QzCommonOptionData;

constexpr uint32_t kTraditional = 1;
constexpr uint32_t kAes128 = 0x660E;
constexpr uint32_t kAes192 = 0x660F;
constexpr uint32_t kAes256 = 0x6610;

enum class Kind : unsigned char { Number, Wide, Text };

void copy(Data& source, Data& target, unsigned int id, Kind kind) {
    switch (kind) {
    case Kind::Number: {
        uint32_t value = 0;
        if (!(source.getInt32(id, &value) & QzOptionStatus::NotHandled)) target.setInt32(id, value);
        break;
    }
    case Kind::Wide: {
        uint64_t value = 0;
        if (!(source.getInt64(id, &value) & QzOptionStatus::NotHandled)) target.setInt64(id, value);
        break;
    }
    case Kind::Text: {
        wchar_t const* value = nullptr;
        if (!(source.getString(id, &value) & QzOptionStatus::NotHandled))
            target.setString(id, value);
        break;
    }
    }
}

uint32_t numberOf(Data& data, unsigned int id) {
    uint32_t value = 0;
    if (data.getInt32(id, &value) & QzOptionStatus::NotHandled) return 0;
    return value;
}

// The on bit of the source's status of id moves to the target.
void copyOnBit(Data& target, unsigned int id, unsigned int status) {
    if (status & QzOptionStatus::On)
        target.setStatus(id, QzOptionStatus::On, 0);
    else
        target.setStatus(id, 0, QzOptionStatus::On);
}

// A plain copy step: when the bit of lock word `word` is set, the ids in
// order, each of its kind.
struct CopyStep {
    unsigned char word;
    unsigned char bit;
    std::vector<std::pair<unsigned int, Kind>> ids;
};

bool locked(uint32_t const (&words)[2], unsigned int word, unsigned int bit) {
    return (words[word] >> bit) & 1u;
}

// Copies the content of one persistent object into another.
void copyContent(QzPersistMemory& source, QzPersistMemory& target) {
    unsigned int const size = source.sizeMax(0);
    if (size == 0) return;
    std::vector<unsigned char> buffer(size);
    unsigned int const written = source.save(buffer.data(), size, 0);
    if (written == 0 || written > size) return;
    target.load(buffer.data(), written, 0);
}

}  // namespace

void qzRequirePersonal(QzCommonOptionData* data, bool openpgp) {
    if (!data) return;
    unsigned int algorithmId = 26, lengthId = 27, optionsId = 28;
    if (openpgp) {
        algorithmId = 179, lengthId = 180, optionsId = 181;
    } else {
        data->setInt32(0, 0);
    }
    uint32_t algorithm = numberOf(*data, algorithmId);
    uint32_t length = numberOf(*data, lengthId);
    uint32_t const options = numberOf(*data, optionsId);
    if (algorithm >= 1 && algorithm <= 3) {
        if (length == 128)
            algorithm = kAes128;
        else if (length == 192)
            algorithm = kAes192;
        else
            algorithm = kAes256, length = 256;
        data->setInt32(algorithmId, algorithm);
        data->setInt32(lengthId, length);
    }
    uint32_t const mode = options & 0xFF;
    if (mode != 2 && mode != 3) data->setInt32(optionsId, 3);
}

unsigned int PolicyData::apply(QzObject* target, unsigned int flags) {
    if (!target) throw QzException(QzErr::InvalidArgument);
    auto* source = static_cast<Data*>(getInterface(QzIid::CommonOptionData));
    auto* data = static_cast<Data*>(target->getInterface(QzIid::CommonOptionData));
    if (!source || !data) return 5;
    if (auto* gui = qzQuery<GUIOptionData>(*target)) gui->setPolicy(this);
    if (auto* cli = qzQuery<CLIOptionData>(*target)) cli->setPolicy(this);

    uint32_t const w[2] = {locks.lock[0], locks.lock[1]};
    bool const hasKeys = keyStore != nullptr;
    auto run = [&](CopyStep const& step) {
        if (!locked(w, step.word, step.bit)) return;
        for (auto const& [id, kind] : step.ids) copy(*source, *data, id, kind);
    };
    constexpr Kind N = Kind::Number;
    constexpr Kind T = Kind::Text;

    // Step 5: the compression profile, by name, its content copied.
    if (locked(w, 0, 0)) {
        void* object = nullptr;
        source->getObject(20, &object);
        if (auto* profile = static_cast<QzCompressProfile*>(object)) {
            QzPtr<QzCompressProfile> own = data->findCompressProfile(profile->getName());
            auto* common = static_cast<CommonOptionData*>(static_cast<QzCommonOptionData*>(
                target->getInterface(QzIid::CommonOptionDataClass)));
            if (!own && common) {
                own = qzCreateCompressProfile();
                own->setName(profile->getName());
                common->addCompressProfile(own.get());
            }
            if (!own) throw QzException(QzErr::MissingObject);
            data->setObject(20, own.get());
            copyContent(*profile, *own);
        }
    }
    run({0, 30, {{198, N}}});
    run({1, 10, {{187, N}}});
    uint32_t a = numberOf(*data, 26);
    run({1, 7, {{179, N}, {180, N}}});
    run({1, 8, {{181, N}}});
    if (locked(w, 1, 15)) qzRequirePersonal(data, true);
    run({0, 1, {{26, N}, {27, N}}});
    if (locked(w, 0, 2)) {
        copy(*source, *data, 28, N);
        uint32_t const m = numberOf(*data, 28);
        if (m != 0 && a == kTraditional) {
            copy(*source, *data, 26, N);
            copy(*source, *data, 27, N);
        }
        if ((m & 0xFF) == 0) {
            data->setInt32(26, kTraditional);
            a = kTraditional;
        }
    }
    if (locked(w, 0, 1) && !locked(w, 0, 2) && a != kTraditional &&
        (numberOf(*data, 28) & 0xFF) == 0)
        copy(*source, *data, 28, N);
    run({0, 8, {{32, N}, {159, N}, {199, T}, {201, T}}});
    run({0, 11, {{33, N}}});
    run({0, 21, {{158, N}, {34, N}, {35, N}, {36, N}, {37, N}, {38, N}, {39, N},
                 {40, N}, {41, N}, {42, N}, {43, N}, {44, N}}});
    if (hasKeys && a == kTraditional) {
        data->setInt32(26, kAes256);
        data->setInt32(27, 256);
    }
    if (locked(w, 1, 14)) qzRequirePersonal(data, false);
    run({1, 9, {{185, N}}});
    run({0, 3, {{49, N}}});
    run({0, 4, {{48, N}}});
    run({0, 9, {{51, N}, {160, N}, {200, T}, {202, T}}});
    run({0, 14, {{52, N}}});
    run({1, 11, {{178, T}}});
    run({0, 15, {{57, N}}});
    if (locked(w, 0, 5)) {
        wchar_t const* program = nullptr;
        unsigned int const status = source->getString(130, &program);
        if (!(status & QzOptionStatus::NotHandled)) {
            data->setString(130, program);
            copyOnBit(*data, 130, status);
        }
        copy(*source, *data, 131, T);
        copy(*source, *data, 132, T);
        copy(*source, *data, 133, N);
    }
    run({0, 10, {{128, N}}});
    run({0, 7, {{6, N}, {5, N}}});
    for (auto [bit, id] : {std::pair{12u, 26u}, std::pair{13u, 48u}})
        if (locked(w, 0, bit)) {
            unsigned int const status = source->getInt32(id, nullptr);
            if (!(status & QzOptionStatus::NotHandled)) copyOnBit(*data, id, status);
        }
    run({0, 26, {{8, N}, {189, N}}});
    if (locked(w, 0, 6)) {
        auto* to = qzQuery<QzCertConfigData>(*target);
        auto* from = qzQuery<QzCertConfigData>(*this);
        if (to && from) copyContent(*from, *to);
    }
    // Smart card, options bit 0x4000 and the CRL flags are settings of both
    // programs: they are forced for the command line too.
    run({1, 2, {{31, N}}});
    run({1, 3, {{151, N}}});
    run({1, 13, {{197, N}}});
    if (getInterface(QzIid::GUIOptionData) && target->getInterface(QzIid::GUIOptionData))
        applyWindowedGroup(*source, *data, flags);
    // The list behind interface 2121 exists in no option data here.
    if (hasKeys) data->setInt32(0, 0);
    return 0;
}

void PolicyData::applyWindowedGroup(Data& source, Data& target, unsigned int flags) const {
    uint32_t const w[2] = {locks.lock[0], locks.lock[1]};
    uint32_t const p = numberOf(source, 145);
    uint32_t set = 0, clear = 0;
    auto take = [&](uint32_t bits) {
        set |= p & bits;
        clear |= ~p & bits;
    };
    struct MailLock {
        unsigned char word;
        unsigned char bit;
        uint32_t flags;
    };
    constexpr MailLock kMailLocks[] = {
        {0, 16, 0x1},   {0, 17, 0x10}, {0, 18, 0x20}, {0, 19, 0x8},        {0, 22, 0x100},
        {0, 23, 0x80},  {0, 25, 0x4},  {0, 28, 0x600}, {1, 5, 0x2},         {1, 6, 0x40},
    };
    for (MailLock const& m : kMailLocks)
        if (locked(w, m.word, m.bit)) take(m.flags);
    take(0x1000 | 0x20000 | 0x40000 | 0x80000);
    if (locked(w, 0, 29)) {
        take(0x4000);
        if (p & (0x2000 | 0x8000 | 0x10000))
            set |= flags & 0x1A000;
        else
            clear |= 0x1A000;
    }
    constexpr Kind N = Kind::Number;
    constexpr Kind T = Kind::Text;
    if (locked(w, 0, 20)) {
        copy(source, target, 149, Kind::Wide);
        copy(source, target, 146, T);
        copy(source, target, 150, T);
        if (locked(w, 1, 16)) {
            copy(source, target, 203, T);
            copy(source, target, 204, T);
        }
    }
    target.setInt32(145, (numberOf(target, 145) & ~clear) | set);
    if (locked(w, 0, 24))
        for (unsigned int id : {88u, 89u, 90u, 91u, 93u, 137u, 95u, 96u, 97u, 177u, 144u, 143u, 99u, 98u})
            copy(source, target, id, N);
    if (locked(w, 0, 31)) {
        copy(source, target, 139, N);
        copy(source, target, 138, T);
    }
    if (locked(w, 0, 27)) copy(source, target, 87, N);
    if (locked(w, 1, 1)) {
        copy(source, target, 140, N);
        copy(source, target, 157, T);
    }
    if (locked(w, 1, 4)) copy(source, target, 147, T);
}

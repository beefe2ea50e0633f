// Applying a policy: for every lock bit in force the settings it locks are
// copied from the policy's option data into the running program's, in a
// fixed order, and the policy becomes that option data's policy in force.
#include <vector>

#include "foundation/object/QzException.h"
#include "options/policy/PolicyData.h"
#include "options/store/OptionObjects.h"

namespace {

using Data = QzCommonOptionData;

constexpr uint32_t kTraditional = 1;
constexpr uint32_t kAes128 = 0x660E;
constexpr uint32_t kAes192 = 0x660F;
constexpr uint32_t kAes256 = 0x6610;

enum class Kind : unsigned char { Number, Wide, Text };

// Kind picks the getter and setter pair. An id the source does not handle is skipped, so the
// target keeps its own value instead of receiving a zero or null.
void copy(Data& source, Data& target, unsigned int id, Kind kind) {
    switch (kind) {
        case Kind::Number: {
            uint32_t value = 0;
            if (!(source.getInt32(id, &value) & QzOptionStatus::NotHandled))
                target.setInt32(id, value);
            break;
        }
        case Kind::Wide: {
            uint64_t value = 0;
            if (!(source.getInt64(id, &value) & QzOptionStatus::NotHandled))
                target.setInt64(id, value);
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

// An id that is not handled and a stored 0 look the same to the caller.
uint32_t numberOf(Data& data, unsigned int id) {
    uint32_t value = 0;
    if (data.getInt32(id, &value) & QzOptionStatus::NotHandled) return 0;
    return value;
}

// The on bit of the source's status of id moves to the target.
void copyOnBit(Data& target, unsigned int id, unsigned int status) {
    // Both branches write, so an on bit the target already had is removed when the source's is
    // off.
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

// The word must be 0 or 1 and the bit 0 to 31; a larger shift of a 32-bit value is undefined.
bool locked(uint32_t const (&words)[2], unsigned int word, unsigned int bit) {
    return (words[word] >> bit) & 1u;
}

// Copies the content of one persistent object into another.
void copyContent(QzPersistMemory& source, QzPersistMemory& target) {
    // Passes the content through the objects' own save and load. If the source reports no size,
    // writes nothing or claims more than the buffer holds, the target is not touched.
    unsigned int const size = source.sizeMax(0);
    if (size == 0) return;
    std::vector<unsigned char> buffer(size);
    unsigned int const written = source.save(buffer.data(), size, 0);
    if (written == 0 || written > size) return;
    target.load(buffer.data(), written, 0);
}

}  // namespace

// Adjusts the settings already in data, so apply calls it after the copies it has to correct. Only
// the OpenPGP ids or only the others are handled per call.
void qzRequirePersonal(QzCommonOptionData* data, bool openpgp) {
    if (!data) return;
    unsigned int algorithmId = QzOd::CryptAlg, lengthId = QzOd::KeyLength,
                 optionsId = QzOd::CryptOptions;
    if (openpgp) {
        algorithmId = QzOd::CryptAlgPGP, lengthId = QzOd::KeyLengthPGP,
        optionsId = QzOd::CryptOptionsPGP;
    } else {
        data->setInt32(QzOd::Compat204, 0);
    }
    uint32_t algorithm = numberOf(*data, algorithmId);
    uint32_t length = numberOf(*data, lengthId);
    uint32_t const options = numberOf(*data, optionsId);
    // Ids 1 to 3 are replaced by an AES id that fits the key length, and any length other than 128
    // or 192 becomes 256. Algorithm 2 with 192 gives 0x660F and 192; algorithm 1 with length 0
    // gives 0x6610 and 256. Other algorithms keep both values.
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
    // Only the low byte decides, but a replacement writes the whole value: 0x102 stays, while
    // 0x101 becomes plain 3 and loses its upper bit.
    uint32_t const mode = options & 0xFF;
    if (mode != 2 && mode != 3) data->setInt32(optionsId, 3);
}

// Returns 0 when applied and 5 when the policy or the target offers no common option data; in that
// case the target has not been changed. The order of the steps matters, since later ones read what
// earlier ones wrote.
unsigned int PolicyData::apply(QzObject* target, unsigned int flags) {
    if (!target) throw QzException(QzErr::InvalidArgument);
    auto* source = static_cast<Data*>(getInterface(QzIid::CommonOptionData));
    auto* data = static_cast<Data*>(target->getInterface(QzIid::CommonOptionData));
    if (!source || !data) return 5;
    if (auto* gui = qzQuery<GUIOptionData>(*target)) gui->setPolicy(this);
    if (auto* cli = qzQuery<CLIOptionData>(*target)) cli->setPolicy(this);

    // Word 0 and word 1 of the lock bits; each step below names its word first and its bit second.
    uint32_t const w[2] = {locks.lock[0], locks.lock[1]};
    bool const hasKeys = keyStore != nullptr;
    auto run = [&](CopyStep const& step) {
        if (!locked(w, step.word, step.bit)) return;
        for (auto const& [id, kind] : step.ids)
            copy(*source, *data, id, kind);
    };
    constexpr Kind N = Kind::Number;
    constexpr Kind T = Kind::Text;

    // Step 5: the compression profile, by name, its content copied.
    if (locked(w, 0, 0)) {
        if (auto* profile = optionObject<QzCompressProfile>(*source, QzOd::CompressProfileInUse)) {
            // The target's profile of the same name is reused and its content overwritten; only if
            // there is none is a new one created and added.
            QzPtr<QzCompressProfile> own = data->findCompressProfile(profile->getName());
            auto* common = static_cast<CommonOptionData*>(static_cast<QzCommonOptionData*>(
                target->getInterface(QzIid::CommonOptionDataClass)));
            if (!own && common) {
                own = qzCreateCompressProfile();
                own->setName(profile->getName());
                common->addCompressProfile(own.get());
            }
            if (!own) throw QzException(QzErr::MissingObject);
            // The target is pointed at its own profile, not at the policy's object, which only
            // supplies the content.
            setOptionObject(*data, QzOd::CompressProfileInUse, own.get());
            copyContent(*profile, *own);
        }
    }
    run({0, 30, {{QzOd::Fips140, N}}});
    run({1, 10, {{QzOd::CreateBit16, N}}});
    // Read before the policy's algorithm is copied, so a holds what the program used until now.
    // Later steps test this value, not the current setting.
    uint32_t a = numberOf(*data, QzOd::CryptAlg);
    run({1, 7, {{QzOd::CryptAlgPGP, N}, {QzOd::KeyLengthPGP, N}}});
    run({1, 8, {{QzOd::CryptOptionsPGP, N}}});
    // Has to follow the two OpenPGP copies above, as it corrects the values they brought in.
    if (locked(w, 1, 15)) qzRequirePersonal(data, true);
    run({0, 1, {{QzOd::CryptAlg, N}, {QzOd::KeyLength, N}}});
    if (locked(w, 0, 2)) {
        copy(*source, *data, QzOd::CryptOptions, N);
        uint32_t const m = numberOf(*data, QzOd::CryptOptions);
        // A program that was on the traditional algorithm takes the policy's algorithm and key
        // length along with non-zero options, even if bit 1 does not lock them.
        if (m != 0 && a == kTraditional) {
            copy(*source, *data, QzOd::CryptAlg, N);
            copy(*source, *data, QzOd::KeyLength, N);
        }
        // A low byte of 0 forces the traditional algorithm over whatever was just copied. Options
        // of 0x4000 pass both tests: the policy's algorithm and length are copied, then the
        // algorithm is set back to 1. Updating a makes the key store step below see it.
        if ((m & 0xFF) == 0) {
            data->setInt32(QzOd::CryptAlg, kTraditional);
            a = kTraditional;
        }
    }
    // Covers a locked algorithm with unlocked options: if the target's options have a low byte of
    // 0 although the program was not on the traditional algorithm, the policy's options are taken
    // too.
    if (locked(w, 0, 1) && !locked(w, 0, 2) && a != kTraditional &&
        (numberOf(*data, QzOd::CryptOptions) & 0xFF) == 0)
        copy(*source, *data, QzOd::CryptOptions, N);
    run({0,
         8,
         {{QzOd::StrictEncrypt, N},
          {QzOd::StrictFlagsEncrypt, N},
          {QzOd::EncryptIssuerFilter, T},
          {QzOd::EncryptSubjectFilter, T}}});
    run({0, 11, {{QzOd::CrlEncrypt, N}}});
    run({0,
         21,
         {{QzOd::PassphraseRules, N},
          {QzOd::PassphraseMinimum, N},
          {QzOd::PassphraseMaximum, N},
          {QzOd::MinUpperCase, N},
          {QzOd::MinLowerCase, N},
          {QzOd::MinDigits, N},
          {QzOd::MinSymbols, N},
          {QzOd::UpperCaseRule, N},
          {QzOd::LowerCaseRule, N},
          {QzOd::DigitRule, N},
          {QzOd::SymbolRule, N},
          {QzOd::MaxRepeat, N}}});
    // Because a is tested, this also replaces an algorithm copied under bit 1: a program that was
    // at 1 and received 0x660E ends with 0x6610 and 256.
    if (hasKeys && a == kTraditional) {
        data->setInt32(QzOd::CryptAlg, kAes256);
        data->setInt32(QzOd::KeyLength, 256);
    }
    // Comes after every other step that sets the algorithm, length or options, so it judges their
    // final values.
    if (locked(w, 1, 14)) qzRequirePersonal(data, false);
    run({1, 9, {{QzOd::SignHashPGP, N}}});
    run({0, 3, {{QzOd::SignHash, N}}});
    run({0, 4, {{QzOd::SignMethods, N}}});
    run({0,
         9,
         {{QzOd::StrictSign, N},
          {QzOd::StrictFlagsSign, N},
          {QzOd::SignIssuerFilter, T},
          {QzOd::SignSubjectFilter, T}}});
    run({0, 14, {{QzOd::CrlSign, N}}});
    run({1, 11, {{QzOd::TimestampUrl, T}}});
    run({0, 15, {{QzOd::Crl, N}}});
    if (locked(w, 0, 5)) {
        wchar_t const* program = nullptr;
        // Not done through copy, because the status is needed as well: its on bit travels with the
        // program's path.
        unsigned int const status = source->getString(QzOd::AvProgram, &program);
        if (!(status & QzOptionStatus::NotHandled)) {
            data->setString(QzOd::AvProgram, program);
            copyOnBit(*data, QzOd::AvProgram, status);
        }
        copy(*source, *data, QzOd::AvArguments, T);
        copy(*source, *data, QzOd::AvDescription, T);
        copy(*source, *data, QzOd::AvScan, N);
    }
    run({0, 10, {{QzOd::FileWipe, N}}});
    run({0, 7, {{QzOd::CDEncrypt, N}, {QzOd::CDFirst, N}}});
    // These two locks carry over only whether the setting is on, not its value. The value follows
    // its own lock, bit 1 or bit 4, handled above.
    for (auto [bit, id] : {std::pair{12u, QzOd::CryptAlg}, std::pair{13u, QzOd::SignMethods}})
        if (locked(w, 0, bit)) {
            unsigned int const status = source->getInt32(id, nullptr);
            if (!(status & QzOptionStatus::NotHandled)) copyOnBit(*data, id, status);
        }
    run({0, 26, {{QzOd::Move, N}, {QzOd::CreateBit9, N}}});
    if (locked(w, 0, 6)) {
        auto* to = qzQuery<QzCertConfigData>(*target);
        auto* from = qzQuery<QzCertConfigData>(*this);
        // Skipped without an error when either side has no certificate configuration.
        if (to && from) copyContent(*from, *to);
    }
    // Smart card, options bit 0x4000 and the CRL flags are settings of both
    // programs: they are forced for the command line too.
    run({1, 2, {{QzOd::SmartCard, N}}});
    run({1, 3, {{QzOd::CryptOptionsBit14, N}}});
    run({1, 13, {{QzOd::CrlFlags, N}}});
    // Both sides must be windowed option data, so a command line target ends up with the common
    // settings only.
    if (getInterface(QzIid::GUIOptionData) && target->getInterface(QzIid::GUIOptionData))
        applyWindowedGroup(*source, *data, flags);
    // The list behind interface 2121 exists in no option data here.
    if (hasKeys) data->setInt32(QzOd::Compat204, 0);
    return 0;
}

// Gathers the attachment flags to turn on and off in two masks and writes them once, then copies
// the remaining windowed settings lock by lock.
void PolicyData::applyWindowedGroup(Data& source, Data& target, unsigned int flags) const {
    uint32_t const w[2] = {locks.lock[0], locks.lock[1]};
    uint32_t const p = numberOf(source, QzOd::AttachFlags);
    uint32_t set = 0, clear = 0;
    // Sorts each given bit by the policy's value into set or clear; bits never given stay as the
    // target has them. With p 0x21 and the locks for 0x1 and 0x10, set gains 0x1 and clear gains
    // 0x10, so a target of 0x38 becomes 0x29.
    auto take = [&](uint32_t bits) {
        set |= p & bits;
        clear |= ~p & bits;
    };
    struct MailLock {
        unsigned char word;
        unsigned char bit;
        uint32_t flags;
    };
    // Pairs a lock bit with the attachment flags it governs; one lock may cover several, as 0x600
    // does.
    constexpr MailLock kMailLocks[] = {
        {0, 16, 0x1},  {0, 17, 0x10}, {0, 18, 0x20},  {0, 19, 0x8}, {0, 22, 0x100},
        {0, 23, 0x80}, {0, 25, 0x4},  {0, 28, 0x600}, {1, 5, 0x2},  {1, 6, 0x40},
    };
    for (MailLock const& m : kMailLocks)
        if (locked(w, m.word, m.bit)) take(m.flags);
    // These four bits follow the policy under no lock at all, whenever this group is applied.
    take(0x1000 | 0x20000 | 0x40000 | 0x80000);
    if (locked(w, 0, 29)) {
        take(0x4000);
        // 0x1A000 is the sum of the three bits tested. If the policy has one of them, the caller's
        // flags decide which are turned on and none is cleared; if it has none, all three are
        // cleared.
        if (p & (0x2000 | 0x8000 | 0x10000))
            set |= flags & 0x1A000;
        else
            clear |= 0x1A000;
    }
    constexpr Kind N = Kind::Number;
    constexpr Kind T = Kind::Text;
    if (locked(w, 0, 20)) {
        copy(source, target, QzOd::AttachMinSize, Kind::Wide);
        copy(source, target, QzOd::AttachCompressPattern, T);
        copy(source, target, QzOd::AttachSkipPattern, T);
        // Bit 16 of word 1 counts only together with bit 20 of word 0; alone it copies nothing.
        if (locked(w, 1, 16)) {
            copy(source, target, QzOd::AttachCompressDomains, T);
            copy(source, target, QzOd::AttachSkipDomains, T);
        }
    }
    // Starts from the target's current flags, so bits in neither mask survive.
    target.setInt32(QzOd::AttachFlags, (numberOf(target, QzOd::AttachFlags) & ~clear) | set);
    if (locked(w, 0, 24))
        for (unsigned int id :
             {QzOd::WindowBit8, QzOd::WindowBit9, QzOd::WindowBit10, QzOd::WindowBit11,
              QzOd::WindowBit13, QzOd::WindowBit2, QzOd::WindowBit15, QzOd::WindowBit16,
              QzOd::WindowBit17, QzOd::WindowBit24, QzOd::WindowBit4, QzOd::WindowBit3,
              QzOd::ShowLog, QzOd::RecentCount})
            copy(source, target, id, N);
    if (locked(w, 0, 31)) {
        copy(source, target, QzOd::OfficeFlags, N);
        copy(source, target, QzOd::OfficeFilter, T);
    }
    if (locked(w, 0, 27)) copy(source, target, QzOd::TempDelete, N);
    if (locked(w, 1, 1)) {
        copy(source, target, QzOd::WindowBit18, N);
        copy(source, target, QzOd::CertExpireThreshold, T);
    }
    // Independent of bit 20, which governs the other attachment texts.
    if (locked(w, 1, 4)) copy(source, target, QzOd::AttachExtension, T);
}

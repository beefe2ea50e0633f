#pragma once
// The compression method registry: the method ids, the value class that holds
// one method choice with its level and options, and the one table that knows
// each method's name, version, capabilities, level rule and streams.
#include <cstdint>

#include "foundation/object/QzObjBase.h"

class QzStream;
class QzCompressStream;

// The ZIP compression method numbers, plus the factory-only id of Unix
// compress data, which does not fit the one-byte id of QzCompressMethod.
enum Qz_COMPRESS_METHOD : uint32_t {
    Qz_COMPRESS_STORE = 0,
    Qz_COMPRESS_SHRINK = 1,
    Qz_COMPRESS_REDUCE1 = 2,
    Qz_COMPRESS_REDUCE2 = 3,
    Qz_COMPRESS_REDUCE3 = 4,
    Qz_COMPRESS_REDUCE4 = 5,
    Qz_COMPRESS_IMPLODE = 6,
    Qz_COMPRESS_TOKENIZE = 7,
    Qz_COMPRESS_DEFLATE = 8,
    Qz_COMPRESS_DEFLATE64 = 9,
    Qz_COMPRESS_VKT_IMPLODE = 10,
    Qz_COMPRESS_BZIP2 = 12,
    Qz_COMPRESS_LZMA = 14,
    Qz_COMPRESS_IBMCMPSC = 16,
    Qz_COMPRESS_WAVPACK = 97,
    Qz_COMPRESS_PPMD = 98,
    Qz_COMPRESS_LIST_END = 255,  // ends the session's list of offered methods
    Qz_COMPRESS_UNIX_COMPRESS = 0x10000,
};

// Capability bits of a method.
namespace QzCompressCaps {
constexpr uint32_t Compress = 0x1;          // there is a compressing engine
constexpr uint32_t Offered = 0x2;           // in the session's method list
constexpr uint32_t CentralDirectory = 0x4;  // may compress the ZIP central directory
constexpr uint32_t Piecewise = 0x8;         // compresses write by write, not whole items only
}  // namespace QzCompressCaps

// The size a caller gives when it does not know the data's size.
constexpr uint64_t kQzUnknownSize = ~uint64_t{0};

// Bits of QzCodecSetup::flags.
namespace QzCodecFlag {
// Method 10, expanding: the stream-driven decoder, which reads piece by
// piece, where it can serve; else the one that expands the whole entry.
constexpr uint32_t Piecewise = 0x1;
// Methods 8 and 9, expanding: the end of the input is the end of the data,
// as in an OpenPGP compressed packet, whose body has no other end. Data the
// input ends inside a step of ends there, with what was decoded before it;
// without the flag that is data cut short.
constexpr uint32_t EndsWithInput = 0x2;
}  // namespace QzCodecFlag

// What the stream of one method is made with: the method choice and what
// the caller knows of the data. Every row's create function takes it whole
// and reads what its method needs.
struct QzCodecSetup {
    Qz_COMPRESS_METHOD id = Qz_COMPRESS_STORE;  // tells methods sharing a function apart
    uint16_t level = 0;
    uint16_t options = 0;
    // The input buffer of the bzip2 decoder and the stream-driven method-10
    // coders; bzip2 compression takes it as its output buffer.
    uint32_t bufferSize = 0;
    // Expanding: the uncompressed size, where output stops (a decoder never
    // gives more than its entry holds); compressing: what the source is
    // expected to give (LZMA sizes its dictionary by it). kQzUnknownSize
    // when not known.
    uint64_t size = kQzUnknownSize;
    // The ZIP entry's general-purpose flags: method 6 reads its dictionary
    // size and its number of trees from them.
    uint16_t generalFlags = 0;
    uint32_t flags = 0;  // QzCodecFlag
};

// Makes the stream of one method in one direction over stream (not null).
using QzCompressStreamCreateFn = QzPtr<QzCompressStream> (*)(QzStream* stream,
                                                             QzCodecSetup const& setup);

// How a method reads the level it is given.
enum class QzLevelRule : uint8_t {
    Raw,         // the low 8 bits, as given
    Range,       // 0 gives the default; held to minimum..maximum
    Dictionary,  // 1024 and 2048 give 1 and 2 KiB, anything else 4 KiB
};

// One row of the registry. A stream class plugs in by naming its create
// function in its method's row; null means no stream in that direction.
struct QzCompressMethodInfo {
    Qz_COMPRESS_METHOD id;
    wchar_t const* name;  // null: "Unknown"
    uint16_t version;     // ZIP version needed to extract, major * 10 + minor
    uint32_t capabilities;
    QzLevelRule levelRule;
    uint8_t defaultLevel;  // Range: what 0 gives
    uint8_t minimumLevel;  // Range
    uint8_t maximumLevel;  // Range
    // Memory sizes of 256 MiB and more are kept as bit 7 of the level byte
    // (PPMd), so getLevel leaves that bit out.
    bool memoryFlagInLevel;
    QzCompressStreamCreateFn compress;
    QzCompressStreamCreateFn extract;
};

// The row of an id (the whole 32-bit id, not its low byte), or null.
QzCompressMethodInfo const* qzFindCompressMethod(Qz_COMPRESS_METHOD id) noexcept;

// A method choice: id, level and options, each kept in one byte in a
// normalised form, and persisted as a 6-byte record. A plain value; no
// virtual destructor.
class QzCompressMethod final : public QzPersistMemory {
  public:
    QzCompressMethod() noexcept;  // deflate, level 5, options 0
    // The id with its default level and options 0.
    explicit QzCompressMethod(Qz_COMPRESS_METHOD method) noexcept;
    QzCompressMethod(QzCompressMethod const&) = default;
    QzCompressMethod& operator=(QzCompressMethod const&) = default;
    ~QzCompressMethod() = default;

    Qz_COMPRESS_METHOD getMethodID() const noexcept { return static_cast<Qz_COMPRESS_METHOD>(id); }
    // Keeps the level and options bytes; they are read under the new id's
    // rules from now on.
    void setMethodID(Qz_COMPRESS_METHOD method) noexcept { id = static_cast<uint8_t>(method); }
    // Dictionary methods: the size in bytes; PPMd: the model order.
    uint16_t getLevel() const noexcept;
    // Replaces the whole level byte; for PPMd that clears the memory flag,
    // so the level is set before the options.
    void setLevel(uint16_t value) noexcept;
    // PPMd: the memory size in MiB, 256 standing for 256 and more.
    uint16_t getOptions() const noexcept;
    void setOptions(uint16_t value) noexcept;
    void setMethod(Qz_COMPRESS_METHOD method, uint16_t levelValue, uint16_t optionsValue) noexcept;

    wchar_t const* getName() const noexcept { return getName(getMethodID()); }
    static wchar_t const* getName(Qz_COMPRESS_METHOD method) noexcept;
    uint16_t getVersion() const noexcept { return getVersion(getMethodID()); }
    static uint16_t getVersion(Qz_COMPRESS_METHOD method) noexcept;
    uint32_t getCapabilities() const noexcept { return getCapabilities(getMethodID()); }
    static uint32_t getCapabilities(Qz_COMPRESS_METHOD method) noexcept;

    // The record: id, level as getLevel gives it, options as getOptions gives
    // it; three 16-bit little-endian fields.
    static constexpr uint32_t kRecordSize = 6;
    unsigned int sizeMax(unsigned int flags) const override;
    // Null buffer or size 0: 102; a record shorter than 6 bytes: 104 (the
    // fields read before the short one are kept). Bytes past the sixth are
    // not looked at.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    // Null buffer or size 0: 102; below 6 bytes: 104. Nothing is written then.
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    uint8_t id;
    uint8_t level;
    uint8_t options;
};

// Gives the session the methods it offers (crypto/Session.h); called once at
// start-up (qzRegisterFormats).
void qzRegisterCompressMethods();

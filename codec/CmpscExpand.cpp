#include "codec/CmpscExpand.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kMaxEntries = 8192;  // what a 13-bit index reaches
constexpr uint8_t kFirstPreceded = 8;   // byte 0 values below are unpreceded lengths
constexpr uint32_t kMaxExtension = 5;   // bytes 2 to 6 of a preceded entry
constexpr uint32_t kMaxChain = 260;     // a valid chain adds at least one byte per entry
constexpr uint8_t kMinSymbolSize = 9;
constexpr uint8_t kMaxSymbolSize = 13;
constexpr uint16_t kEndOfInput = 0xFFFF;

// The state, kept at the start of the work buffer and copied in and out of
// it by each call, so the buffer needs no alignment. Input positions are
// offsets into the input area.
struct State {
    uint32_t inputSize;
    uint32_t inputNext;
    uint32_t inputEnd;   // the count of the last fill; 0 once a fill gave nothing
    uint32_t bitBuffer;  // the held bits, right-aligned
    uint16_t entryCount;
    uint16_t expandedLength;
    uint16_t expandedPos;
    uint8_t bitsHeld;  // 0 to 7 between symbols
    uint8_t symbolSize;
    uint8_t const* dictionary;
    QzEngineReadFn readFn;
    void* readContext;
};

// Work buffer: state record | expansion buffer | input area | 4 bytes never
// touched. The record has 48 bytes of room, so 572 bytes leave 260 of input.
constexpr uint32_t kStateRoom = 48;
constexpr uint32_t kExpansionOffset = kStateRoom;
constexpr uint32_t kInputOffset = kExpansionOffset + Qz_CMPSC_MAX_EXPANSION;
constexpr uint32_t kUntouchedTail = 4;
constexpr uint32_t kMinBufferSize = kInputOffset + kUntouchedTail + Qz_CMPSC_MAX_EXPANSION;
static_assert(sizeof(State) <= kStateRoom);
static_assert(kMinBufferSize == 572);

class Engine {
  public:
    explicit Engine(void* buffer) : base(static_cast<uint8_t*>(buffer)) {
        std::memcpy(&s, base, sizeof s);
    }
    ~Engine() { std::memcpy(base, &s, sizeof s); }
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    State s;

    uint8_t* input() const { return base + kInputOffset; }
    uint8_t* expansion() const { return base + kExpansionOffset; }

    void fill() {
        unsigned int got = s.readFn(input(), s.inputSize, s.readContext);
        if (got > s.inputSize) got = s.inputSize;  // a faulty callback cannot overrun
        s.inputNext = 0;
        s.inputEnd = got;
    }

    // The next input byte into the low end of the bit buffer; false at the
    // end of the input, which stays ended.
    bool takeByte() {
        if (s.inputNext == s.inputEnd) {
            if (s.inputEnd == 0) return false;
            fill();
            if (s.inputEnd == 0) return false;
        }
        s.bitBuffer = (s.bitBuffer << 8) | input()[s.inputNext++];
        s.bitsHeld = static_cast<uint8_t>(s.bitsHeld + 8);
        return true;
    }

    // The next symbol, or kEndOfInput; a symbol cut short by the end is
    // dropped. At most 7 + 16 bits are ever held.
    uint16_t readSymbol() {
        uint32_t const n = s.symbolSize;
        while (s.bitsHeld < n)
            if (!takeByte()) return kEndOfInput;
        uint32_t const rest = s.bitsHeld - n;
        auto const symbol = static_cast<uint16_t>(s.bitBuffer >> rest);
        s.bitBuffer &= (uint32_t{1} << rest) - 1;
        s.bitsHeld = static_cast<uint8_t>(rest);
        return symbol;
    }

  private:
    uint8_t* base;
};

}  // namespace

uint32_t qzGetCmpscExpandBufferSize() {
    return kMinBufferSize;
}

void* qzCmpscExpandInit(QzEngineReadFn readFn, uint32_t bufferSize, void* buffer,
                        uint8_t symbolSize, uint8_t const* dictionary, uint32_t dictionarySize,
                        void* context) {
    if (!buffer || !readFn || !dictionary || bufferSize < kMinBufferSize) return nullptr;
    if (symbolSize < kMinSymbolSize || symbolSize > kMaxSymbolSize) return nullptr;
    State initial{};
    initial.inputSize = bufferSize - kInputOffset - kUntouchedTail;
    uint32_t const entries = dictionarySize / kEntrySize;
    initial.entryCount = static_cast<uint16_t>(entries < kMaxEntries ? entries : kMaxEntries);
    initial.symbolSize = symbolSize;
    initial.dictionary = dictionary;
    initial.readFn = readFn;
    initial.readContext = context;
    std::memcpy(buffer, &initial, sizeof initial);
    Engine engine(buffer);
    engine.fill();
    return buffer;
}

int16_t CMPSC_ExpandSymbol(uint16_t symbol, uint8_t const* dictionary, uint32_t entryCount,
                           uint8_t* out) {
    if (symbol < 256) {
        out[0] = static_cast<uint8_t>(symbol);
        return 1;
    }
    if (symbol >= entryCount) return -1;
    uint8_t const* entry = dictionary + size_t{kEntrySize} * symbol;
    uint32_t length = 0;
    // Invariant: every byte written lies below length, which is at most 260.
    for (uint32_t steps = 0; entry[0] >= kFirstPreceded; ++steps) {
        if (steps == kMaxChain) return -1;
        uint32_t const count = entry[0] >> 5;
        uint32_t const offset = entry[7];
        if (count > kMaxExtension) return -1;
        if (length == 0) {
            length = count + offset;
            if (length > Qz_CMPSC_MAX_EXPANSION) return -1;
            // A damaged chain may leave gaps; they read as zeros, never as
            // what the buffer held before.
            std::memset(out, 0, length);
        } else if (count + offset > length) {
            return -1;
        }
        std::memcpy(out + offset, entry + 2, count);
        uint32_t const next = (uint32_t{entry[0] & 0x1Fu} << 8) | entry[1];
        if (next >= entryCount) return -1;
        entry = dictionary + size_t{kEntrySize} * next;
    }
    uint32_t const rootLength = entry[0];
    if (length == 0)
        length = rootLength;
    else if (rootLength > length)
        return -1;
    std::memcpy(out, entry + 1, rootLength);
    return static_cast<int16_t>(length);
}

int32_t qzCmpscExpandRead(void* handle, uint8_t* output, uint32_t size, uint32_t* produced) {
    if (!handle || !output || !produced) return -1;
    if (size == 0) return 0;
    *produced = 0;
    Engine engine(handle);
    State& s = engine.s;
    uint32_t done = 0;
    int32_t result = 0;
    while (size != 0) {
        if (s.expandedPos < s.expandedLength) {
            uint32_t const left = uint32_t{s.expandedLength} - s.expandedPos;
            uint32_t const n = size < left ? size : left;
            std::memcpy(output + done, engine.expansion() + s.expandedPos, n);
            s.expandedPos = static_cast<uint16_t>(s.expandedPos + n);
            done += n;
            size -= n;
            continue;
        }
        s.expandedLength = 0;
        s.expandedPos = 0;
        // With more than 260 bytes of room an expansion fits straight into
        // the output; nearer the end it goes through the expansion buffer.
        bool const direct = size > Qz_CMPSC_MAX_EXPANSION;
        uint16_t const symbol = engine.readSymbol();
        if (symbol == kEndOfInput) break;
        int16_t const n = CMPSC_ExpandSymbol(symbol, s.dictionary, s.entryCount,
                                             direct ? output + done : engine.expansion());
        if (n < 0) {
            result = -1;
            break;
        }
        // An empty expansion is skipped: the loop goes on with the next symbol.
        if (direct) {
            done += static_cast<uint32_t>(n);
            size -= static_cast<uint32_t>(n);
        } else {
            s.expandedLength = static_cast<uint16_t>(n);
        }
    }
    *produced = done;
    return result;
}

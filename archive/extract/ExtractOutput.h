#pragma once
// The output side of extraction, built in one place for every road (one
// entry to disk, the one-pass walk of a solid or sequential archive, a copy
// into a caller's stream, the console): the reader's checked data is written
// into top(), which counts it for the progress listeners, converts its line
// ends as the end-of-line mode asks, and hands it to the target.
//
//     reader data (decrypted, decoded, checked) -> progress -> line ends -> target
//
// The progress layer counts decoded bytes, so its total is the entry's size
// whatever the conversion adds or drops. The conversion is the format's own
// for an entry whose format has one (its descriptor's lineEnds slot: record
// data), else the common translation, which converts data the archive marks
// as text (QzItemFlag::Text) and otherwise passes data it does not judge to
// be text unchanged.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"

// The end-of-line mode of extracted data, by the numbers the item options
// and stored option files carry (Qz_EOL).
enum class LineEnds : uint8_t {
    Keep = Qz_EOL_NONE,
    Dos = Qz_EOL_DOS,
    Mac = Qz_EOL_MAC,
    Unix = Qz_EOL_UNIX,
    Native = Qz_EOL_OS,
    // Line ends of record data; the common translation keeps such data as
    // it is.
    EbcdicNl = Qz_EOL_EBCDIC_NL,
    EbcdicLf = Qz_EOL_EBCDIC_LF,
    EbcdicCrLf = Qz_EOL_EBCDIC_CRLF,
    EbcdicLfCr = Qz_EOL_EBCDIC_LFCR,
    EbcdicCrNl = Qz_EOL_EBCDIC_CRNL,
    Remove = Qz_EOL_REMOVE,
};

// The mode of a stored style; a number that names none is Keep.
LineEnds qzLineEndsOf(Qz_EOL style) noexcept;
// The style the conversion streams take for a mode.
constexpr Qz_EOL qzEolStyleOf(LineEnds mode) noexcept {
    return static_cast<Qz_EOL>(mode);
}

// The progress layer of an output: none without a context.
struct ExtractProgress {
    QzArchiveContext* context = nullptr;
    QzArchiveRootFolder* root = nullptr;  // the archive the notices name
    uint64_t total = 0;                   // the bytes expected
    wchar_t const* name = nullptr;        // shown with the notices (copied)
};

// The streams over one entry's target. The target is borrowed: it must
// outlive the output, which never closes it (its owner decides when, after
// the output is closed). A null target makes an output that only counts.
class ExtractOutput {
  public:
    // The first line ends the common translation judges; data that does not
    // look like text there passes unchanged.
    static constexpr uint32_t kTextSample = 0x2000;

    ExtractOutput() = default;
    // Builds the stack for item (may be null: the common conversion) over
    // target. Phase 5 (Qz_PROGRESS_EXTRACT) is reported when progress has a
    // context. No memory throws 101.
    ExtractOutput(QzArchiveItem* item, QzStream* target, LineEnds mode,
                  ExtractProgress const& progress = {});
    ExtractOutput(ExtractOutput&& other) noexcept;
    ExtractOutput& operator=(ExtractOutput&& other) noexcept;
    ExtractOutput(ExtractOutput const&) = delete;
    ExtractOutput& operator=(ExtractOutput const&) = delete;
    // Lets go of what close did not, without a notice that could throw.
    ~ExtractOutput();

    // Where the data goes: the progress layer, the conversion or the target
    // itself (null for an output without either over a null target).
    QzStream* top() const noexcept;
    // Whether a conversion stands over the target.
    bool converts() const noexcept { return m_converter.get() != nullptr; }
    // Ends the progress phase and flushes the conversion into the target,
    // top first; the target stays open. Idempotent.
    void close();

  private:
    QzStream* m_target = nullptr;
    QzPtr<QzStream> m_converter;
    QzPtr<ProgressStream> m_progress;
};

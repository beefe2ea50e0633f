#pragma once
// The progress listener of the command driver: it turns the phases that the
// archive layer reports into the run's console output (per-file lines, the
// live percentage or size field, phase lines, warnings) and hands fatal
// errors to the driver through g_progressErrorCode and g_abort.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/QzCompressMethod.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/HashStream.h"

class ZipProgress : public QzImplements<QzProgressListenerQuiet> {
  public:
    explicit ZipProgress(Qz_ARCHIVE_TYPE type);

    // Answers the listener interface; the quiet part only in the
    // multi-threaded variant, whose reports come from many threads.
    void* getInterface(unsigned int id) override;
    // Nothing alone: every report goes to the listener.
    bool answerAlone(Report report, Qz_PROGRESS phase, unsigned int& answer) noexcept override;
    unsigned int onProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long total) override;
    unsigned int onProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                            wchar_t const* text, unsigned long long done,
                            unsigned long long total) override;
    unsigned int onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override;

    QzString archiveName;
    // The type its archive was found to be, once the opening detected it
    // (standard input, a name that does not say): an OpenPGP message has
    // no checksum of its own to report.
    void setArchiveType(Qz_ARCHIVE_TYPE type);

  protected:
    ~ZipProgress() override = default;

    // What a listener does in one phase: the handlers of its beginning, its
    // progress and its end (endRoot: an end that needs the archive), each
    // null where the phase asks for nothing. Listener is the class whose
    // handlers the row names.
    template <class Listener>
    struct PhaseRow {
        uint32_t phase;
        unsigned int (Listener::*begin)(QzArchiveItem*, wchar_t const*, uint64_t) = nullptr;
        unsigned int (Listener::*step)(QzArchiveItem*, wchar_t const*, uint64_t done,
                                       uint64_t total) = nullptr;
        unsigned int (Listener::*end)(QzArchiveItem*, wchar_t const*, unsigned int) = nullptr;
        unsigned int (Listener::*endRoot)(QzArchiveRootFolder*, QzArchiveItem*, wchar_t const*,
                                          unsigned int) = nullptr;
    };
    template <class Row>
    static Row const* findPhase(std::span<Row const> rows, uint32_t phase) {
        for (Row const& row : rows)
            if (row.phase == phase) return &row;
        return nullptr;
    }
    // The row (null: no row) has no handler for the report.
    template <class Listener>
    static bool idleIn(PhaseRow<Listener> const* row, Report report) {
        if (!row) return true;
        switch (report) {
            case Report::Begin:
                return !row->begin;
            case Report::Step:
                return !row->step;
            case Report::End:
                return !row->end && !row->endRoot;
        }
        return false;
    }
    template <class Listener>
    unsigned int beginPhase(PhaseRow<Listener> const* row, QzArchiveItem* item, wchar_t const* text,
                            uint64_t total) {
        auto* self = static_cast<Listener*>(this);
        return row && row->begin ? (self->*row->begin)(item, text, total) : 0;
    }
    template <class Listener>
    unsigned int stepPhase(PhaseRow<Listener> const* row, QzArchiveItem* item, wchar_t const* text,
                           uint64_t done, uint64_t total) {
        auto* self = static_cast<Listener*>(this);
        return row && row->step ? (self->*row->step)(item, text, done, total) : 0;
    }
    template <class Listener>
    unsigned int endPhase(PhaseRow<Listener> const* row, QzArchiveRootFolder* root,
                          QzArchiveItem* item, wchar_t const* text, unsigned int result) {
        auto* self = static_cast<Listener*>(this);
        if (!row) return 0;
        if (row->endRoot) return (self->*row->endRoot)(root, item, text, result);
        return row->end ? (self->*row->end)(item, text, result) : 0;
    }
    // A listener's answer beside 0 and QzErr::Aborted: refuse the OpenPGP
    // literal data of a message no accepted signer signed.
    static constexpr unsigned int kRefuse = 5;
    // Line state: a signature packet of the OpenPGP message was seen; its
    // signer was found among those that verify.
    static constexpr uint8_t kSignerPacket = 0x04;
    static constexpr uint8_t kSignerKnown = 0x08;

    // The rows of this listener (ZipProgress.cpp); null for a phase it
    // does not know.
    struct Phases;
    static PhaseRow<ZipProgress> const* phaseRow(uint32_t phase);
    static bool quietProgress();

    // Creation and housekeeping phases.
    unsigned int onAddItemBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onAddItemEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onSaveItemBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onSaveItemEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onSaveItemLinkResult(QzArchiveItem* item, wchar_t const* text,
                                      unsigned int result);
    unsigned int onAddFileEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onEncryptBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onStoreBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onWipeBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onWipeEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onDirLoadBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onDirLoad(QzArchiveItem* item, wchar_t const* text, uint64_t done, uint64_t total);
    unsigned int onDirLoadEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onDirSaveBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onDirSave(QzArchiveItem* item, wchar_t const* text, uint64_t done, uint64_t total);
    unsigned int onDirSaveEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onDeleteSourceBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onDeleteSourceEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onDeleteSourceItemEnd(QzArchiveItem* item, wchar_t const* text,
                                       unsigned int result);
    unsigned int onClearArchiveBitBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onClearArchiveBitEnd(QzArchiveItem* item, wchar_t const* text,
                                      unsigned int result);
    unsigned int onFormatDiskBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onFormatDiskEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onSignArchiveResult(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onSignItemResult(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onTSRequestBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onTSRequestEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onOpenFileBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);

    // Extraction and verification phases.
    unsigned int onExtractFileBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onExtractBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onExtractFileEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onExtractArchiveResult(QzArchiveItem* item, wchar_t const* text,
                                        unsigned int result);
    unsigned int onCheckSumBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onCheckSumEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onHashCheckEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onVersionCheckResult(QzArchiveItem* item, wchar_t const* text,
                                      unsigned int result);
    unsigned int onInvalidItemNameResult(QzArchiveItem* item, wchar_t const* text,
                                         unsigned int result);
    unsigned int onResolveLinkBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onResolveLinkEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onCAVCheckBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onCAVCheckEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onCAVSignCheckResult(QzArchiveItem* item, wchar_t const* text,
                                      unsigned int result);
    unsigned int onCAVCertCheckResult(QzArchiveItem* item, wchar_t const* text,
                                      unsigned int result);
    unsigned int onQzAVCheckResult(QzArchiveRootFolder* root, QzArchiveItem* item,
                                   wchar_t const* text, unsigned int result);
    unsigned int onTSCheckBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onTSSignCheckEnd(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onTSCertCheckResult(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onTSEvidenceResult(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int onPGPLiteralBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onPGPSignerBegin(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int onPGPSigner(QzArchiveItem* item, wchar_t const* text, uint64_t done,
                             uint64_t total);
    void onPGPSignerProgress(uint64_t keyId);

    // The field of the data phases.
    unsigned int beginField(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int stepField(QzArchiveItem* item, wchar_t const* text, uint64_t done, uint64_t total);
    unsigned int endField(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    void finishDirPhase();
    void reportDirResult(unsigned int result);

    void printExtractFile(QzArchiveItem* item, wchar_t const* name);
    void printPendingLine(QzArchiveItem* item, wchar_t const* text);
    void concludeFile(QzArchiveItem* item, bool authenticity);
    void makeTargetItemName(QzArchiveItem* item, QzString& out);
    void reportCertStatus(void* cert, uint32_t status);

    void printAddLine(wchar_t const* name, Qz_COMPRESS_METHOD method, bool updating);
    void printPendingMethod(Qz_COMPRESS_METHOD method);
    bool drawsField() const;
    void printUpdateBegin(bool sizeField);
    void printUpdate(uint64_t done, uint64_t total);
    void printUpdateEnd();
    Qz_COMPRESS_METHOD getCompressMethod(Qz_COMPRESS_METHOD method) const;
    Qz_CONTENT_TYPE getContentType(QzArchiveItem* item, wchar_t const* name);
    void setUpField(QzArchiveItem* item, uint64_t total);
    unsigned int handOff(uint32_t code, wchar_t const* insert);
    bool display(uint32_t bit) const { return (displayMask & bit) != 0; }

    Qz_ARCHIVE_TYPE archiveType;
    uint32_t displayMask;
    uint32_t itemFlags = 0;
    uint32_t lastPercent = 0;
    QzString lastSizeText;
    uint8_t state = 0;
    uint8_t lineState = 0;
    QzString timestampAuthority;
    // Atomic: a quiet end (ZipProgressMT) reads it without the lock.
    std::atomic<uint32_t> linkResult{0};
    // Link results the save-item end reports, each once.
    std::vector<uint32_t> deferredLinkResults;
    bool macFailed = false;  // the current file failed its authentication code
    // The current file's failed check was reported, before its end: the
    // end's failure of that check is not reported again.
    bool checkReported = false;
    // A symbolic link the extraction makes at the end of the run: its line
    // waits until it is made.
    QzArchiveItem* heldLink = nullptr;
    // The item's line waits for the word of the method its entry gets.
    bool methodPending = false;
    // The archive's stamp verdict was shown. Its directory load gives it and
    // so does the report after its entries; the user is told once.
    bool stampShown = false;
    // A result told inside the directory load is open (onDirLoadBegin).
    bool loadResultOpen = false;
};

// parseDateTime: "year-month-day hour:minute:second"; each number may be
// empty (0). False, out unchanged, on any other separator.
bool parseDateTime(QzDate& out, wchar_t const* text);

// The variant for multi-threaded creation: the per-item line, its field and
// its ratio come with the output thread's write of the item.
class ZipProgressMT : public ZipProgress {
  public:
    explicit ZipProgressMT(Qz_ARCHIVE_TYPE type) : ZipProgress(type) {}

    void* getInterface(unsigned int id) override;
    // The reports that would only answer (the abort) and change nothing:
    // those of the phases its rows give no handler for, such as the
    // workers' compression and storing and the add-item end.
    bool answerAlone(Report report, Qz_PROGRESS phase, unsigned int& answer) noexcept override;

    unsigned int onProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long total) override;
    unsigned int onProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                            wchar_t const* text, unsigned long long done,
                            unsigned long long total) override;
    unsigned int onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override;

  protected:
    ~ZipProgressMT() override = default;

  private:
    struct Phases;
    void printItemLine(QzArchiveItem* item, uint64_t total);
    static bool lineAtEncryption(QzArchiveItem* item);
    unsigned int beginCopy(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int beginEncrypt(QzArchiveItem* item, wchar_t const* text, uint64_t total);
    unsigned int endCopy(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int endEncrypt(QzArchiveItem* item, wchar_t const* text, unsigned int result);
    unsigned int beginDirectory(QzArchiveItem* item, wchar_t const* text, uint64_t total);
};

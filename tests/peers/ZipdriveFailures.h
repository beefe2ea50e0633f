#pragma once
// zipdrive's reports and the listener that collects the failures the
// library reports per file instead of throwing; in a header of its own so
// that the peer tests can hand it the notices of a save.
#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzStringFormat.h"
#include "tests/support/ProgressListenerDouble.h"

namespace zipdrive {

constexpr char const kPrefix[] = "VELBOR: (E";

inline std::string narrow(wchar_t const* text) {
    if (!text) return {};
    QzBuffer out;
    unsigned int length = 0;
    char const* converted = qzUnicode2Code(out, text, QZ_COUNT_ALL, &length, 0);
    return converted ? std::string(converted, length) : std::string();
}

// A text taken from an archive (a name, an exception's text) as messages
// and listings show it: its control characters escaped.
inline std::string shown(wchar_t const* text) {
    if (!text) return {};
    uint32_t const length = QzString::length(text);
    if (qzIsShowableAsIs(text, length)) return narrow(text);  // most names: no copy
    return narrow(qzShowableText(text, length).c_str());
}

// What the reader reports when it read an archive from its local headers.
constexpr unsigned int kEndRecordsLost = 1103;

// The signal that asked the run to stop (SIGTERM, SIGINT), 0 while none
// did. The handler only notes it; the listener below answers the next
// progress notice with abort, so that the library ends the entry it is
// writing (its temporary removed) before the process ends by the signal.
inline volatile std::sig_atomic_t g_stopSignal = 0;

inline unsigned int stopAnswer() {
    return g_stopSignal ? QzErr::Aborted : 0;
}

inline void report(unsigned int code, std::string const& text) {
    std::fprintf(stderr, "%s%u) %s\n", kPrefix, code, text.c_str());
}

// Collects the failures that the library reports per file instead of
// throwing: a file that could not be added, a folder that could not be
// searched, a file that could no longer be read when the archive was saved
// (its old entry or nothing stands in its place), an entry the writer
// skipped after an exception, an entry that could not be extracted or whose
// check failed.
class FailureListener final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                 unsigned long long) override {
        return stopAnswer();
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        return stopAnswer();
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        if (phase == Qz_PROGRESS_SAVE_ITEM) {
            // The tree writer ends every entry with this phase. A failed
            // link has been reported by its own notice just before; without
            // one, the writer threw and the entry is left out.
            bool const reported = item && item == linkFailed;
            linkFailed = nullptr;
            if (result == 0 || reported) return 0;
        } else if (phase != Qz_PROGRESS_ADD_FILE && phase != Qz_PROGRESS_EXTRACT_FILE &&
                   phase != Qz_PROGRESS_CHECKSUM && phase != Qz_PROGRESS_SAVE_ITEM_LINK &&
                   phase != Qz_PROGRESS_FILE_SEARCH && phase != Qz_PROGRESS_DIR_LOAD) {
            return 0;
        }
        if (result == 0) return 0;
        // The archive itself is damaged: what was read of it stands, and
        // the run fails.
        if (phase == Qz_PROGRESS_DIR_LOAD && !item) {
            // A load that fails throws, and is reported once where it is caught.
            if (result != kEndRecordsLost) return 0;
            report(result, "warning " + std::to_string(result) +
                               ": end of central directory missing or damaged; entries read "
                               "from their local headers");
            if (!failure) failure = result;
            return 0;
        }
        // The search's entries that could not be converted are each named by
        // their own add notice.
        if (phase == Qz_PROGRESS_FILE_SEARCH && result == QzErr::Conversion) return 0;
        if (phase == Qz_PROGRESS_SAVE_ITEM_LINK) linkFailed = item;
        std::string name = shown(text);
        if (name.empty() && item) {
            QzString full;
            item->getFullName(full, nullptr, true);
            name = shown(full.c_str());
        }
        // A folder the search could not read ends its search notice with
        // the failure and is named again by the add notice: once each.
        std::string line = "error " + std::to_string(result) + ": " + name;
        if (reported.insert(line).second) report(result, line);
        if (!failure) failure = result;
        return 0;
    }
    unsigned int failure = 0;

  private:
    std::set<std::string> reported;
    // The entry whose link failure was reported last, until its entry ends.
    QzArchiveItem* linkFailed = nullptr;
};

}  // namespace zipdrive

// zipdrive repair DAMAGED OUT: every entry that could be recovered goes into
// OUT, which takes its name only once it is complete; every entry that
// could not, and every one kept with data that fail their check, is named
// on standard error. Exit status 0 when every entry was recovered whole, 1
// when some were not (OUT is still written) or none could be, or OUT is
// DAMAGED itself.
#include "tests/peers/ZipdriveRepair.h"

#include <string>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "tests/peers/ZipdriveFailures.h"
#include "zip/QzZipFix.h"
#include "zip/ZipExtractArchive.h"

namespace zipdrive {
namespace {

// Names the entries the repair reports as not recovered (its end notices
// of phase 9 without an item; the writer's own notices carry their item)
// and those it kept with data that fail their check (phase-18 results).
class LostEntries final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        if (result == 0) return stopAnswer();
        std::string const code = std::to_string(result);
        if (phase == Qz_PROGRESS_ADD_ITEM && !item) {
            report(result, "warning " + code + ": not recovered: " + shown(text));
            ++lost;
        } else if (phase == Qz_PROGRESS_CHECKSUM && item && !qzZipFixNoKey(result) &&
                   result != QzZipReadErr::NoDecoder) {
            report(result, "warning " + code + ": kept damaged: " + shown(text));
            ++lost;
        }
        return stopAnswer();
    }
    unsigned int lost = 0;
};

QzString wideName(char const* text) {
    QzString out;
    if (!qzfs::wideExact(text, out)) throw QzException(QzErr::Conversion, out.c_str());
    return out;
}

}  // namespace

int runRepair(int argc, char** argv) {
    if (argc != 4) {
        report(QzErr::InvalidArgument, "usage: zipdrive repair DAMAGED OUT");
        return 2;
    }
    QzString const input = wideName(argv[2]);
    QzString const output = wideName(argv[3]);
    QzSessionPtr session = qzCreateSession(nullptr);
    QzPtr<QzArchiveContext> context = qzCreateArchiveContext(session.get());
    QzPtr<LostEntries> listener(new LostEntries());
    context->addProgressListener(listener.get());

    QzPtr<QzZipFix> fix = qzCreateZipFix(session.get());
    uint32_t const result = fix->fixArchiveFile(context.get(), input.c_str(), output.c_str());
    if (result == QzZipFixResult::OutputIsInput) {
        report(result, "error " + std::to_string(result) + ": " + std::string(argv[3]) +
                           " is the archive being repaired");
        return 1;
    }
    if (result == QzZipFixResult::NothingFound) {
        report(result, "error " + std::to_string(result) + ": no entry of " + std::string(argv[2]) +
                           " could be recovered");
        return 1;
    }
    return listener->lost ? 1 : 0;
}

}  // namespace zipdrive

// Opens arbitrary bytes as a ZIP archive from memory and extracts every
// entry into nowhere: once by its directory, with every check, and once
// walked in order as a pipe delivers it. Output is capped: a listener aborts
// an entry that has produced more than the cap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/PushBackStream.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/ProgressListenerDouble.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr unsigned long long kOutputCap = 8u << 20;

// Aborts (answer 4) an extraction past the cap.
class Cap final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase, wchar_t const*,
                            unsigned long long done, unsigned long long) override {
        return phase == Qz_PROGRESS_EXTRACT && done > kOutputCap ? QzErr::Aborted : 0;
    }
};

struct Walk {
    QzArchiveContext* context;
    QzArchiveRootFolder* root;
    QzPtr<ProgressStream> sink;
};

// Every entry is extracted into a counting stream without output.
unsigned int callback(QzArchiveContext*, QzArchiveItem* item, unsigned int stage,
                      QzPtr<QzStream>& target, unsigned int, void* data) {
    auto* walk = static_cast<Walk*>(data);
    if (stage == 1) {
        walk->sink = ProgressStream::create(walk->context, walk->root);
        walk->sink->reset(nullptr, item, Qz_PROGRESS_EXTRACT, 0, nullptr);
        target = QzPtr<QzStream>(walk->sink.get());
    }
    return 0;
}

QzPtr<ArchiveContext> cappedContext(QzSession* session) {
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    QzPtr<Cap> cap(new Cap);
    context->addProgressListener(cap.get());
    return context;
}

void byDirectory(QzSession* session, std::vector<unsigned char>& copy) {
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> context = cappedContext(session);
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
    } catch (QzException const&) {
        // What loaded before the damage is still extracted.
    }
    try {
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items->next()) {
            try {
                reader->extractToStream(context.get(), item, nullptr, 0x100C);
            } catch (QzException const&) {
            }
            try {
                QzPtr<QzStream> raw = reader->extractStream(context.get(), item, 1);
                if (raw) raw->copyTo(nullptr, kOutputCap, nullptr, nullptr);
            } catch (QzException const&) {
            }
        }
    } catch (QzException const&) {
    }
}

void inOrder(QzSession* session, std::vector<unsigned char>& copy) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    // Without its seek bits the stream is read as a pipe.
    QzPtr<PushBackStream> pipe = PushBackStream::create(memory.get(), 0);
    QzPtr<ArchiveContext> context = cappedContext(session);
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(pipe.get());
        Walk walk{context.get(), reader.get(), {}};
        reader->extractArchive(context.get(), &callback, &walk, 0xE);
    } catch (QzException const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x400000) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> copy(data, data + size);
    byDirectory(session.get(), copy);
    inOrder(session.get(), copy);
    return 0;
}

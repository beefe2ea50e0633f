#pragma once
// A small archive reader over memory, for the tests of the reader base and
// of what is built on readers (wrappers, data links, the delayed-update
// archive).
// - TestItem: an entry whose usage mask, extraction failure and absent data
//   a test sets.
// - TestExtractArchive: a reader whose archive stream is the entries' data
//   laid end to end; loadDirectory puts the entries into its tree and
//   extractStream hands out each one's bytes in an ExtractArchiveItemStream.
//   It reads through the stream its caller's context registered, when there
//   is one, as readers that honour stream locks do.
// - RecordingListener: a progress listener that records the notices it is
//   sent.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/BaseArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"
#include "foundation/streams/SubStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ProgressListenerDouble.h"

namespace testsupport {

class TestItem final : public BaseArchiveItem {
  public:
    static QzPtr<TestItem> create(std::wstring const& path) {
        QzPtr<TestItem> item(new TestItem);
        item->setName(path.c_str());
        return item;
    }
    unsigned int getUsageMask() override { return usage; }

    unsigned int usage = BaseArchiveItem::getUsageMask();
    uint32_t failCode = 0;  // extractStream throws this code when not 0
    bool noData = false;    // extractStream hands out no stream
    uint64_t stored = 0;    // the length of its bytes in the archive stream

  private:
    TestItem() = default;
    ~TestItem() override = default;
};

// One entry of the test archive: a path ending in "/" is a folder.
struct TestEntry {
    std::wstring path;
    std::string data;
};

class TestExtractArchive final : public ExtractArchive {
  public:
    static QzPtr<TestExtractArchive> create(std::vector<TestEntry> entries) {
        return QzPtr<TestExtractArchive>(new TestExtractArchive(std::move(entries)));
    }

    // The reader factory's road: initialize, initializeStream over the
    // entries' data, and loadDirectory unless the archive is sequential.
    void open(QzSession* session, bool seekable = true, bool cloneable = true) {
        std::string all;
        for (TestEntry const& entry : entries)
            all += entry.data;
        data = ByteStream::create(all, seekable, cloneable);
        initialize(session, nullptr, nullptr, nullptr, nullptr);
        initializeStream(data.get());
        if (!(getArchiveFlags() & QzArchiveFlag::Sequential)) loadDirectory(nullptr);
    }

    // The item at path, for tests to adjust.
    TestItem* item(wchar_t const* path) {
        QzArchiveItem* found = findItem(path, QzItemKind::All);
        return found ? testItemOf(found) : nullptr;
    }

    ByteStream& stream() { return *data.get(); }
    using ExtractArchive::establishLink;
    using ExtractArchive::rootFolder;

    // When set, extractStream hands over a progress stream of its own that
    // counts the stored data, as the gzip, bzip2 and uuencode readers do.
    bool ownProgress = false;
    // The items extractStream was asked for, in order.
    std::vector<std::wstring> extracted;

    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    // The format the reader claims to be.
    Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_ZIP;

    bool loadDirectory(QzArchiveContext*) override {
        uint64_t offset = 0;
        for (TestEntry const& entry : entries) {
            QzPtr<TestItem> added = TestItem::create(entry.path);
            bool const folder = !entry.path.empty() && entry.path.back() == L'/';
            if (folder) added->setAttributes(0x41ed0010);
            added->setSize(entry.data.size());
            added->setCompressSize(entry.data.size());
            added->setStreamPosition(offset, 0, 0);
            added->stored = entry.data.size();
            offset += entry.data.size();
            rootFolder().addItem(added.get(), 0);
        }
        return true;
    }

    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override {
        if (!item) throw QzException(QzErr::InvalidArgument);
        // A folder's checks alone, as a reader whose folders have checks
        // answers: no data is read.
        if ((item->getFlags() & QzItemFlag::Folder) && qzWantsChecks(flags))
            return CheckedItemStream::create(nullptr, qzLengthChecks(item));
        QzString name;
        item->getFullName(name, nullptr, true);
        extracted.emplace_back(name.c_str());
        TestItem* testItem = testItemOf(item);
        if (testItem && testItem->failCode) throw QzException(testItem->failCode);
        if (testItem && testItem->noData) return {};

        QzStream* from = contextStream(context);
        if (!from) from = archiveStream();
        from->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN, 0);
        QzPtr<QzStream> window = SubStream::create(from, testItem ? testItem->stored : 0);
        QzPtr<ProgressStream> progress;
        QzPtr<QzStream> top = window;
        if (ownProgress && context) {
            progress = ProgressStream::create(context, this);
            progress->reset(window.get(), item, Qz_PROGRESS_EXTRACT, item->getCompressSize(),
                            L"stored data");
            top = QzPtr<QzStream>(progress.get());
        }
        QzPtr<QzStream> const data(
            ExtractArchiveItemStream::create(top.get(), item, flags, from, nullptr, progress.get())
                .get());
        return qzWithChecks(flags, data, [&] { return qzLengthChecks(item); });
    }

    // The stream a context registered for this archive (lock kind 1).
    QzStream* contextStream(QzArchiveContext* context) {
        ArchiveContext* concrete = ArchiveContext::from(context);
        lastContextStream = concrete ? concrete->getArchiveStream(this) : QzPtr<QzStream>();
        return lastContextStream.get();
    }
    QzPtr<QzStream> lastContextStream;

    static TestItem* testItemOf(QzArchiveItem* item) {
        return dynamic_cast<TestItem*>(qzQuery<BaseArchiveItem>(item));
    }

  private:
    explicit TestExtractArchive(std::vector<TestEntry> list) : entries(std::move(list)) {}
    ~TestExtractArchive() override = default;

    std::vector<TestEntry> entries;
    QzPtr<ByteStream> data;
};

// One progress notice as a listener saw it.
struct Notice {
    char kind;  // 'b' begin, 'p' progress, 'e' end
    Qz_PROGRESS phase;
    std::wstring text;
    uint64_t value;  // total, done or result
};

// A progress listener that records what it is told and answers 0.
class RecordingListener final : public testsupport::ProgressListenerDouble {
  public:
    static QzPtr<RecordingListener> create() {
        return QzPtr<RecordingListener>(new RecordingListener);
    }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long total) override {
        notices.push_back({'b', phase, text ? text : L"", total});
        return 0;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                            wchar_t const* text, unsigned long long done,
                            unsigned long long) override {
        notices.push_back({'p', phase, text ? text : L"", done});
        return 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        notices.push_back({'e', phase, text ? text : L"", result});
        return 0;
    }

    // The results reported for a phase, in order.
    std::vector<uint64_t> results(Qz_PROGRESS phase) const {
        std::vector<uint64_t> out;
        for (Notice const& n : notices)
            if (n.kind == 'e' && n.phase == phase) out.push_back(n.value);
        return out;
    }

    std::vector<Notice> notices;

  private:
    RecordingListener() = default;
    ~RecordingListener() override = default;
};

}  // namespace testsupport

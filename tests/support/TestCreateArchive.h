#pragma once
// TestCreateArchive: the smallest archive writer over the CreateArchive base,
// for the tests of the base and of what stands on it (the file-adding
// wrapper, the writer factory, the data links). Each entry is a
// BaseArchiveItem put into the writer's tree with the tree insertion flags;
// its data is read whole and appended to the output, and every addition is
// recorded (status, path, data, flags) for the test to look at. Additions are
// serialised by a mutex of its own, as a multi-threaded writer serialises its
// insertion, so performAddFile may run on several threads.
//
// save reopens the output through makeExtractStream and keeps that stream
// (reopened()); it hands back no reader. abort is deleteArchive.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "archive/update/CreateArchive.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

namespace testsupport {

class TestCreateArchive final : public CreateArchive {
  public:
    struct Added {
        std::wstring name;  // the status record's name
        uint32_t attributes = 0;
        uint64_t size = 0;
        std::wstring linkName;
        bool hasPath = false;
        std::wstring path;
        bool hasStream = false;
        std::string data;  // what the source stream gave, whole
        unsigned int flags = 0;
        QzArchiveItem* entry = nullptr;
    };

    static constexpr QzIidOf<TestCreateArchive> kIid{0x7e57};

    // presetFlags: writer flags the constructor sets (initialize replaces
    // them).
    static QzPtr<TestCreateArchive> create(Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_TAR,
                                           unsigned int presetFlags = 1) {
        return QzPtr<TestCreateArchive>(new TestCreateArchive(type, presetFlags));
    }

    void* getInterface(unsigned int id) override {
        return id == kIid ? this : CreateArchive::getInterface(id);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }

    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override {
        return addItemBeginEx(context, status, folder, out, options, QzItemFlag::StateAdded);
    }
    void addItemEnd(QzArchiveContext*, bool completed) override {
        std::lock_guard<std::mutex> hold(lock);
        if (completed && pending) appendData(pending.get());
        pending = nullptr;
    }
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override {
        return addItemEx(context, status, folder, nullptr, source, options, QzItemFlag::StateAdded);
    }
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat&, QzArchiveFolder*,
                                   QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    QzArchiveItem* addExistingItem(QzArchiveContext*, QzExtractArchive*, QzArchiveItem*,
                                   QzArchiveFolder*, QzStat*, QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    unsigned int abort(QzArchiveContext*) override { return deleteArchive(); }
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override {
        reopenedStream = makeExtractStream(context, nullptr);
        return {};
    }

    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                                  QzPtr<QzStream>& out, QzItemOptions*,
                                  unsigned int flags) override {
        std::lock_guard<std::mutex> hold(lock);
        QzArchiveItem* entry = enter(status, folder, flags);
        pending = qzCreateMemoryStream(nullptr, 1 << 16);
        out = pending;
        return entry;
    }
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions*,
                             unsigned int flags) override {
        if (failNextAdd) {
            failNextAdd = false;
            throw QzException(failCode);
        }
        Added record;
        record.name = status.getName().c_str() ? status.getName().c_str() : L"";
        record.attributes = status.getAttributes();
        record.size = status.getSize();
        record.linkName = status.getLinkName().c_str() ? status.getLinkName().c_str() : L"";
        record.hasPath = path != nullptr;
        if (path) record.path = path;
        record.hasStream = source != nullptr;
        record.flags = flags;
        if (source) {
            char buffer[4096];
            for (uint32_t n; (n = source->read(buffer, sizeof buffer)) != 0;)
                record.data.append(buffer, n);
        }
        std::lock_guard<std::mutex> hold(lock);
        record.entry = enter(status, folder, flags);
        if (!record.data.empty()) {
            QzStream* const out = getOutput();
            out->write(record.data.data(), static_cast<uint32_t>(record.data.size()));
        }
        added.push_back(record);
        return record.entry;
    }

    std::vector<Added> const& additions() const { return added; }
    QzStream* reopened() const { return reopenedStream.get(); }
    // The next addItemEx throws QzException(code).
    void failNextAddWith(unsigned int code) {
        failNextAdd = true;
        failCode = code;
    }
    using CreateArchive::getOutput;

  private:
    TestCreateArchive(Qz_ARCHIVE_TYPE archiveType, unsigned int presetFlags) : type(archiveType) {
        setWriterFlags(presetFlags);
    }
    ~TestCreateArchive() override = default;

    // The caller holds lock.
    QzArchiveItem* enter(QzStat& status, QzArchiveFolder* folder, unsigned int flags) {
        QzPtr<BaseArchiveItem> entry = BaseArchiveItem::create();
        entry->setStat(status, 0);
        entry->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
        ArchiveFolder* into = folder ? qzQuery<ArchiveFolder>(folder) : &rootFolder();
        if (!into) throw QzException(QzErr::WrongKind);
        QzArchiveItemUpdate* const placed = into->addItem(entry.get(), getTreeFlags());
        if (!placed) throw QzException(QzErr::InvalidArgument);
        return placed;
    }
    void appendData(QzStream* data) {
        uint64_t const length = data->tell();
        data->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        std::string bytes(static_cast<size_t>(length), '\0');
        if (length) data->read(bytes.data(), static_cast<uint32_t>(length));
        getOutput()->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    Qz_ARCHIVE_TYPE type;
    std::mutex lock;
    std::vector<Added> added;
    QzPtr<QzStream> pending;
    QzPtr<QzStream> reopenedStream;
    bool failNextAdd = false;
    unsigned int failCode = 0;
};

}  // namespace testsupport

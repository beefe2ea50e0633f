#pragma once
// The writer of tar archives (ustar, GNU or pax headers; plain tar is
// written in pax style), also inside a gzip or bzip2 writer's one item. The
// header of an entry is written before its data when the size is known;
// on an output that can be positioned a size that turned out different is
// corrected in place (only when the header keeps its block count), and on a
// forward-only output an entry of unknown size is collected first.
#include <unordered_map>

#include "archive/update/CreateArchive.h"
#include "foundation/streams/ProgressStream.h"

class TarArchiveItem;
class TarExtractArchive;

class TarCreateArchive final : public CreateArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<TarCreateArchive> kIid{QzIid::TarCreateArchiveClass};

    // No memory throws 101.
    static QzPtr<TarCreateArchive> create(Qz_ARCHIVE_TYPE type);

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return tarType; }
    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override;
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override;
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzItemOptions* options) override;
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override;
    unsigned int abort(QzArchiveContext* context) override;
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;
    QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override;

  private:
    explicit TarCreateArchive(Qz_ARCHIVE_TYPE type);
    ~TarCreateArchive() override;

    // The entry placed in the tree and made current; its header written
    // unless deferred or not asked for (a copy of stored blocks brings its
    // own).
    QzArchiveItem* insertItem(TarArchiveItem* source, QzStat* status, QzArchiveFolder* folder,
                              QzItemOptions* options, unsigned int flags, bool writeHeader = true);
    // What a hard link of the source is written as: as it is stored; a
    // link naming name; or, with carries, a file holding that member's data.
    struct LinkPlan {
        bool asStored = true;
        QzString name;
        TarArchiveItem* carries = nullptr;
    };
    LinkPlan planLink(TarExtractArchive* source, TarArchiveItem* link);
    QzArchiveItem* copyStoredEntry(QzArchiveContext* context, TarExtractArchive* source,
                                   TarArchiveItem* tar, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options);
    void writeEntryHeader();
    void pad();
    // Drops the current entry after a failure: the output is cut back where
    // it began (when it can be), the entry leaves the tree.
    void discardCurrent();
    void failEntry(QzArchiveContext* context, unsigned int code, bool critical);

    Qz_ARCHIVE_TYPE tarType;
    uint64_t outputPosition = 0;
    uint64_t entryStart = 0;
    uint64_t dataPosition = 0;
    uint32_t headerBytes = 0;
    uint32_t entriesWritten = 0;
    QzPtr<TarArchiveItem> current;
    QzPtr<ProgressStream> progress;
    bool headerDeferred = false;
    QzPtr<QzStream> dataBuffer;
    QzPtr<QzStream> handedOut;
    // Data bytes written straight to the output for the current entry
    // (a copy that passes no handed-out stream).
    uint64_t copiedBytes = 0;
    // The members of a source tar written here so far (a link that took its
    // target's data stands for that target too): the name each has here,
    // and whether it is the name stored, which a stored link still names.
    struct Carried {
        QzString name;
        bool storedName = false;
    };
    std::unordered_map<TarArchiveItem const*, Carried> carried;
};

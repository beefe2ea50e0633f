#pragma once
// The base of the writers of one-item files (gzip, bzip2, uuencode): the
// one-item flag, the adds that come down to addItemBeginEx and addItemEx,
// no folders, and the common part of save (the checks and the finished
// output reopened for reading).
#include <cstdint>

#include "archive/update/CreateArchive.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"

class SingleItemCreateArchive : public CreateArchive {
  public:
    // addItemBeginEx and addItemEx with the state of a plain addition.
    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override;
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override;
    // A one-item file holds no folders: nothing is stored. Not open: 201.
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzItemOptions* options) override;
    // Begins the item, copies all of source into its data stream and ends
    // it; a failure while copying goes to copyFailed and is thrown on.
    QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override;

  protected:
    static constexpr uint32_t kSecondItem = 1005;  // a one-item file given a second item
    static constexpr uint32_t kNoItem = 1012;      // a save without its item
    // Archive option flag: a save without an item is refused (kNoItem).
    static constexpr unsigned int kRefuseEmpty = 0x4;
    // Item option bits that forbid copying a source's stored data as it is.
    static constexpr uint16_t kNoRawCopy = 0xF800;
    static constexpr uint16_t kNoZipRawCopy = 0x2000;
    // extractStream modes: compressed bytes after decryption; decoded data.
    static constexpr unsigned int kZipCompressed = 2;
    static constexpr unsigned int kDecoded = 4;

    SingleItemCreateArchive();
    ~SingleItemCreateArchive() override = default;

    // An item may begin: the output is open (else 201) and no item was
    // begun before (else 1005).
    void requireFirstItem(bool begun);
    // The options given, else the writer's default item options.
    QzItemOptions* optionsInForce(QzItemOptions* options);
    // The status record an existing item is added with: status when given,
    // else the item's own; its name without folders.
    static QzStat recordOf(QzArchiveItem* item, QzStat* status);
    // save's checks (201 without output, 1012 without item), then the
    // output reopened for reading with current's status applied (current
    // set to the loaded state); empty when it cannot be reopened.
    QzPtr<QzStream> reopenForReading(QzArchiveContext* context, QzArchiveItemUpdate* current);
    // After a failure while an item was begun (from its phase 9 on): the
    // writer's streams and current item dropped (dropItem), the end of phase
    // 9 without item with code, and the output deleted.
    void beginFailed(QzArchiveContext* context, unsigned int code);
    // Runs the steps that begin an item from its phase 9 on: a failure
    // among them goes to beginFailed and is thrown on.
    template <class Steps>
    void beginItem(QzArchiveContext* context, Steps&& steps) {
        try {
            steps();
        } catch (QzException const& e) {
            beginFailed(context, e.code);
            throw;
        } catch (...) {
            beginFailed(context, QzErr::Unexpected);
            throw;
        }
    }
    // The stream the item's data is written into: phase 2 reported over
    // inner (102 when it cannot be made).
    QzPtr<ProgressStream> dataProgress(QzArchiveContext* context, QzStream* inner,
                                       QzArchiveItem* item);
    virtual void dropItem() = 0;
    // After a failed copy into the item's data stream (already closed): the
    // end of phase 9 with code, and the output deleted.
    virtual void copyFailed(QzArchiveContext* context, QzArchiveItem* item, unsigned int code);
};

#pragma once
// ZipAltStreamIterator: the item iterator (interface 26) over the
// alternate-stream chain of a ZipArchiveItem, from its first stream along the
// next links. It holds the main entry and the stream that next gives next,
// so the chain stays alive while it walks.
#include "foundation/QzIterator.h"
#include "foundation/QzObjBase.h"

class ZipArchiveItem;

class ZipAltStreamIterator final : public QzImplements<QzIterator> {
  public:
    // Over owner's chain; a null owner throws 104, no memory 101.
    static QzPtr<ZipAltStreamIterator> create(ZipArchiveItem* owner);

    void* getInterface(unsigned int id) override;
    // Back to the first stream; 102 without an owner.
    void reset() override;
    bool hasNext() override;
    // Borrowed (the chain holds it); null at the end.
    QzArchiveItem* next() override;

  private:
    explicit ZipAltStreamIterator(ZipArchiveItem* owner);
    ~ZipAltStreamIterator() override;

    QzPtr<ZipArchiveItem> owner;
    QzPtr<ZipArchiveItem> current;
};

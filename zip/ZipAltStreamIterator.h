#pragma once
// ZipAltStreamIterator: the item iterator (interface 26) over the
// alternate-stream chain of a ZipArchiveItem, from its first stream along the
// next links. It holds the main entry and the stream that next gives next,
// so the chain stays alive while it walks. It gives each stream of the chain
// as it stood at the last reset (or creation) once: a chain that came back
// on itself ends where it closes.
#include <cstdint>

#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class ZipArchiveItem;

// The number of distinct nodes on the chain from first along next(node),
// which gives null at the end: the nodes before a cycle and the cycle's
// own, each once. Brent's cycle search, so no memory beyond a few pointers
// and at most about three passes over the chain.
template <class Node, class Next>
uint32_t qzChainLength(Node* first, Next next) {
    if (!first) return 0;
    // Cycle search: the hare runs ahead, the tortoise jumps to it at every
    // power of two; they meet only on a cycle, whose length is then lambda.
    Node* tortoise = first;
    Node* hare = next(first);
    uint32_t power = 1;
    uint32_t lambda = 1;
    uint32_t count = 1;  // nodes the hare has passed
    while (hare && hare != tortoise) {
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = next(hare);
        ++lambda;
        ++count;
    }
    if (!hare) return count;
    // The first node of the cycle: walk two pointers lambda apart until they
    // meet.
    tortoise = hare = first;
    for (uint32_t i = 0; i < lambda; ++i)
        hare = next(hare);
    uint32_t mu = 0;
    while (tortoise != hare) {
        tortoise = next(tortoise);
        hare = next(hare);
        ++mu;
    }
    return mu + lambda;
}

class ZipAltStreamIterator final : public QzImplements<QzIterator> {
    friend struct QzMaker;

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
    uint32_t left = 0;  // streams still to give, current included
};

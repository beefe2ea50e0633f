#pragma once
// The iterator over a kind's CRL table, all CRLs or those of one issuer key
// hash. A kind without a CRL table yet iterates over nothing.
#include <sqlite3.h>

#include <cstdint>

#include "certs/UNIXDB.h"
#include "foundation/object/QzIterator.h"

class UNIXDBCRLIterator final : public QzImplements<QzCRLIterator> {
  public:
    UNIXDBCRLIterator(DBConnectionPtr const& connection, uint32_t kind, int64_t start,
                      unsigned char const* hash, unsigned int size);

    void* getInterface(unsigned int) override { return nullptr; }
    void reset() override;
    // A row whose CRL does not decode: 104.
    QzCRLPtr next() override;

  private:
    ~UNIXDBCRLIterator() override;
    void prepare();

    DBConnectionPtr connection;
    uint32_t kind;
    int64_t start;
    QzBuffer hash;
    sqlite3_stmt* statement = nullptr;
    bool empty = false;
};

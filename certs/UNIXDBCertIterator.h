#pragma once
// The iterator over one table of certificates: the selection's public-key
// hashes and its issuer-and-serial identifier become conditions of its
// statement, every other criterion and the iterator flags are tested on
// each certificate read. A row that holds no readable certificate is
// skipped with a warning. The statement is prepared at the first next.
#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "certs/BaseCertStore.h"
#include "certs/UNIXDB.h"
#include "foundation/object/QzIterator.h"

class UNIXDBCertIterator final : public QzImplements<QzCertificateIterator> {
  public:
    // criteria are copied. A count above the copied records: 104 at the
    // first next.
    UNIXDBCertIterator(DBConnectionPtr const& connection, uint32_t kind, int64_t start,
                       unsigned int count, BaseCertStore::QzSelect const* criteria,
                       unsigned int flags,
                       QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& session);

    void* getInterface(unsigned int) override { return nullptr; }
    // Prepares the statement again: the next next starts at the first row.
    void reset() override;
    QzCertificatePtr next() override;

  private:
    ~UNIXDBCertIterator() override;

    // Builds, prepares and binds the statement; one that does not prepare
    // is 1600.
    void createSQL();

    DBConnectionPtr connection;
    uint32_t kind;
    int64_t start;
    unsigned int count;
    unsigned int flags;
    QzSelect_Auto criteria;
    std::vector<BaseCertStore::QzSelect> residual;
    QzBuffer certID;
    sqlite3_stmt* statement = nullptr;
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> session;
};

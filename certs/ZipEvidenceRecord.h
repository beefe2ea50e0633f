#pragma once
// An evidence record: RFC 3161 time stamps that prove a hash existed and
// keep that proof renewable. The first covers the caller's hash, each
// renewal the hash of the previous token. Encoded in the shape of an RFC
// 4998 EvidenceRecord with one bare digest AlgorithmIdentifier and every
// token directly inside the one element of its one ArchiveTimeStampChain.
#include <cstdint>
#include <vector>

#include "certs/ZipTimestamp.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"

class QzZipEvidenceRecord : public QzObject {
  public:
    static constexpr QzIidOf<QzZipEvidenceRecord> kIid{QzIid::ZipEvidenceRecord};

    virtual uint32_t getStatus() const = 0;
    virtual uint32_t getVersion() const = 0;
    virtual unsigned int getTimestampCount() const = 0;
    // Empty for an index past the count.
    virtual QzPtr<QzZipTimestamp> getTimestamp(unsigned int index) const = 0;

  protected:
    ~QzZipEvidenceRecord() = default;
};

class ZipEvidenceRecord final : public QzImplements<QzZipEvidenceRecord> {
    friend struct QzMaker;

  public:
    // A record with one time stamp over hash from the TSA at url. A session
    // that is not the system's: 104.
    static QzPtr<ZipEvidenceRecord, ZipEvidenceRecord> create(
        QzSession* session, uint32_t hashAlgId, QzBuffer const& hash, wchar_t const* url,
        char const* policy, unsigned int flags, unsigned int timeout);
    // A record decoded from its DER.
    static QzPtr<ZipEvidenceRecord, ZipEvidenceRecord> create(QzSession* session,
                                                              QzBuffer const& data);

    void* getInterface(unsigned int id) override;
    uint32_t getStatus() const override { return status; }
    void setStatus(uint32_t value) noexcept { status = value; }
    uint32_t getVersion() const override { return version; }
    unsigned int getTimestampCount() const override {
        return static_cast<unsigned int>(timestamps.size());
    }
    QzPtr<QzZipTimestamp> getTimestamp(unsigned int index) const override;

    // Renewal: a time stamp over the hash of the newest token, appended. No
    // time stamps, a null URL or a time stamp of another hash: 104.
    void update(uint32_t hashAlgId, wchar_t const* url, char const* policy, unsigned int flags,
                unsigned int timeout);
    // The DER of the record. A version other than 1: 104; no time stamps:
    // 102.
    QzBuffer const& encode();
    // Reads a record into an empty object. Empty data, a wrong tag, an
    // element past the data or an unknown hash: 104.
    void decode(QzBuffer const& data);
    // Whether every time stamp verifies: the first over hash, each later
    // one over the digest of the token before it. Each token is judged at
    // the time of the one that renewed it (the newest at when), so that a
    // record renewed in time outlives the certificates of its first TSAs.
    bool verify(uint32_t hashAlgId, QzBuffer const& hash, QzDate when);

  private:
    explicit ZipEvidenceRecord(QzSession* session);
    ~ZipEvidenceRecord() override = default;
    static QzPtr<ZipEvidenceRecord, ZipEvidenceRecord> make(QzSession* session);
    // The digest of a token under the hash id. No hash object: 102.
    QzBuffer digestOf(uint32_t hashAlgId, QzBuffer const& token);

    QzSessionPtr session;
    uint32_t status = 0;
    uint32_t version = 0;
    std::vector<ZipTimestampPtr> timestamps;
    QzBuffer encoding;
};

using ZipEvidenceRecordPtr = QzPtr<ZipEvidenceRecord, ZipEvidenceRecord>;

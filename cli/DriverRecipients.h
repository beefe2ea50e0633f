#pragma once
// What the listing's recipient lines need of the certificates: the key
// hashes of an encrypted entry's recipients, as the entry names them, the
// archive's own recipient list, taken from its reader, and the
// certificates of the user's stores for a hash. A key the run was given as
// a file opens the archive in place of the personal store, and stands in
// its place here too.
#include "console/ZipView.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"

class DriverRecipients final : public QzRecipientDirectory {
  public:
    // reader: the opened archive (borrowed; may be null). keys: the store
    // of the key given as a file, null when none was.
    DriverRecipients(QzSession* session, QzObject* reader, QzCertificateStorePtr keys);

    bool findByPublicKeyHash(unsigned char const* hash, uint32_t length, uint16_t algorithm,
                             uint32_t flags, QzRecipientCert& out) override;
    // The entry's own answer: 0 for an entry that is not a ZIP entry or
    // names no recipient.
    uint32_t getRecipientHashData(QzArchiveItem* item, uint16_t& algorithm, uint16_t& length,
                                  QzBuffer& hashes) override;
    // The recipient list of an encrypted central directory, as the reader
    // loaded it; false when the archive carries none.
    bool getArchiveRecipients(std::vector<QzRecipientCert>& out) override;

  private:
    QzPtr<QzSession> session;
    QzObject* reader = nullptr;
    QzCertificateStorePtr keyStore;
};

#pragma once
// What the listing's recipient lines need of the certificates: the key
// hashes of a strong-encrypted entry's recipient list, read from the
// archive file, the archive's own recipient list, taken from its reader,
// and the certificates of the user's stores for a hash.
#include "console/ZipView.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"

class DriverRecipients final : public QzRecipientDirectory {
  public:
    // reader: the opened archive (borrowed; may be null).
    DriverRecipients(QzSession* session, QzString const& archive, QzObject* reader);

    bool findByPublicKeyHash(unsigned char const* hash, uint32_t length, uint16_t algorithm,
                             uint32_t flags, QzRecipientCert& out) override;
    // 0 for an entry that is not strong-encrypted, for an archive that is
    // not one plain file, and for a record that does not read.
    uint32_t getRecipientHashData(QzArchiveItem* item, uint16_t& algorithm, uint16_t& length,
                                  QzBuffer& hashes) override;
    // The recipient list of an encrypted central directory, as the reader
    // loaded it; false when the archive carries none.
    bool getArchiveRecipients(std::vector<QzRecipientCert>& out) override;

  private:
    QzPtr<QzSession> session;
    QzString archivePath;
    QzObject* reader = nullptr;
};

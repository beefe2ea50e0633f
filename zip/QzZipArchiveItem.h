#pragma once
// Interface 33: what a ZIP entry offers beyond the generic entry: its raw
// header fields and its extra data. Its signer list (interface 44) comes
// first; the entry's extra data is a block list with 2-byte size fields.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "archive/options/QzSignatureList.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

class QzZipArchiveItem : public QzObject, public QzSignatureList {
  public:
    static constexpr QzIidOf<QzZipArchiveItem> kIid{QzIid::ZipArchiveItem};

    using QzSignatureList::getSignature;

    // Bit 0: internal attribute 0x0004 (authenticity mark); bit 1: signed or
    // stamped (item flag 0x400).
    virtual uint16_t getAuthMethod() = 0;
    virtual uint16_t getGeneralFlags() = 0;
    virtual uint16_t getInternalAttributes() = 0;
    virtual uint16_t getVersionCreatedBy() = 0;
    virtual uint16_t getVersionToExtract() = 0;
    // Null when the entry has no extra data.
    virtual unsigned char const* getExtraData() = 0;
    virtual uint32_t getExtraSize() = 0;
    // One block of the entry's extra data (see qzParseExtraField).
    virtual unsigned char const* parseExtraField(unsigned char const* block, uint16_t& id,
                                                 uint16_t& size, uint32_t& left) = 0;
    // Replaces every block with id by one new block at the end. Null data or
    // size 0 throws 104; extra data that would pass 65535 bytes throws 1109,
    // the entry unchanged.
    virtual void addExtraField(uint16_t id, void const* data, uint32_t size) = 0;
    // Adds one block at the end, keeping blocks with the same id; as above.
    virtual void appendExtraField(uint16_t id, void const* data, uint32_t size) = 0;
    virtual void delExtraField(uint16_t id) = 0;

    // Whether a 0x0015 record of the entry is of hashAlgorithm and, with a
    // certificate, names it (issuer and serial).
    virtual bool isSignedBy(QzCertificate* certificate, unsigned short hashAlgorithm) = 0;
    // The signers of the entry's readable 0x0015 records found in the
    // signer store of the reader it belongs to, in record order (a signer
    // of two records twice); empty when the reader has no store or no
    // record is readable. An entry of no reader: 103.
    virtual QzCertificateIteratorPtr certificateIterator() = 0;
    // The signer of the index-th 0x0015 record looked up in store by the
    // record's issuer and serial; hash algorithm and status as the signer
    // list gives them. Empty for an index past the last record, a record
    // that does not read, no store, or a signer the store lacks.
    virtual QzCertificatePtr getSignature(QzCertificateStore* store, unsigned int index,
                                          unsigned short* hashAlgorithm,
                                          unsigned short* status) = 0;
    // The key hashes of the entry's recipients, back to back: those of its
    // 0x0017 block when it is strong-encrypted, of its 0x0021 block when it
    // is WinZip AES (SHA-1, 20 bytes each). The outputs (either may be
    // null) and the buffer start empty; the count of hashes delivered, 0
    // when the entry names no recipient or its block does not read.
    virtual unsigned int getRecipientHashData(uint16_t* hashAlgorithm, uint16_t* hashSize,
                                              QzBuffer& hashes) = 0;

  protected:
    ~QzZipArchiveItem() = default;
};

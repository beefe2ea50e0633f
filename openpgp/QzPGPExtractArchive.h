#pragma once
// Interface 73: what the OpenPGP message reader tells of the message it
// parsed last, for callers of the library (asked through the reader's
// getInterface, it answers for the whole reader).
#include <cstdint>

#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzString.h"
#include "openpgp/QzPGPPacket.h"

class QzPGPExtractArchive {
  public:
    static constexpr QzIidOf<QzPGPExtractArchive> kIid{QzIid::PGPExtractArchive};

    // The top-level packets of the message; null before anything was parsed.
    virtual QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> getPackets() = 0;
    // The method of the last compressed data packet: 0 none, 8 deflate (ZIP
    // and ZLIB), 12 bzip2; 0xFF while none has been read.
    virtual uint32_t getCompressMethodID() const = 0;
    // Its name ("Unknown" while none has been read) into name; its text.
    virtual wchar_t const* getCompressMethodName(QzString& name, unsigned int flags) const = 0;
    // The session key's algorithm id (0 none, 0xFFFF none seen yet); its
    // key length in bits to algorithm; to kind 1 for passphrase packets
    // plus 2 for public-key packets.
    virtual uint32_t getEncryptMethod(unsigned int* algorithm, unsigned int* kind) const = 0;
    // 0x200 when the message was encrypted, plus 0x400 when it was signed.
    virtual uint32_t getItemStateFlags() const = 0;
    // The signatures of the message that a key of the key rings verified.
    virtual uint32_t getVerifiedSignatureCount() const = 0;

  protected:
    ~QzPGPExtractArchive() = default;
};

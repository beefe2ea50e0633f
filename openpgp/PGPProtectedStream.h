#pragma once
// The encrypted part of an encrypted data packet as a stream, so that a
// message of any size is sealed and opened without being held in memory.
//
// Sealing (tag 18, version 1): the random prefix with its two repeated
// octets, the data written, and at finish the modification detection code
// packet (tag 19: SHA-1 over prefix, data and its own two header octets),
// all in one CFB run from a zero IV into the packet's body.
//
// Opening: the prefix is checked before the first octet is handed out (a
// wrong key is found there: 9); the last 22 decrypted octets are always
// held back, and the read that meets the end of the body checks them as the
// code: a code that is missing or differs throws 9 in place of the end, and
// again on every later read. The unprotected form (tag 9, resynchronised
// CFB, no code) is opened only when the caller allows it.
#include <cstdint>

#include "crypto/QzDataTransform.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"
#include "openpgp/PGPSessionKey.h"

class PGPProtectedStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // Writes into body (the packet's body after its version octet, which
    // the caller writes): the prefix at once. No key or body 102.
    static QzPtr<PGPProtectedStream> seal(QzPtr<PGPSessionKey> key, QzStream* body);
    // Reads the encrypted part from body (after the version octet of tag
    // 18; the whole body of tag 9 with legacy true). No key or body 102.
    static QzPtr<PGPProtectedStream> open(QzPtr<PGPSessionKey> key, QzStream* body, bool legacy);

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    // Sealing: the code packet, once; the body is left open for its owner.
    void finish();
    // Sealing: nothing more goes out, not even at close.
    void abandon() noexcept { finished = true; }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    QzPtr<QzStream> clone() override { return {}; }
    void close() override;

    // Opening, once damage was met in what was read from here: the verdict
    // of the detection code on the whole body, whose rest is read to its
    // end for it. 1132 when the code differs or is not where it belongs
    // (the data was changed after it was sealed); 5 when the body is cut
    // short; 0 when the code holds, when there is none (tag 9) or when the
    // key failed at the prefix; any other failure of the body, its code.
    uint32_t settle();

  private:
    PGPProtectedStream(QzPtr<PGPSessionKey> key, QzStream* body, bool sealing, bool legacy);
    ~PGPProtectedStream() override;

    void writePrefix();
    void readPrefix();
    // Encrypts size octets of plain on to the body.
    void encryptOut(unsigned char const* plain, uint32_t size);
    // Reads exactly size octets of the body; false when it ends first.
    bool readExactly(unsigned char* out, uint32_t size);
    // More decrypted octets behind the held-back ones; false at the body's end.
    bool fill();
    void checkCode();

    QzDataTransformPtr cipher;
    QzHashPtr code;  // SHA-1 of the code; none for tag 9
    uint32_t blockSize;
    bool sealing;
    bool legacy;
    bool finished = false;
    bool started = false;
    bool keyFits = false;  // the prefix passed its check
    bool ended = false;
    bool failed = false;
    bool modified = false;  // the failure was a detection code that differs
    QzPtr<PGPSessionKey> sessionKey;
    SimpleSecureBuffer window;  // decrypted octets not handed out yet
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint64_t passed = 0;
};

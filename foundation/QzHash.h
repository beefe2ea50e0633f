#pragma once
// Interface 22: a running hash - checksums and digests chosen by one id space
// (1 CRC-32, 2 authenticity-verification checksum, 3 CRC-16, 4 CRC-24,
// 5 Adler-32, else the algorithm id of a digest) - and its factory, which
// the crypto layer registers here at start-up: the foundation's streams hash
// through it, and a lower layer cannot call a higher one directly.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

class QzSession;

namespace QzHashId {
constexpr unsigned int Crc32 = 1;
constexpr unsigned int AuthenticityCheck = 2;
constexpr unsigned int Crc16 = 3;
constexpr unsigned int Crc24 = 4;
constexpr unsigned int Adler32 = 5;
}  // namespace QzHashId

class QzHash : public QzObject {
  public:
    static constexpr QzIidOf<QzHash> kIid{QzIid::Hash};

    virtual uint16_t getAlgorithmID() = 0;
    // Adds size bytes to the running value.
    virtual void calculate(void const* data, unsigned int size) = 0;
    // Replaces out by the value. Does not end the computation of a checksum:
    // more data may follow. A digest's value, once taken, stays until reset.
    virtual void getHashValue(QzBuffer& out) = 0;
    // Loads a value of the same width and byte order as getHashValue gives.
    virtual void setHashValue(void const* data, unsigned int size) = 0;
    // Back to the initial value.
    virtual void reset() = 0;

  protected:
    ~QzHash() = default;
};

using QzHashPtr = QzPtr<QzHash, QzHash>;

// The hash of that id. Ids 1 to 5 need no session. Any other id goes to the
// crypto provider the session answers for interface 123: without a session
// 102, a session without provider gives an empty pointer, and the provider's
// failures (509, 510) pass through.
QzHashPtr qzCreateHash(QzSession* session, unsigned int id);

// The factory behind qzCreateHash; without one registered qzCreateHash
// throws 102. Returns the factory it replaces.
using QzHashFactory = QzHashPtr (*)(QzSession* session, unsigned int id);
QzHashFactory qzSetHashFactory(QzHashFactory factory) noexcept;

// Whether value holds exactly size bytes equal to expected, compared in
// constant time: the check of a digest or an authentication code must not
// tell by its timing how much of a forged value was right. An empty value or
// null expected never matches.
bool qzHashValueEquals(QzBuffer const& value, void const* expected, unsigned int size) noexcept;

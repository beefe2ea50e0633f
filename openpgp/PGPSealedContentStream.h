#pragma once
// What is read from inside integrity-protected data (tag 18): the packets
// and the literal data the decrypted body holds. Damage met there (a packet
// that does not parse, compressed data that does not expand, data cut
// inside) is most often the work of a change to the encrypted octets, which
// garbles what they decrypt to; the detection code tells whether it was.
#include <cstdint>

#include "foundation/object/QzException.h"
#include "foundation/streams/FilteredStream.h"
#include "openpgp/PGPProtectedStream.h"

// A read filter that throws a failure of its inner stream as its cause
// (causeOf). Only reading is offered.
class PGPSealedContentStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null stream throws 102; no memory 101.
    static QzPtr<QzStream> create(QzStream* content, PGPProtectedStream* sealed);

    // The cause of failure e met in what sealed gave: its verdict
    // (PGPProtectedStream::settle) when that is 1132, a change, or 5, a cut
    // body; else e's own code, also when the code holds. An abort, a lack of
    // memory, a file's failure and a verdict already made are not judged.
    static uint32_t causeOf(PGPProtectedStream* sealed, QzException const& e);

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const*, uint32_t) override;
    QzPtr<QzStream> clone() override { return {}; }

  private:
    PGPSealedContentStream(QzStream* content, PGPProtectedStream* sealedData)
        : FilteredStream(content), sealed(sealedData) {}
    ~PGPSealedContentStream() override = default;

    QzPtr<PGPProtectedStream> sealed;
};

#pragma once
// The parse state of one OpenPGP message between the reader's calls, kept
// as a named object of the archive context: the layers the parser has
// opened (a container packet, its body and the stream read before it), the
// innermost last, the armour decoder of the message when it has one, its
// session key once a session-key packet gave it, its encrypted data once
// opened, and its signatures.
#include <new>
#include <vector>

#include "codec/DeflateExtractStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"
#include "openpgp/PGPPartialPacket.h"
#include "openpgp/PGPProtectedStream.h"
#include "openpgp/PGPSessionKey.h"
#include "openpgp/PGPSignatureCheck.h"
#include "openpgp/SegmentedStream.h"

struct PGPLayer {
    QzPtr<QzStream> enclosing;       // read again once the body has ended
    QzPtr<SegmentedStream> body;     // the container's body, passed over to its end at the close
    QzPtr<PGPPartialPacket> packet;  // the parent of the packets read from the layer
    // Of a compressed layer with deflate data: its inflater, which tells
    // whether that data ended inside a code.
    QzPtr<DeflateExtractStream> inflater{};
};

class PGPLayerStack final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    // No memory throws 101.
    static QzPtr<PGPLayerStack> create() { return qzMake<PGPLayerStack>(); }

    void* getInterface(unsigned int) override { return nullptr; }

    bool empty() const noexcept { return layers.empty(); }
    std::size_t depth() const noexcept { return layers.size(); }
    PGPLayer& top() { return layers.back(); }
    // A stack that cannot grow throws 101.
    void push(PGPLayer layer) {
        try {
            layers.push_back(std::move(layer));
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    PGPLayer pop() {
        PGPLayer last = std::move(layers.back());
        layers.pop_back();
        return last;
    }

    // The armour decoder, closed at the end of the message so that its
    // checksum line is checked.
    QzPtr<QzStream> armour;
    // The session key, wiped with the state at the end of the message.
    QzPtr<PGPSessionKey> sessionKey;
    // The decrypted body once encrypted data was opened: its detection
    // code judges damage met inside it (PGPSealedContentStream::causeOf).
    QzPtr<PGPProtectedStream> sealedData;
    // The signatures announced; null before the first.
    QzPtr<PGPSignatureCheck> signatures;
    bool dataSeen = false;       // the literal data has begun
    bool encryptedSeen = false;  // an encrypted data packet was opened
    uint32_t validSignatures = 0;
    uint32_t failedSignatures = 0;
    // Failed ones that do not stand for the data: the data fails them, or a
    // signature and its one-pass announcement do not pair up.
    uint32_t mismatchedSignatures = 0;

  private:
    PGPLayerStack() = default;
    ~PGPLayerStack() override = default;

    std::vector<PGPLayer> layers;
};

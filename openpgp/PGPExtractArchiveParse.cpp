// PGPExtractArchive: the packet parser. One call walks the packets of a
// message layer by layer: a compressed data packet opens a layer whose
// packets are read from its expanded body; the literal data opens the last
// one and hands its data out. The layers stay in the archive context
// between the call that hands the data out and the one that finishes the
// message.
//
// Invariants between headers: current is the stream the next header is
// read from; the parent of the next packet is the container of the
// innermost layer, else the root packet. A layer ends when no header can be
// read from it: its body is then read to its end (so a packet cut inside
// is found, and the enclosing stream stands right after it) and the
// enclosing stream is current again.
#include <iterator>

#include "codec/CompressErrors.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPSealedContentStream.h"
#include "openpgp/PGPSignature.h"

namespace {

constexpr wchar_t kLayersName[] = L"QzStreamStack";
constexpr unsigned int kPassMask = 0x1F;  // flags & 0x1F of 0: a listing pass
constexpr uint8_t kCompressedTag = 8;
constexpr uint8_t kLiteralTag = 11;
// Deeper nesting than any writer produces (armour, encryption,
// compression, literal data) by far; more is a message built to exhaust.
constexpr std::size_t kDepthLimit = 16;
constexpr uint64_t kAll = ~uint64_t{0};

// The packets that follow a key packet as parts of its key (RFC 4880
// section 11.1): signatures, subkeys, trust, user IDs and attributes.
constexpr uint8_t kKeyParts[] = {2, 7, 12, 13, 14, 17};

bool isKeyPart(uint8_t tag) noexcept {
    for (uint8_t const part : kKeyParts)
        if (part == tag) return true;
    return false;
}

}  // namespace

class PGPExtractArchive::Parse {
  public:
    Parse(PGPExtractArchive& owner, QzArchiveContext* archiveContext, QzStream* input,
          unsigned int passFlags)
        : reader(owner),
          context(archiveContext),
          progress(qzformat::concreteContext(archiveContext)),
          stream(input),
          flags(passFlags) {}

    QzPtr<QzStream> run();

  private:
    enum class Step { Next, Stop };
    struct Handler {
        uint8_t tag;
        Step (Parse::*handle)();
    };
    static Handler const kHandlers[];

    QzPGPPacket* parent() {
        return layers->empty() ? static_cast<QzPGPPacket*>(reader.rootPacket.get())
                               : layers->top().packet.get();
    }
    PGPPartialPacket& container() {
        auto* const partial = dynamic_cast<PGPPartialPacket*>(packet.get());
        if (!partial) throw QzException(QzErr::MissingObject);
        return *partial;
    }
    void openLayer(QzPtr<SegmentedStream> body, QzPtr<QzStream> inside,
                   QzPtr<DeflateExtractStream> inflater = {});
    // A packet the innermost layer's end cut (5 from reading it) where that
    // layer's deflate data ended inside a code: what its last bits began
    // was never a packet, and the layer ends before it. Else e again.
    void takeUnfinishedEnd(QzException const& e);
    // False when the layer that ended was the message itself.
    bool endLayer();
    void endMessage();

    Step compressed();
    Step publicKeySession();
    Step passphraseSession();
    Step encrypted();
    Step onePassSignature();
    Step signature();
    Step literal();
    Step detectionCode();
    Step armour();
    Step key();
    Step keyPart();
    Step skip();
    // The packet's phase told the signature's issuer key ID (8 octets).
    void reportIssuer(unsigned char const* keyId);

    PGPExtractArchive& reader;
    QzArchiveContext* context;
    ArchiveContext* progress;
    QzStream* stream;
    unsigned int flags;
    QzPtr<PGPLayerStack> layers;
    QzPtr<QzStream> current;
    QzPtr<QzPGPPacket> packet;
    QzPtr<QzStream> handedOut;
    uint8_t tag = 0;
    uint32_t length = 0;
    bool final = true;
    // The packets since the last key packet have all been parts of a key.
    bool inKey = false;
};

PGPExtractArchive::Parse::Handler const PGPExtractArchive::Parse::kHandlers[] = {
    {1, &Parse::publicKeySession},
    {2, &Parse::signature},
    {3, &Parse::passphraseSession},
    {4, &Parse::onePassSignature},
    {5, &Parse::key},
    {6, &Parse::key},
    {8, &Parse::compressed},
    {9, &Parse::encrypted},
    {11, &Parse::literal},
    {18, &Parse::encrypted},
    {19, &Parse::detectionCode},
    {kPGPArmourTag, &Parse::armour},
};

QzPtr<QzStream> PGPExtractArchive::Parse::run() {
    QzPtr<QzObject> const kept = context->getArchiveObject(&reader, kLayersName);
    layers = QzPtr<PGPLayerStack>(dynamic_cast<PGPLayerStack*>(kept.get()));
    if (!layers) {
        layers = PGPLayerStack::create();
        context->setArchiveObject(&reader, kLayersName, layers.get());
        reader.initStats();
    }
    if (!reader.rootPacket) reader.rootPacket = PGPPartialPacket::create(0, QzBuffer(), 0, true);
    current = stream;
    // A call that finishes a message handed out at its literal data starts
    // by closing that layer, whatever the caller left unread of the data;
    // a layer is closed so too before a packet its unfinished end cut.
    bool atData = !layers->empty() && layers->top().packet->getType() == kLiteralTag;

    for (;;) {
        length = 0;
        final = true;
        if (atData) {
            atData = false;
            tag = 0;
        } else if (reader.pendingTag != 0) {
            tag = reader.pendingTag;
            length = reader.pendingLength;
            final = reader.pendingFinal;
            reader.pendingTag = 0;
        } else {
            bool const topLevel = current.get() == stream && layers->empty() && !layers->armour;
            bool foreign = false;
            try {
                tag = qzGetPGPPacketType(current.get(), topLevel, length, final, &foreign);
            } catch (QzException const& e) {
                takeUnfinishedEnd(e);
                tag = 0;
            }
            // Where a header must stand, an octet that is none is damage: a
            // length shortened by it would otherwise pass for the end.
            if (foreign) throw QzException(QzErr::InvalidArgument);
        }
        if (tag == 0) {
            if (endLayer()) continue;
            endMessage();
            return {};
        }
        Qz_PROGRESS const phase = static_cast<Qz_PROGRESS>(Qz_PROGRESS_PGP_PACKET + tag);
        if (progress) {
            if (unsigned int const answer =
                    progress->notifyProgressBegin(&reader, nullptr, phase, nullptr, length))
                throw QzException(answer);
        }
        try {
            packet = reader.readPacket(parent(), current.get(), tag, length, final);
        } catch (QzException const& e) {
            takeUnfinishedEnd(e);
            if (progress) progress->notifyProgressEnd(&reader, nullptr, phase, nullptr, 0);
            // The layer ends before the packet its end cut.
            atData = true;
            continue;
        }
        if (packet && progress)
            progress->notifySetObject(&reader, nullptr, phase, QzIid::PGPPacket, packet.get());
        Step (Parse::*handle)() = &Parse::skip;
        if (inKey && isKeyPart(tag)) {
            handle = &Parse::keyPart;
        } else {
            inKey = false;
            for (Handler const& row : kHandlers)
                if (row.tag == tag) handle = row.handle;
        }
        if ((this->*handle)() == Step::Stop) return handedOut;
        if (progress) progress->notifyProgressEnd(&reader, nullptr, phase, nullptr, 0);
    }
}

void PGPExtractArchive::Parse::openLayer(QzPtr<SegmentedStream> body, QzPtr<QzStream> inside,
                                         QzPtr<DeflateExtractStream> inflater) {
    if (layers->depth() >= kDepthLimit) throw QzException(QzErr::InvalidArgument);
    QzPtr<PGPPartialPacket> const own(&container());
    layers->push(PGPLayer{current, std::move(body), own, std::move(inflater)});
    current = std::move(inside);
    if (!current) throw QzException(QzErr::MissingObject);
}

bool PGPExtractArchive::Parse::endLayer() {
    if (layers->empty()) return false;
    PGPLayer const layer = layers->pop();
    // The layer read to its end (an expanding stream so checks its data:
    // bzip2's CRC, ZLIB's Adler-32, deflate's last block), then its body.
    current->copyTo(nullptr, kAll, nullptr, nullptr);
    layer.body->copyTo(nullptr, kAll, nullptr, nullptr);
    current = layer.enclosing;
    return true;
}

void PGPExtractArchive::Parse::endMessage() {
    // Session-key packets with no encrypted data after them are damage.
    if ((reader.pkeskCount || reader.skeskCount) && !layers->encryptedSeen)
        throw QzException(QzErr::InvalidArgument);
    reader.finishSignatures(context, *layers, (flags & kPassMask) == 0);
    QzPtr<QzStream> const armourDecoder = layers->armour;
    context->setArchiveObject(&reader, kLayersName, nullptr);
    current = nullptr;
    // The decoder read to the end of its text, so that closing it reads and
    // checks the checksum line over every octet of it.
    if (armourDecoder) {
        armourDecoder->copyTo(nullptr, kAll, nullptr, nullptr);
        armourDecoder->close();
    }
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::compressed() {
    QzPtr<SegmentedStream> body = getBody(current.get(), length, final);
    QzPtr<DeflateExtractStream> inflater;
    QzPtr<QzStream> expanded = reader.getCompressed(body.get(), inflater);
    openLayer(std::move(body), std::move(expanded), std::move(inflater));
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::literal() {
    // A message holds one literal data packet: a second is damage, never
    // data that ends the message's reading before its checks.
    if (layers->dataSeen) throw QzException(QzErr::InvalidArgument);
    if (reader.encryptMethod == 0xFFFF) reader.encryptMethod = 0;
    if (reader.compressMethod == 0xFF) reader.compressMethod = 0;
    uint32_t remaining = 0;
    reader.item = reader.loadPGPItem(packet.get(), length, final, remaining, progress);
    reader.literalSeen = true;
    reader.item->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(reader.compressMethod));
    QzPtr<SegmentedStream> const raw = getBody(current.get(), remaining, final);
    // The caller's bound on an item's size holds the data of an expanding
    // compressed packet, which no header limits.
    if (QzArchiveOptions* const options = reader.getArchiveOptions())
        raw->setLimit(options->getItemSizeLimit());
    QzPtr<QzStream> data(raw.get());
    layers->dataSeen = true;
    // Session-key packets promise encrypted data: clear data after them is
    // a message made to pass for encrypted.
    if ((reader.pkeskCount || reader.skeskCount) && !layers->encryptedSeen)
        throw QzException(QzErr::InvalidArgument);
    if (layers->signatures && layers->signatures->waiting())
        data = PGPSignedDataStream::create(raw.get(), layers->signatures.get());
    // The caller reads the data outside the parser: damage it meets there
    // is judged by the encrypted data's code as the parser's own is.
    if (layers->sealedData)
        data = PGPSealedContentStream::create(data.get(), layers->sealedData.get());
    bool const listing = (flags & kPassMask) == 0;
    bool const sequential = reader.sequential();
    if (listing || sequential) {
        if (reader.tarInside && !reader.innerArchive)
            reader.openInnerArchive(context, data.get(), !sequential);
    }
    if (!listing || sequential) {
        openLayer(raw, data);
        handedOut = data;
        return Step::Stop;
    }
    data->copyTo(nullptr, kAll, nullptr, nullptr);
    reader.item->setSize(raw->tell());
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::publicKeySession() {
    ++reader.pkeskCount;
    if (!layers->sessionKey) layers->sessionKey = reader.unwrapKey(packet->getData());
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::passphraseSession() {
    ++reader.skeskCount;
    if (!layers->sessionKey) layers->sessionKey = reader.unwrapSymKey(context, packet->getData());
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::encrypted() {
    QzPtr<SegmentedStream> body = getBody(current.get(), length, final);
    QzPtr<PGPProtectedStream> const opened =
        reader.openEncrypted(context, *layers, tag, body.get());
    layers->encryptedSeen = true;
    layers->sealedData = opened;
    openLayer(std::move(body), QzPtr<QzStream>(opened.get()));
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::onePassSignature() {
    if (!layers->signatures) layers->signatures = PGPSignatureCheck::create();
    QzBuffer const& body = packet->getData();
    layers->signatures->announce(body.getData(), body.getSize());
    if (body.getSize() >= 13) reportIssuer(body.getData() + 4);
    return Step::Next;
}

void PGPExtractArchive::Parse::reportIssuer(unsigned char const* keyId) {
    if (!progress || !keyId) return;
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | keyId[i];
    Qz_PROGRESS const phase = static_cast<Qz_PROGRESS>(Qz_PROGRESS_PGP_PACKET + tag);
    if (unsigned int const answer =
            progress->notifyProgress(&reader, nullptr, phase, nullptr, id, 0))
        throw QzException(answer);
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::signature() {
    ++reader.signatureCount;
    if (!layers->signatures) layers->signatures = PGPSignatureCheck::create();
    QzBuffer const& body = packet->getData();
    // Before the data a signature waits for it; after the data it answers
    // the one-pass packet announced last.
    reportIssuer(PGPSignature::parse(body.getData(), body.getSize()).issuer);
    if (!layers->dataSeen)
        layers->signatures->lead(body);
    else
        reader.checkSignature(context, *layers, body.getData(), body.getSize());
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::detectionCode() {
    // The code belongs inside an integrity-protected packet, which this
    // reader does not open: one met here stands outside any.
    throw QzException(QzPGPErr::Integrity);
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::armour() {
    if (reader.armourStream)
        current = std::move(reader.armourStream);
    else
        current = reader.decodeStream(current.get(), true);
    layers->armour = current;
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::key() {
    reader.collectKeyPacket(current.get(), packet.get(), tag, length, final);
    inKey = true;
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::keyPart() {
    // Trust packets are another program's opinion of the key: passed over.
    if (tag == QzPGPTag::Trust) return skip();
    reader.collectKeyPacket(current.get(), packet.get(), tag, length, final);
    return Step::Next;
}

PGPExtractArchive::Parse::Step PGPExtractArchive::Parse::skip() {
    uint32_t remaining = length;
    if (packet && length != kPGPIndeterminate) remaining -= packet->getData().getSize();
    try {
        if (!final || remaining != 0) reader.skipData(current.get(), remaining, final);
    } catch (QzException const& e) {
        takeUnfinishedEnd(e);
    }
    return Step::Next;
}

void PGPExtractArchive::Parse::takeUnfinishedEnd(QzException const& e) {
    bool const unfinished =
        !layers->empty() && layers->top().inflater && layers->top().inflater->endedInsideStep();
    if (e.code != QzPGPErr::DataCut || dynamic_cast<QzFileException const*>(&e) || !unfinished)
        throw;
}

QzPtr<QzStream> PGPExtractArchive::parsePGPStream(QzArchiveContext* context, QzStream* stream,
                                                  unsigned int flags) {
    if (!stream || !context) throw QzException(QzErr::MissingObject);
    try {
        Parse parse(*this, context, stream, flags);
        return parse.run();
    } catch (QzException const& e) {
        // Damage met inside encrypted data has the cause its code tells.
        QzPtr<QzObject> const kept = context->getArchiveObject(this, kLayersName);
        auto* const layers = dynamic_cast<PGPLayerStack*>(kept.get());
        uint32_t const cause =
            layers ? PGPSealedContentStream::causeOf(layers->sealedData.get(), e) : e.code;
        // A message that failed is not resumed: the next parse starts afresh.
        clearParseState(context);
        // A cut or malformed message says so where its code reaches the user.
        bool const plain =
            cause != e.code || (!e.hasText && !dynamic_cast<QzFileException const*>(&e));
        if (plain && cause == QzPGPErr::DataCut)
            throw QzException(cause, L"the OpenPGP message is cut short");
        bool const damaged = cause == QzErr::InvalidArgument ||
                             (cause >= QzCodecErr::EngineStart && cause <= QzCodecErr::DataEnded);
        if (plain && damaged) throw QzException(cause, L"the OpenPGP message is damaged");
        if (cause != e.code) throw QzException(cause);
        throw;
    } catch (...) {
        clearParseState(context);
        throw;
    }
}

void PGPExtractArchive::clearParseState(QzArchiveContext* context) noexcept {
    if (!context) return;
    try {
        context->setArchiveObject(this, kLayersName, nullptr);
    } catch (...) {
    }
}

// PGPCreateArchive: the object, the item operations, save and abort.
#include "openpgp/PGPCreateArchive.h"

#include <new>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzItemOptions.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/PushBackStream.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"

namespace {

// extractStream mode of a source item: its data decoded and decrypted.
constexpr unsigned int kDecodedData = 0x0E;
// The judgement of whether data is text: a first read of up to 64 KiB, of
// which the translation stream looks at 32 KiB.
constexpr uint32_t kJudgedRead = 65536;
constexpr uint32_t kJudgedSample = 32768;
constexpr unsigned int kWithdrawn = 3;
constexpr uint16_t kDefaultDeflateLevel = 9;

// While the written message is read back, its signer's key is at hand for
// the check of its signature: the key that signed it vouches for it,
// whichever ring it came from. What the context held before comes back.
class SignerInContext {
  public:
    SignerInContext(QzArchiveContext* context, QzSession* session, QzCertificate* signer)
        : context(context) {
        if (!signer) return;
        QzCertificateStorePtr const store =
            qzCreateCertificateStore(session, Qz_STORE_KIND_MEMORY, nullptr);
        if (!store) return;
        store->add(signer, QzAddMode::Always, nullptr);
        kept = context->setObject(kPGPWriterSignerName, store.get());
        placed = true;
    }
    ~SignerInContext() {
        if (placed) context->setObject(kPGPWriterSignerName, kept.get());
    }
    SignerInContext(SignerInContext const&) = delete;
    SignerInContext& operator=(SignerInContext const&) = delete;

  private:
    QzArchiveContext* context;
    QzPtr<QzObject> kept;
    bool placed = false;
};

}  // namespace

QzPtr<PGPCreateArchive> PGPCreateArchive::create() {
    return qzMake<PGPCreateArchive>();
}

void* PGPCreateArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<CreateArchive, PGPCreateArchive>(this, id);
}

void PGPCreateArchive::dropItem() {
    item = nullptr;
    progressStream = nullptr;
}

QzArchiveItem* PGPCreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                QzArchiveFolder*, QzPtr<QzStream>& out,
                                                QzItemOptions* options, unsigned int flags) {
    qzformat::bareName(status);
    if (!pgpStarted) {
        // Without item options the message is deflated at the highest
        // level, as every reader can read.
        Qz_CONTENT_TYPE const content = options ? options->getContentType() : Qz_CONTENT_BINARY;
        QzCompressMethod method;
        if (options)
            method = options->getCompressMethod();
        else
            method.setLevel(kDefaultDeflateLevel);
        initPGP(context, status.getName().c_str(), content, method, options);
    }
    requireFirstItem(item != nullptr);
    if (!literalInput) throw QzException(QzErr::NotOpen);
    item = PGPArchiveItem::create();
    item->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    item->setStat(status, 0);
    item->setCompressMethodID(compression->method);
    rootFolder().insertItem(item.get(), 0);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    beginItem(context, [&] {
        qzformat::progressBegin(concrete, this, item.get(), Qz_PROGRESS_ADD_ITEM, item->getSize());
        // The outer writer of a nested pair hands out the top itself.
        if (!isQuiet()) progressStream = dataProgress(context, literalInput.get(), item.get());
    });
    out = progressStream ? QzPtr<QzStream>(progressStream.get()) : literalInput;
    return item.get();
}

QzArchiveItem* PGPCreateArchive::addItemEx(QzArchiveContext* context, QzStat& status,
                                           QzArchiveFolder* folder, wchar_t const* path,
                                           QzStream* source, QzItemOptions* options,
                                           unsigned int flags) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (item) throw QzException(kSecondItem);
    // Text goes into the message in its canonical form (CR LF, format "t")
    // only where the options ask for line ends to be translated: otherwise
    // the reader, which hands the data out as stored, would give back other
    // bytes than were added.
    QzPtr<QzStream> reading(source);
    Qz_CONTENT_TYPE const asked = options ? options->getContentType() : Qz_CONTENT_BINARY;
    bool const translate =
        !pgpStarted && source && options && getTranslateMode(options) != Qz_EOL_NONE;
    Qz_CONTENT_TYPE content = Qz_CONTENT_BINARY;
    if (translate && asked == Qz_CONTENT_TEXT) {
        reading = EOLTranslationStream::create(source, Qz_EOL_DOS, 0);
        content = Qz_CONTENT_TEXT;
    } else if (translate && asked == Qz_CONTENT_DETECT) {
        // The literal header names the format before the data: a first read
        // lets the translation judge the data, and is handed back.
        QzPtr<QzStream> const judged =
            EOLTranslationStream::create(source, Qz_EOL_DOS, kJudgedSample);
        QzPtr<PushBackStream> const ahead = PushBackStream::create(judged.get(), 0);
        QzBuffer first;
        first.allocate(kJudgedRead, false);
        ahead->pushBack(first.getData(), ahead->read(first.getData(), kJudgedRead));
        auto* const eol = qzQuery<EOLTranslationStream>(judged.get());
        if (eol && eol->detect(nullptr, 0) != Qz_EOL_NONE) content = Qz_CONTENT_TEXT;
        reading = QzPtr<QzStream>(ahead.get());
    }
    // The item is begun with the content found; the options keep their own.
    struct ContentScope {
        QzItemOptions* options;
        Qz_CONTENT_TYPE kept;
        ~ContentScope() {
            if (options) options->setContentType(kept);
        }
    } const scope{options, asked};
    if (options) options->setContentType(content);
    return SingleItemCreateArchive::addItemEx(context, status, folder, path, reading.get(), options,
                                              flags);
}

void PGPCreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    if (!item) return;
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    if (progressStream) {
        progressStream->close();
        progressStream = nullptr;
    }
    if (!completed) {
        getOutput()->setSize(0);
        getOutput()->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        rootFolder().removeItem(item.get());
        item = nullptr;
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_ADD_ITEM, kWithdrawn);
        return;
    }
    // The literal packet's last, definite length.
    if (literalPacket) literalPacket->flush();
    if (compressor) {
        item->setSize(compressor->getNormalBytes());
        item->setCompressSize(compressor->getCompressBytes());
    }
    qzformat::progressEnd(concrete, this, item.get(), Qz_PROGRESS_ADD_ITEM, 0);
}

QzArchiveItem* PGPCreateArchive::addExistingItem(QzArchiveContext* context,
                                                 QzExtractArchive* source,
                                                 QzArchiveItem* sourceItem, QzArchiveFolder* folder,
                                                 QzStat* status, QzItemOptions* options) {
    if (!source || !sourceItem) throw QzException(QzErr::InvalidArgument);
    if (item) throw QzException(kSecondItem);
    QzStat record = recordOf(sourceItem, status);
    QzPtr<QzStream> const decoded = source->extractStream(context, sourceItem, kDecodedData);
    return addItem(context, record, folder, decoded.get(), options);
}

void PGPCreateArchive::releaseLayers() noexcept {
    // Nothing more goes out: a withdrawn message must not gain the tails of
    // its layers when they are let go.
    if (literalPacket) literalPacket->abandon();
    if (compressedPacket) compressedPacket->abandon();
    if (encryptedStream) encryptedStream->abandon();
    if (encryptedPacket) encryptedPacket->abandon();
    progressStream = nullptr;
    literalInput = nullptr;
    signatureHash = nullptr;
    signerKey = nullptr;
    literalPacket = nullptr;
    encryptedStream = nullptr;
    encryptedPacket = nullptr;
    sessionKey = nullptr;
    compressedInput = nullptr;
    zlibCheck = nullptr;
    compressor = nullptr;
    compressedPacket = nullptr;
    armourStream = nullptr;
}

unsigned int PGPCreateArchive::abort(QzArchiveContext*) {
    releaseLayers();
    signedBy = nullptr;
    return deleteArchive();
}

QzPtr<QzExtractArchive> PGPCreateArchive::save(QzArchiveContext* context) {
    // A message without its item is no message: its output is deleted,
    // and a save asked never to come out empty says so rather than leave
    // its caller a file that is not there.
    if (!pgpStarted || !item) {
        abort(context);
        QzArchiveOptions* const options = getArchiveOptions();
        if (options && (options->getFlags() & kRefuseEmpty)) throw QzException(kNoItem);
        return {};
    }
    if (progressStream) {
        progressStream->close();
        progressStream = nullptr;
    }
    try {
        finishLayers();
    } catch (...) {
        releaseLayers();
        throw;
    }
    releaseLayers();
    QzCertificatePtr const signer = std::move(signedBy);
    QzPtr<QzStream> const reading = makeExtractStream(context, nullptr);
    if (!reading || !context) return {};
    SignerInContext const scope(context, getSession(), signer.get());
    return qzOpenArchiveStream(getSession(), context, reading.get(), Qz_ARCHIVE_PGP, nullptr);
}

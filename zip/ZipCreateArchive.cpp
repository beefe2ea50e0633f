// The ZIP writer itself: its faces, set-up (output mode, self-extractor
// prefix, marker, signature state, central-directory encryption, name code
// page), abort, and the parts whose steps are not built yet.
#include "zip/ZipCreateArchive.h"

#include <atomic>
#include <new>

#include "archive/options/ArchiveOptions.h"
#include "archive/options/QzArchiveOptions.h"
#include "crypto/CryptoMethod.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/ObjectVector.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipSfxOptions.h"

namespace {

std::atomic<ZipSignStateFactory> g_signStateFactory{nullptr};

// Written at offset 0 of an archive whose headers follow their data (or that
// goes to a volume set): 0x30304b50, little-endian.
constexpr unsigned char kSpanMarker[4] = {0x50, 0x4b, 0x30, 0x30};

// Archive-option flags read here.
constexpr unsigned int kOptionUtf8Names = 0x10;
constexpr unsigned int kOptionStreamed = 0x80;

constexpr unsigned int kCodePageUtf8 = 65001;

}  // namespace

// ---------------------------------------------------------------------------
// The signature state until the certificates layer supplies its own.

ZipSignState::~ZipSignState() = default;

void ZipSignState::signInit(ArchiveContext*, QzArchiveOptions*) {}

void* ZipSignState::getInterface(unsigned int) {
    return nullptr;
}

bool ZipSignState::signItem(QzSession*, QzCertificate*, uint16_t, QzHash*, bool, QzBuffer&) {
    return false;
}

uint32_t ZipSignState::signCentralInit(ArchiveContext*, QzArchiveRootFolder*, QzArchiveOptions*,
                                       QzBuffer&, uint16_t&) {
    return 0;
}

uint32_t ZipSignState::signCentral(ArchiveContext*, QzArchiveRootFolder*, QzHashStream*,
                                   QzStream*) {
    return 0;
}

void ZipSignState::clearSignatureCertCache() {}

void ZipSignState::takeWritten(ZipSignState&) {}

bool ZipSignState::recordNames(unsigned char const*, uint32_t, QzCertificate*, uint16_t) {
    throw QzException(QzErr::MissingObject);
}

void ZipSignState::signDigest(QzSession*, QzCertificate*, uint16_t, unsigned char const*, uint32_t,
                              uint8_t, QzBuffer&) {
    throw QzException(QzErr::MissingObject);
}

void ZipSignState::parseItem(ZipArchiveItem*) {}

void ZipSignState::parseCentral(ZipCentralExtraData*) {}

uint16_t ZipSignState::centralHashId() {
    return 0;
}

void ZipSignState::verifyCentralDS(ArchiveContext*, QzArchiveRootFolder*, QzStream*, QzHash*) {}

void ZipSignState::reportCentralDS(ArchiveContext*, QzArchiveRootFolder*) {}

QzCertificatePtr ZipSignState::signerOf(bool& valid) {
    valid = false;
    return {};
}

QzCertificatePtr ZipSignState::recordSigner(unsigned char const*, uint32_t) {
    return {};
}

uint32_t ZipSignState::centralFlags() {
    return 0;
}

uint16_t ZipSignState::centralHashAlgorithm() {
    return 0;
}

void ZipSignState::addCertificate(QzCertificate* certificate) {
    if (!certificate || !certificate->getInterface(QzIid::BaseCert))
        throw QzException(QzErr::InvalidArgument);
    throw QzException(QzErr::MissingObject);
}

QzCertificatePtr ZipSignState::recordSigner(QzCertificateStore*, unsigned char const*, uint32_t) {
    return {};
}

ZipEntrySignatures* ZipSignState::entrySignatures() {
    return nullptr;
}

ZipSignStateFactory qzZipSignStateFactory() noexcept {
    return g_signStateFactory.load();
}

ZipSignStateFactory qzSetZipSignStateFactory(ZipSignStateFactory factory) noexcept {
    return g_signStateFactory.exchange(factory);
}

// ---------------------------------------------------------------------------
// The writer.

QzPtr<ZipCreateArchive> ZipCreateArchive::create() {
    return qzMake<ZipCreateArchive>();
}

QzPtr<CreateArchive> qzCreateZipWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(ZipCreateArchive::create().get());
}

ZipCreateArchive::ZipCreateArchive() = default;

// The open entry first: its record may hold the cached compressor.
ZipCreateArchive::~ZipCreateArchive() {
    openEntry = nullptr;
    cachedCompressor = nullptr;
    sourceStores.clear();
    methodCache = nullptr;
    centralMethod = nullptr;
    signState.reset();
}

void* ZipCreateArchive::getInterface(unsigned int id) {
    if (id == QzIid::ZipEvidenceRecord)
        return signState ? signState->getInterface(QzIid::ZipEvidenceRecord) : nullptr;
    return qzAnswerOrBase<CreateArchive, QzCreateArchiveAltStream, QzZipEvidenceRecordList,
                          ZipCreateArchive>(this, id);
}

ArchiveOptions& ZipCreateArchive::requireOptions() const {
    ArchiveOptions* options = getOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    return *options;
}

ZipEntryWriter ZipCreateArchive::entryWriter() const {
    return ZipEntryWriter({.output = getOutput(),
                           .extraSelection = requireOptions().getExtraData(),
                           .headerFlags = headerFlags,
                           .nameCodePage = nameCodePage,
                           .plainFile = plainFileOutput});
}

QzString ZipCreateArchive::tempFolder() const {
    return qzTempFolderOf(&requireOptions());
}

void ZipCreateArchive::initialize(QzSession* newSession, QzArchiveContext* context,
                                  QzStream* stream, QzArchiveOptions* options, unsigned int flags) {
    if (options && (options->getFlags() & kOptionStreamed))
        flags |= ZipWriterFlag::Streamed | ZipWriterFlag::TempBuffer;
    CreateArchive::initialize(newSession, context, stream, options, flags);

    unsigned int writerFlags = getArchiveFlags();
    if (writerFlags & ZipWriterFlag::Streamed) writerFlags |= ZipWriterFlag::TempBuffer;
    headerFlags = 0;

    ArchiveContext* const archiveContext = ArchiveContext::from(context);
    ZipSignStateFactory const factory = g_signStateFactory.load();
    std::unique_ptr<ZipSignState> state =
        factory ? factory(newSession)
                : std::unique_ptr<ZipSignState>(new (std::nothrow) ZipSignState());
    if (!state) throw QzException(QzErr::OutOfMemory);
    signState = std::move(state);
    signState->signInit(archiveContext, getOptions());

    QzStream* const output = getOutput();
    // A volume set can reserve room only inside its current segment and
    // never goes back to an earlier one. The set was bound to this writer's
    // context and tree when it was made.
    if (output->getInterface(QzIid::VolumeSetClass)) {
        writerFlags |= ZipWriterFlag::TempBuffer;
        headerFlags |= ZipHeaderFlag::CanReserve;
    }
    plainFileOutput = false;
    if (!(writerFlags & ZipWriterFlag::TempBuffer)) {
        if (output->getStat(nullptr) & Qz_STREAM_SEEK) {
            // A plain file has no segments to keep a header inside: a header
            // written at once needs no room set aside, and room left for one
            // written later is skipped over rather than cut to (each cut is a
            // truncation of the file). The end records still cut the file at
            // its end, so that nothing of an earlier content stays behind.
            plainFileOutput = output->getInterface(QzIid::FileStreamClass) != nullptr;
            if (!plainFileOutput) headerFlags |= ZipHeaderFlag::CanReserve;
        } else {
            writerFlags |= ZipWriterFlag::TempBuffer;
        }
    }
    setWriterFlags(writerFlags);

    ArchiveOptions& archiveOptions = requireOptions();
    if (QzPtr<QzSfxEngine> engine = archiveOptions.getSfxEngine()) {
        // Only this format's options block can be fitted to a stub and
        // written; another kind would leave a stub without its settings.
        QzPtr<QzSfxOptions> const block = archiveOptions.getSfxOptions();
        ZipSfxOptions* const sfxOptions = qzQuery<ZipSfxOptions>(block);
        if (block && !sfxOptions) throw QzException(QzErr::NotSupported);
        engine->save(output);
        if (auto* const libraryEngine = qzQuery<QzZipSfxEngine>(engine);
            libraryEngine && sfxOptions) {
            sfxOptions->validate(libraryEngine);
            sfxOptions->save(output);
        }
        ArchiveRootFolder* tree = getRoot();
        if (!tree) throw QzException(QzErr::MissingObject);
        uint64_t const prefix = output->tell();
        if (prefix > UINT32_MAX) throw QzException(QzErr::InvalidArgument);
        tree->setSfxSize(static_cast<unsigned int>(prefix));
    } else if ((writerFlags & ZipWriterFlag::TempBuffer) && output->tell() == 0) {
        if (output->write(kSpanMarker, sizeof kSpanMarker) != sizeof kSpanMarker)
            throw QzException(QzErr::ShortWrite);
    }

    entryCount = 0;

    centralMethod = nullptr;
    if (archiveContext) {
        QzPtr<QzObject> named = archiveContext->getObject(kZipCentralMethodName);
        // A method that opened a source archive's directory writes this
        // one under the same key; it makes its own keys for what it writes.
        if (auto* const opened = dynamic_cast<CryptoMethod*>(named.get()))
            centralMethod = QzPtr<QzObject>(static_cast<QzObject*>(opened->forNewItems().get()));
        else if (named && named->getInterface(QzIid::CryptoMethod))
            centralMethod = named;
    }
    setUpCentralEncryption(archiveContext, archiveOptions);

    nameCodePage = (archiveOptions.getFlags() & kOptionUtf8Names) ? kCodePageUtf8 : 1;
}

void ZipCreateArchive::setUpCentralEncryption(ArchiveContext* context, ArchiveOptions& options) {
    if (auto* const method = dynamic_cast<CryptoMethod*>(centralMethod.get())) {
        // A method an earlier writer of the operation made: this directory
        // and every entry are encrypted with it, whatever the options ask.
        QzCryptoAlgPtr const algorithm = method->getAlgorithm();
        if (!algorithm) throw QzException(QzErr::MissingObject);
        options.setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(algorithm->id()),
                                 algorithm->length(), method->getFlags() & 0xFFFF);
        headerFlags |= ZipHeaderFlag::EncryptedDirectory;
        return;
    }
    if (centralMethod) throw QzException(QzErr::WrongKind);
    unsigned int bits = 0;
    unsigned int requestFlags = 0;
    Qz_ENCRYPT_METHOD const method = options.getEncryptMethod(&bits, &requestFlags);
    // The passphrase methods (1 to 3) never encrypt a directory.
    if (method <= Qz_ENCRYPT_AE2) return;
    if (!context) throw QzException(QzZipWriteErr::NoPassword);
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    // Neither passphrase nor recipient: the names are not written in the
    // clear in place of the hidden directory that was asked for.
    if (!setupStrongEncryption(context, method, bits, requestFlags, nullptr, record.get()))
        throw QzException(QzZipWriteErr::NoPassword);
    auto* const file = dynamic_cast<CryptoMethod*>(record->cryptoMethod.get());
    if (!file) throw QzException(QzErr::MissingObject);
    headerFlags |= ZipHeaderFlag::EncryptedDirectory;
    options.setEncryptMethod(method, bits, file->getFlags() & 0xFFFF);
}

unsigned int ZipCreateArchive::abort(QzArchiveContext*) {
    // The compressor first, while the output it writes into is still there;
    // deleteArchive then closes and removes the output.
    if (openEntry) {
        openEntry->clear();
        openEntry = nullptr;
    }
    cachedCompressor = nullptr;
    return deleteArchive();
}

unsigned int ZipCreateArchive::getEvidenceRecordCount() const {
    return signState && signState->getInterface(QzIid::ZipEvidenceRecord) ? 1 : 0;
}

QzPtr<QzObject> ZipCreateArchive::getEvidenceRecord(unsigned int index) const {
    if (index != 0 || !signState) return {};
    return QzPtr<QzObject>(
        static_cast<QzObject*>(signState->getInterface(QzIid::ZipEvidenceRecord)));
}

// ---------------------------------------------------------------------------
// Steps that come with later work: each refuses with 100, so nothing is
// written half.

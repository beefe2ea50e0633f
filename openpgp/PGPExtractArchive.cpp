// PGPExtractArchive: the object, its start-up on a stream, the directory
// load, the item of the literal data packet and the tar reader inside.
#include "openpgp/PGPExtractArchive.h"

#include <new>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/ArchiveRootFolder.h"
#include "codec/QzCompressMethod.h"
#include "formats/FormatSupport.h"
#include "formats/TarExtractArchive.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

constexpr unsigned char kBinaryFormat = 'b';
constexpr unsigned int kTextData = 0x800;
// Archive option flag: the item keeps the name and date of the message file.
constexpr unsigned int kKeepFileNames = 0x100;
constexpr uint32_t kLiteralFixed = 6;  // format, name length, four date octets
constexpr unsigned int kInvalidName = 1010;
constexpr uint32_t kEncrypted = 0x200;
constexpr uint32_t kSigned = 0x400;
constexpr uint32_t kNoMethodYet = 0xFF;

bool isTarName(wchar_t const* name) {
    Qz_ARCHIVE_TYPE const type = qzDetectArchiveFileExt(name);
    return type >= Qz_ARCHIVE_TAR && type <= Qz_ARCHIVE_TAR_PAX;
}

// The stored name as this system keeps it: the last component only,
// normalised (no "." or ".."), control characters as "_". Empty when
// nothing usable is left.
QzString cleanStoredName(QzString const& stored) {
    if (stored.isEmpty()) return {};
    QzString clean;
    qzFileNameTrimPath(clean, Qz_PATH_STORE_NONE, nullptr, stored.c_str());
    // A name ending in "/" names a folder, which a message does not hold.
    if (clean.endsWith(L'/')) return {};
    wchar_t* const text = clean.isEmpty() ? nullptr : clean.getBuffer();
    for (unsigned int i = 0; text && i < clean.length(); ++i)
        if (text[i] < 0x20 || text[i] == 0x7F) text[i] = L'_';
    return clean;
}

}  // namespace

PGPExtractArchive::PGPExtractArchive() {
    // Items in stored order, through extractArchive; extracted files first
    // beside their targets, since the message is checked after the data.
    setArchiveFlags(QzArchiveFlag::CaseSensitive | QzArchiveFlag::Solid |
                    QzArchiveFlag::ChecksAfterData);
}

PGPExtractArchive::~PGPExtractArchive() = default;

QzPtr<PGPExtractArchive> PGPExtractArchive::create() {
    return qzMake<PGPExtractArchive>();
}

void* PGPExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, QzPGPExtractArchive, PGPExtractArchive>(this, id);
}

bool PGPExtractArchive::sequential() {
    return (getArchiveFlags() & QzArchiveFlag::Sequential) != 0;
}

void PGPExtractArchive::initStats() noexcept {
    skeskCount = 0;
    pkeskCount = 0;
    signatureCount = 0;
    encryptMethod = 0xFFFF;
    encryptAlgorithm = 0;
    compressMethod = kNoMethodYet;
    literalSeen = false;
    // Every pass over the message meets its keys again.
    keyPackets.clear();
    keyOctets = 0;
}

bool PGPExtractArchive::initializeStream(QzStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    armourStream = nullptr;
    pendingTag = qzGetPGPPacketType(stream, true, pendingLength, pendingFinal);
    if (pendingTag == 0) return false;
    if (pendingTag == kPGPArmourTag) armourStream = decodeStream(stream, true);
    return true;
}

bool PGPExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const progress = qzformat::concreteContext(context);
    item = PGPArchiveItem::create();
    if (!archiveStream()) throw QzException(QzErr::MissingObject);
    try {
        qzformat::progressBegin(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 1);
        SetPGPItemData(archiveStream(), item.get());
        parsePGPStream(context, archiveStream(), 0);
        if (!innerArchive) {
            // The literal data makes the item; a message without it (keys
            // alone, say) lists none.
            if (literalSeen) rootFolder().insertItem(item.get(), 0);
        } else {
            // Listing the message lists the tar archive's members.
            auto* const members = qzQuery<ArchiveRootFolder>(innerArchive.get());
            if (!members) throw QzException(QzErr::MissingObject);
            initialize(getSession(), getArchiveOptions(), getItemOptions(), archiveStream(),
                       members);
        }
        if (progress && progress->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr, 1,
                                                 1) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        qzformat::progressEnd(progress, this, item.get(), Qz_PROGRESS_DIR_LOAD, 0);
    } catch (QzException const& e) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    } catch (...) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 109);
        throw;
    }
    return true;
}

QzPtr<PGPArchiveItem> PGPExtractArchive::loadPGPItem(QzPGPPacket* packet, uint32_t length,
                                                     bool definite, uint32_t& dataLength,
                                                     ArchiveContext* progress) {
    if (!packet) throw QzException(QzErr::MissingObject);
    QzBuffer const& header = packet->getData();
    // readPacket made the header: format, name length n, n octets, date.
    uint32_t const nameLength = header.getData()[1];
    QzPtr<PGPArchiveItem> result = item ? item : PGPArchiveItem::create();
    if (header.getData()[0] == kBinaryFormat)
        result->setFlags(0, kTextData);
    else
        result->setFlags(kTextData, 0);
    QzArchiveOptions* const options = getArchiveOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    bool const keepFileNames = (options->getFlags() & kKeepFileNames) != 0;

    if (nameLength == 0) {
        tarInside = result->getName() && isTarName(result->getName());
    } else {
        QzString stored;
        try {
            // The name of a file of the writer's system: its bytes are kept
            // as file names are, whatever the locale makes of them, so that
            // the file written bears them and no two names become one.
            stored = QzString(reinterpret_cast<char const*>(header.getData() + 2), nameLength,
                              QZ_CP_LOCALE | QZ_CP_FILE_NAMES);
        } catch (QzException const&) {
            // Not text in the locale's code set: the item keeps its name.
        }
        QzString const name = cleanStoredName(stored);
        tarInside = !name.isEmpty() && isTarName(name.c_str());
        if (!keepFileNames && !name.isEmpty()) result->setName(name.c_str());
        // A stored name with "..", control characters or nothing usable is
        // not taken as it stands; the user hears of it.
        bool const changed = name.isEmpty() || QzString::compare(qzFileNameFindName(stored.c_str()),
                                                                 name.c_str()) != 0;
        if (progress && changed)
            progress->notifyProgressResult(this, result.get(), Qz_PROGRESS_INVALID_ITEM_NAME,
                                           result->getName(), kInvalidName);
    }
    if (!keepFileNames) {
        uint32_t remaining = 4;
        uint32_t seconds = 0;
        qzLoadVerifyUINT32(header.getData() + 2 + nameLength, remaining, seconds, false);
        if (seconds != 0) result->setDate(QzDate(seconds), Qz_DATE_MODIFY);
    }
    bool const indeterminate = length == kPGPIndeterminate;
    dataLength = indeterminate ? kPGPIndeterminate : length - kLiteralFixed - nameLength;
    // A body running to the end of its input has no size yet.
    if (definite && !indeterminate) result->setSize(dataLength);
    return result;
}

void PGPExtractArchive::attachInnerArchive(QzStream* data) {
    innerArchive->initializeStream(data);
    unsigned int flags = innerArchive->getArchiveFlags() | QzArchiveFlag::Solid;
    // A tar archive in a sequential message is read once with it; in one
    // that can seek, a new parse gives its data again for every extraction.
    if (sequential())
        flags |= QzArchiveFlag::Sequential;
    else
        flags &= ~QzArchiveFlag::Sequential;
    innerArchive->setArchiveFlags(flags);
}

void PGPExtractArchive::openInnerArchive(QzArchiveContext* context, QzStream* data, bool listing) {
    QzPtr<TarExtractArchive> const tar = TarExtractArchive::create();
    tar->initialize(getSession(), getArchiveOptions(), nullptr, nullptr, nullptr);
    innerArchive = QzPtr<ExtractArchive>(tar.get());
    attachInnerArchive(data);
    if (listing) {
        tar->loadDirectory(context);
        QzArchiveOptions* const options = getArchiveOptions();
        if (!options) throw QzException(QzErr::MissingObject);
        // With the file's names kept, a lone member is named after the item.
        if ((options->getFlags() & kKeepFileNames) &&
            tar->itemCount(QzItemKind::Files | QzItemKind::Folders, false) == 1) {
            auto* const member = qzQuery<QzArchiveItemUpdate>(
                tar->getItem(0, QzItemKind::Files | QzItemKind::Folders));
            if (member && item) member->setName(item->getName());
        }
    }
    if (wchar_t const* const comment = getComment(); comment && *comment)
        if (auto* const members = qzQuery<ArchiveRootFolder>(tar.get()))
            members->setComment(comment);
}

QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> PGPExtractArchive::getPackets() {
    if (!rootPacket) return {};
    return rootPacket->getIterator();
}

wchar_t const* PGPExtractArchive::getCompressMethodName(QzString& name, unsigned int) const {
    name =
        QzString(compressMethod == kNoMethodYet
                     ? L"Unknown"
                     : QzCompressMethod::getName(static_cast<Qz_COMPRESS_METHOD>(compressMethod)));
    return name.c_str();
}

uint32_t PGPExtractArchive::getEncryptMethod(unsigned int* algorithm, unsigned int* kind) const {
    if (algorithm) *algorithm = encryptAlgorithm;
    if (kind) *kind = (skeskCount ? 1u : 0u) | (pkeskCount ? 2u : 0u);
    return encryptMethod;
}

uint32_t PGPExtractArchive::getItemStateFlags() const {
    uint32_t flags = 0;
    if (skeskCount || pkeskCount) flags |= kEncrypted;
    if (signatureCount) flags |= kSigned;
    return flags;
}

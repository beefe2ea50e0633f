#include "archive/update/DelayArchiveItem.h"

#include <new>
#include <vector>

#include "archive/FormatRegistry.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/options/QzCompressProfile.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"

namespace {

// Item flags that getFlags computes from the options.
constexpr unsigned int kComputedFlags = 0xF00;
constexpr unsigned int kCompressed = 0x100;
constexpr unsigned int kEncrypted = 0x200;
constexpr unsigned int kAuthenticated = 0x400;
constexpr unsigned int kText = 0x800;
constexpr unsigned int kMove = 0x20000;

// Usage bits beyond the status record's.
constexpr unsigned int kUsageBase = 0x63;  // name, attributes, size, comment
constexpr unsigned int kUsageMethod = QzItemUsage::CompressMethod;
constexpr unsigned int kUsageAltStreams = 0x80000;

// Option flags read here.
constexpr uint16_t kCurrentSigners = 0x0800;  // the source entry's signatures stay
constexpr uint16_t kKeepSigners = 0x4000;     // pending signers carry over to new options

constexpr uint8_t kAuthAny = 0x03;

// Signers compare by certificate identity: the one certificate object of a
// store stands for one certificate.
bool sameSigner(QzCertificate* a, QzCertificate* b) {
    return a == b;
}

// Whether the entry (of a format that signs entries) already carries a
// signature of hashAlgorithm by certificate. The object its signer store
// found is recognised in its own list; a signer loaded again from its file
// is another object, which the format matches by issuer and serial.
bool isSignedBy(QzArchiveItem* entry, QzCertificate* certificate, unsigned short hashAlgorithm) {
    if (auto* list = qzQuery<QzSignatureList>(entry)) {
        unsigned int const count = list->getSignatureCount();
        for (unsigned int i = 0; i < count; ++i) {
            unsigned short hash = 0;
            QzCertificatePtr signer = list->getSignature(i, &hash, nullptr);
            if (hash == hashAlgorithm && signer && sameSigner(signer.get(), certificate))
                return true;
        }
    }
    return qzEntrySignedBy(entry, certificate, hashAlgorithm);
}

struct Signer {
    QzCertificatePtr certificate;
    unsigned short hashAlgorithm;
};

}  // namespace

QzPtr<DelayArchiveItem> DelayArchiveItem::create(QzStat const& stat) {
    return qzMake<DelayArchiveItem>(stat);
}

DelayArchiveItem::DelayArchiveItem(QzStat const& stat)
    : m_stat(stat), m_options(static_cast<QzArchiveItemUpdate*>(this)) {}

DelayArchiveItem::~DelayArchiveItem() = default;

void* DelayArchiveItem::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzArchiveItem, QzArchiveItemUpdate, DelayArchiveItem, QzSignatureList>(
            this, id))
        return own;
    switch (id) {
        case QzIid::ItemOptions:
            return static_cast<QzItemOptions*>(&m_options);
        case QzIid::DataLink:
        case QzIid::DataLink2:
        case QzIid::DataLinkEx:
            return m_dataLink ? m_dataLink.get()->getInterface(id) : nullptr;
        default:
            // DataLinkArchive, DataLinkFile, DataLinkMoniker, DataLinkStream.
            if (id >= QzIid::DataLinkArchiveClass && id <= QzIid::DataLinkStreamClass)
                return m_dataLink ? m_dataLink.get()->getInterface(id) : nullptr;
            return nullptr;
    }
}

// ---- reading ----------------------------------------------------------------

QzArchiveRootFolder* DelayArchiveItem::getArchive() {
    return BaseArchiveItem::archiveAbove(m_parent);
}

Qz_COMPRESS_METHOD DelayArchiveItem::getCompressMethodID() {
    return m_options.getCompressMethodID(nullptr, nullptr);
}

wchar_t const* DelayArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    unsigned short level = 0;
    Qz_COMPRESS_METHOD const method = m_options.getCompressMethodID(&level, nullptr);
    out.truncate(0);
    out.append(QzCompressMethod::getName(method));
    if (method == Qz_COMPRESS_DEFLATE || method == Qz_COMPRESS_DEFLATE64) {
        wchar_t const* letter = L"N";
        if (level == 1)
            letter = L"S";
        else if (level == 2)
            letter = L"F";
        else if (level == 9)
            letter = L"X";
        out.append(letter, 1);
    }
    return out;
}

QzDate DelayArchiveItem::getDate(Qz_DATE_TYPE type) {
    QzDate date;
    m_stat.getDate(date, type);
    return date;
}

Qz_ENCRYPT_METHOD DelayArchiveItem::getEncryptMethod(unsigned int* keyBits, unsigned int* flags) {
    return m_options.getEncryptMethod(keyBits, flags);
}

wchar_t const* DelayArchiveItem::getEncryptMethodName(QzString& out, unsigned int) {
    out.truncate(0);
    unsigned int keyBits = 0;
    Qz_ENCRYPT_METHOD const method = m_options.getEncryptMethod(&keyBits, nullptr);
    if (method != Qz_ENCRYPT_NONE) qzGetCryptoMethodName(out, method, keyBits);
    return out;
}

unsigned int DelayArchiveItem::getFlags() {
    unsigned int flags = m_flags & ~kComputedFlags;
    if (flags & QzItemFlag::Folder) return flags;
    if (m_options.getCompressMethodID(nullptr, nullptr) != Qz_COMPRESS_STORE) flags |= kCompressed;
    if (m_options.getEncryptMethod(nullptr, nullptr) != Qz_ENCRYPT_NONE) flags |= kEncrypted;
    if (m_options.getAuthMethod() & kAuthAny) flags |= kAuthenticated;
    if (m_options.getContentType() == Qz_CONTENT_TEXT) flags |= kText;
    return flags;
}

bool DelayArchiveItem::getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) {
    // No room is reserved ahead: the text grows by whole parts, and a block
    // zeroed for the longest name cost more than the name itself.
    if (clear) out.truncate(0);
    bool fromRoot = true;
    if (m_parent) {
        auto* folderItem = qzQuery<QzArchiveFolderItem>(m_parent);
        if (folderItem) fromRoot = folderItem->getFullName(out, relativeTo, false);
    }
    out.append(getName());
    if (m_flags & QzItemFlag::Folder) out.append(L"/", 1);
    if (clear && !out.c_str()) out.reallocate(0);  // "" rather than no text
    return fromRoot;
}

void DelayArchiveItem::getStat(QzStat& record, unsigned short flags, QzArchiveFolder* relativeTo) {
    record.setUsageMask(0);
    record.copy(m_stat);
    if (flags & QZ_ITEM_STAT_FULL_NAME) getFullName(record.getName(), relativeTo, true);
}

unsigned int DelayArchiveItem::getUsageMask() {
    unsigned int mask = kUsageBase;
    if (getLinkType() == QzDataLinkType::Moniker) {
        uint16_t const optionFlags = m_options.getOptionFlags();
        if (optionFlags & QzItemOptionFlags::RecompressExisting) mask |= kUsageMethod;
        if (optionFlags & QzItemOptionFlags::ReencryptExisting) mask |= kUsageAltStreams;
    } else {
        mask |= kUsageMethod | kUsageAltStreams;
    }
    // The dates count when set, whatever the record's own bits say.
    if (m_stat.getAccessDate().isSet()) mask |= QzStatMask::AccessDate;
    if (m_stat.getCreateDate().isSet()) mask |= QzStatMask::CreateDate;
    if (m_stat.getModifyDate().isSet()) mask |= QzStatMask::ModifyDate;
    return mask;
}

// ---- changing -----------------------------------------------------------------

void DelayArchiveItem::setCompressMethodID(Qz_COMPRESS_METHOD method) {
    m_options.setCompressMethod(method, 0, 0);
}

void DelayArchiveItem::setComment(wchar_t const* comment) {
    m_stat.setComment(comment, QZ_COUNT_ALL);
}

void DelayArchiveItem::setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyBits,
                                        unsigned int flags) {
    m_options.setEncryptMethod(method, keyBits, flags);
}

unsigned int DelayArchiveItem::setFlags(unsigned int set, unsigned int clear) {
    m_flags = (m_flags & ~clear) | set;
    return m_flags;
}

void DelayArchiveItem::setName(wchar_t const* name) {
    if (name)
        m_stat.setName(name, QZ_COUNT_ALL);
    else
        m_stat.setName(nullptr, 0);
}

QzArchiveItem* DelayArchiveItem::originalItem() {
    if (!m_dataLink) return nullptr;
    return qzQuery<QzArchiveItem>(m_dataLink.get());
}

// Entry conditions: options are the add's or the change's item options,
// possibly shared by many entries. Exit: the entry's own fields follow them
// (the source entry's method and encryption kept unless the options ask to
// recompress or re-encrypt), and options are the entry's extended options.
// The caller's options are never changed: signer changes that concern this
// entry alone go to its own copy (copy on write in m_options).
void DelayArchiveItem::setOptions(QzItemOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    uint16_t const optionFlags = options->getOptionFlags();
    QzArchiveItem* const original = originalItem();

    unsigned int keyBits = 0;
    unsigned int encryptFlags = 0;
    Qz_ENCRYPT_METHOD encryption;
    if (original && !(optionFlags & QzItemOptionFlags::ReencryptExisting))
        encryption = original->getEncryptMethod(&keyBits, &encryptFlags);
    else
        encryption = options->getEncryptMethod(&keyBits, &encryptFlags);
    m_options.setEncryptMethod(encryption, keyBits, encryptFlags);

    if (original && !(optionFlags & QzItemOptionFlags::RecompressExisting)) {
        m_options.setCompressMethod(original->getCompressMethodID(), 0, 0);
    } else {
        QzPtr<QzCompressProfile> profile = options->getCompressProfile();
        if (profile)
            m_options.setCompressMethod(profile->getCompressMethod());
        else
            m_options.setCompressMethod(options->getCompressMethod());
    }

    m_options.setAuthMethod(options->getAuthMethod());

    bool const keepSigners =
        (optionFlags & kCurrentSigners) != 0 && (optionFlags & kKeepSigners) != 0;
    // The pending signers that the new options lack, read before the new
    // options replace the old ones.
    std::vector<Signer> carried;
    if ((m_options.getAuthMethod() & QZ_AUTH_SIGN_ITEMS) && keepSigners) {
        for (unsigned int i = 0; i < m_options.getSignatureCount(); ++i) {
            Signer pending{};
            pending.certificate = m_options.getSignature(i, &pending.hashAlgorithm, nullptr);
            bool found = false;
            unsigned int const count = options->getSignatureCount();
            for (unsigned int j = 0; j < count && !found; ++j) {
                unsigned short hash = 0;
                QzCertificatePtr other = options->getSignature(j, &hash, nullptr);
                if (hash != pending.hashAlgorithm) continue;
                if (!pending.certificate) throw QzException(QzErr::MissingObject);
                found = other && sameSigner(other.get(), pending.certificate.get());
            }
            if (!found) carried.push_back(pending);
        }
    }

    m_options.setOptionFlags(optionFlags);
    m_options.setSaveActions(options->getSaveActions() & 0x7);
    m_options.setExtendedOptions(options);

    // Through m_options: the first change copies the shared options.
    for (Signer const& signer : carried)
        m_options.addSignature(signer.certificate.get(), signer.hashAlgorithm, nullptr, 0);

    if (original && keepSigners && qzIsEntryOf(original, QzFormatFlag::SignsEntries)) {
        // Signers that already signed the source entry are current ones, not
        // pending.
        unsigned int i = 0;
        while (i < m_options.getSignatureCount()) {
            unsigned short hash = 0;
            QzCertificatePtr signer = m_options.getSignature(i, &hash, nullptr);
            if (signer && isSignedBy(original, signer.get(), hash))
                m_options.removeSignature(i);
            else
                ++i;
        }
    }
}

void DelayArchiveItem::setFileOptions(QzItemOptions* options, QzStat const& stat, unsigned int) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    if (!stat.isFolder()) {
        QzPtr<QzCompressProfile> profile = options->getCompressProfile();
        if (profile) m_options.setCompressMethod(profile->getCompressMethod(stat));
    }
    uint8_t const actions = options->getSaveActions();
    // Delete-when-encrypted on an entry not encrypted yet is decided when the
    // entry has been written.
    if ((actions & QzItemSaveActions::Move) ||
        ((actions & QzItemSaveActions::MoveEncrypted) && (m_flags & kEncrypted)))
        setFlags(kMove, 0);
}

// ---- links ----------------------------------------------------------------------

void DelayArchiveItem::setOriginalDataLink(QzDataLink* link) {
    m_dataLink = link;
    m_originalDataLink = link;
}

unsigned int DelayArchiveItem::getLinkType() const {
    return m_dataLink ? m_dataLink.get()->getType() : 0;
}

// ---- signers ----------------------------------------------------------------------

QzSignatureList* DelayArchiveItem::getCurrentSignatureList() {
    if (!(m_options.getOptionFlags() & kCurrentSigners) || !m_dataLink) return nullptr;
    if (!qzIsEntryOf(m_dataLink.get(), QzFormatFlag::SignsEntries)) return nullptr;
    return qzQuery<QzSignatureList>(m_dataLink.get());
}

unsigned int DelayArchiveItem::getCurrentSignatureCount() {
    QzSignatureList* current = getCurrentSignatureList();
    return current ? current->getSignatureCount() : 0;
}

unsigned int DelayArchiveItem::getSignatureCount() {
    return getCurrentSignatureCount() + m_options.getSignatureCount();
}

unsigned int DelayArchiveItem::addSignature(QzCertificate* certificate,
                                            unsigned short hashAlgorithm, unsigned char const* data,
                                            unsigned int size) {
    unsigned int const current = getCurrentSignatureCount();
    return m_options.addSignature(certificate, hashAlgorithm, data, size) + current;
}

QzCertificatePtr DelayArchiveItem::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                                unsigned short* other) {
    QzSignatureList* current = getCurrentSignatureList();
    unsigned int const count = current ? current->getSignatureCount() : 0;
    if (index < count) return current->getSignature(index, hashAlgorithm, other);
    return m_options.getSignature(index - count, hashAlgorithm, other);
}

void DelayArchiveItem::removeSignature(unsigned int index) {
    QzSignatureList* current = getCurrentSignatureList();
    unsigned int const count = current ? current->getSignatureCount() : 0;
    if (index < count)
        current->removeSignature(index);
    else
        m_options.removeSignature(index - count);
}

void DelayArchiveItem::clearSignatureList() {
    if (QzSignatureList* current = getCurrentSignatureList()) current->clearSignatureList();
    m_options.clearSignatureList();
}

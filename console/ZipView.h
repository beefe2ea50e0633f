#pragma once
// The listings of the View command (normal, brief, detail) and the digest
// lines of the MessageDigest command, item by item in the order the driver
// hands them over, with the totals at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/update/QzDelayArchive.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzTextFormat.h"

class QzArchiveItem;

// The forms of the listing: the view styles of -view (the option store's
// values), and the digest lines of -messagedigest.
namespace QzViewMode {
constexpr uint32_t Normal = 0;
constexpr uint32_t Brief = 1;
constexpr uint32_t Detail = 2;
constexpr uint32_t Digest = 3;
}  // namespace QzViewMode

// One certificate as the recipient lines show it.
struct QzRecipientCert {
    QzString text;    // the default text (property 0)
    QzString detail;  // the second name (property 0x20100), may be empty
    uint32_t flags = 0;
    uint32_t type = 1;  // 1 X.509, 2 OpenPGP
    bool hasPrivateKey = false;
    QzBuffer publicKeyHash;  // SHA-1 of the public key
};

// What the recipient lines need of the certificates: the lookup by a public
// key's hash over the stores the listing knows, the recipient records of
// encrypted ZIP items and the archive's central recipient list.
class QzRecipientDirectory {
  public:
    virtual ~QzRecipientDirectory() = default;
    // flags as the certificate search takes them (7: the archive's stores,
    // then the personal store, address book and roots; 9: the personal
    // store alone). False when none is found.
    virtual bool findByPublicKeyHash(unsigned char const* hash, uint32_t length, uint16_t algorithm,
                                     uint32_t flags, QzRecipientCert& out) = 0;
    // The recipients of an item: their count, the hash algorithm, the length
    // of one hash and the hashes back to back.
    virtual uint32_t getRecipientHashData(QzArchiveItem* item, uint16_t& algorithm,
                                          uint16_t& length, QzBuffer& hashes) = 0;
    // The archive's central recipient list; false when it has none.
    virtual bool getArchiveRecipients(std::vector<QzRecipientCert>& out) = 0;
};

class ZipView {
  public:
    ZipView();
    ZipView(ZipView const&) = delete;
    ZipView& operator=(ZipView const&) = delete;
    virtual ~ZipView();

    void reset(QzDelayArchive* archive);
    void displayItem(QzArchiveItem* item);
    void displaySummary();
    void displayList(QzArchiveItem* item);
    void displayDetail(QzArchiveItem* item);
    void displayHash(QzArchiveItem* item);
    void displayRecipientList(QzArchiveItem* zipItem);
    void displayRecipientListArchive();
    // The detail listing's lines for the signer of a ZIP archive's signed
    // central directory and the signature's status.
    void displayCentralSigner();
    // The detail listing's lines for each time stamp of a ZIP archive's
    // evidence records (a wrapped archive's first): when, by which TSA, and
    // whether it verified.
    void displayArchiveStamps();
    wchar_t* getCmpMethodStr(wchar_t* buffer, unsigned int size, QzArchiveItem* item, bool full);
    wchar_t const* getAttributeStr(QzString& text, QzArchiveItem* item);

    void setRecipientDirectory(QzRecipientDirectory* directory) { recipients = directory; }
    uint32_t getViewMode() const { return viewMode; }

  private:
    void printHashBytes(unsigned char const* bytes, uint32_t length);
    // The mode column's text for item, kept for the next line of its mode.
    QzString const& shownModeOf(QzArchiveItem* item);

    // The texts of a listing line's columns.
    struct ListColumns {
        QzString length, size, ratio;
        QzString full;     // the item's full name
        QzString escaped;  // the same, escaped, when it needs it
    };

    QzPtr<QzDelayArchive> archive;
    uint32_t archiveType = 0xff;
    QzRecipientDirectory* recipients = nullptr;
    uint64_t compressedTotal = 0;
    uint64_t sizeTotal = 0;
    uint32_t itemCount = 0;
    uint32_t viewMode = 0;
    QzTextFormatterPtr formatter;
    // The date and time columns of the last dated line: entries come in
    // runs of one time.
    bool shownDated = false;
    int64_t shownWhen = 0;
    QzString shownDate, shownTime;
    uint32_t shownDateLength = 0, shownTimeLength = 0;
    // The mode column of the last line, and what it was made of.
    bool shownModeValid = false;
    bool shownEncrypted = false;
    uint32_t shownAttributes = 0;
    uint32_t shownModeView = 0;
    QzString shownMode;
    uint32_t shownModeLength = 0;
    // The listing line and its columns, kept so that their storage serves
    // every line.
    std::wstring line;
    std::string narrowLine;
    ListColumns columns;
};

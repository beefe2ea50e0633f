#pragma once
// The settings that every add and every extract applies to each item: how
// it is compressed, encrypted and signed, how its name and path are stored,
// how line ends, attributes and dates are treated, what happens to existing
// targets and to the source files.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/options/QzSignatureList.h"
#include "codec/QzCompressMethod.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzCertServices.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzObjBase.h"

// Defined with their values elsewhere: the line-end style
// (EOLTranslationStream.h) and the content type (HashStream.h).
enum Qz_EOL : uint32_t;
enum Qz_CONTENT_TYPE : uint32_t;

// What happens when the target of an item exists; option words "never",
// "all", "prompt", "increment".
enum Qz_OVERWRITE : uint32_t {
    Qz_OVERWRITE_NEVER = 0,
    Qz_OVERWRITE_KEEP = 1,     // added items: as NEVER
    Qz_OVERWRITE_REPLACE = 2,  // added items: as ALL
    Qz_OVERWRITE_ALL = 3,
    Qz_OVERWRITE_PROMPT = 4,     // the filter listener decides; none: keep
    Qz_OVERWRITE_INCREMENT = 6,  // the filter listener decides; none: keep
};

// Which items an operation processes; option words "all", "freshen",
// "update".
enum Qz_PROCESS_MODE : uint32_t {
    Qz_PROCESS_ALL = 0,
    Qz_PROCESS_FRESHEN = 1,  // only items whose target exists
    Qz_PROCESS_UPDATE = 2,   // items whose target is missing or older
};

// Option flags that the add and extract paths act on; the other bits are
// kept unchanged.
namespace QzItemOptionFlags {
constexpr uint16_t FolderEntries = 0x0001;       // added folders become entries
constexpr uint16_t LowerCaseNames = 0x0004;      // delayed-update adds: lower-case names
constexpr uint16_t UpperCaseNames = 0x0008;      // the same, upper case (lower wins)
constexpr uint16_t FollowLinks = 0x0010;         // store what a link points to
constexpr uint16_t HardLinks = 0x0020;           // further names of a file become links
constexpr uint16_t RestoreUser = 0x0040;         // extract: restore the owner's user id
constexpr uint16_t RestoreGroup = 0x0080;        // extract: restore the group id
constexpr uint16_t ReadSpecialFiles = 0x0200;    // devices, FIFOs, sockets read as data
constexpr uint16_t ReencryptExisting = 0x1000;   // taken-over items get these options' encryption
constexpr uint16_t RecompressExisting = 0x2000;  // taken-over items get these options' method
}  // namespace QzItemOptionFlags

// Save actions: what happens to the source files after a successful save.
namespace QzItemSaveActions {
constexpr uint8_t ArchiveMode = 0x01;    // set for the "incremental" and "archive" modes
constexpr uint8_t Move = 0x02;           // delete each added source file
constexpr uint8_t MoveEncrypted = 0x04;  // delete it only when its item is encrypted
}  // namespace QzItemSaveActions

// Auth method bit: the writer signs each item with the signers of the list.
constexpr uint8_t QZ_AUTH_SIGN_ITEMS = 0x02;

// Interface 25. Setters of enumerated values refuse a value out of range
// with 104 and keep the old value.
class QzItemOptions : public QzObject, public QzSignatureList, public QzPersistMemory {
  public:
    static constexpr QzIidOf<QzItemOptions> kIid{QzIid::ItemOptions};

    virtual uint8_t getAuthMethod() const = 0;
    // Keeps the low 8 bits.
    virtual void setAuthMethod(unsigned short method) = 0;
    // Added and extracted items get (attributes AND mask) OR add.
    virtual uint32_t getAttributeMask() const = 0;
    virtual void setAttributeMask(unsigned int mask) = 0;
    virtual QzCompressMethod const& getCompressMethod() const = 0;
    // The method id; level and options go to the pointers that are not null.
    virtual Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* level,
                                                   unsigned short* options) const = 0;
    // Through QzCompressMethod::setMethod: level 0 is the method's default.
    virtual void setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                                   unsigned short options) = 0;
    virtual void setCompressMethod(QzCompressMethod const& method) = 0;
    // Empty when none is set; a profile decides the method per file.
    virtual QzPtr<QzCompressProfile> getCompressProfile() const = 0;
    virtual void setCompressProfile(QzCompressProfile* profile) = 0;
    virtual Qz_CONTENT_TYPE getContentType() const = 0;
    virtual void setContentType(Qz_CONTENT_TYPE type) = 0;
    // The method; key length in bits and flags go to the pointers that are
    // not null.
    virtual Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyLength,
                                               unsigned int* flags) const = 0;
    virtual void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyLength,
                                  unsigned int flags) = 0;
    virtual Qz_EOL getEOLMode() const = 0;
    virtual void setEOLMode(Qz_EOL mode) = 0;
    virtual Qz_NAME_CONVERT getNameConvert() const = 0;
    virtual void setNameConvert(Qz_NAME_CONVERT convert) = 0;
    virtual uint16_t getOptionFlags() const = 0;
    virtual void setOptionFlags(unsigned short flags) = 0;
    virtual Qz_OVERWRITE getOverwrite() const = 0;
    virtual void setOverwrite(Qz_OVERWRITE overwrite) = 0;
    virtual Qz_PROCESS_MODE getProcessMode() const = 0;
    virtual void setProcessMode(Qz_PROCESS_MODE mode) = 0;
    virtual uint8_t getSaveActions() const = 0;
    // Keeps the low 8 bits.
    virtual void setSaveActions(unsigned short actions) = 0;
    // Dates kept: the Qz_DATE_TYPE bits.
    virtual uint8_t getTimeMask() const = 0;
    // Keeps the low 8 bits.
    virtual void setTimeMask(unsigned short mask) = 0;
    virtual Qz_PATH_STORE getPathStorage() const = 0;
    virtual void setPathStorage(Qz_PATH_STORE store) = 0;
    // Absolute and ending in "/", or null when empty.
    virtual wchar_t const* getRelativePath() const = 0;
    // Null empties it; otherwise made absolute by the file system, with "/"
    // appended (102 without the process-wide file system object).
    virtual void setRelativePath(wchar_t const* path) = 0;
    // The certificates items are encrypted for; empty when none is set.
    virtual QzCertificateStorePtr getRecipientList() const = 0;
    virtual void setRecipientList(QzCertificateStore* store) = 0;
    // Adds to the recipient store: null certificate 104, no store 103.
    virtual void addRecipient(QzCertificate* certificate, unsigned int flags) = 0;
    // The defaults of an archive type.
    virtual void reset(Qz_ARCHIVE_TYPE type) = 0;
    virtual uint32_t getAttributeAdd() const = 0;
    virtual void setAttributeAdd(unsigned int bits) = 0;

  protected:
    ~QzItemOptions() = default;
};

// New options with the defaults of the archive type (one reference); 101
// without memory, 102 without the process-wide file system object.
QzPtr<QzItemOptions> qzCreateItemOptions(Qz_ARCHIVE_TYPE type);

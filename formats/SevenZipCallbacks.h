#pragma once
// The three answers the 7z-family reader gives the codec library through
// the glue: while an archive is opened (its bytes, a password for encrypted
// headers), while all items are extracted in one pass (the archive layer's
// per-item function, the library's results turned into the system's codes),
// and while one item is extracted into a temporary file (a password through
// the archive's passphrase cache).
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "formats/SevenZipGlue.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

class SevenZipArchiveItem;
class SevenZipExtractArchive;

// The codes of a 7z-family item that fails.
namespace QzSevenZipError {
constexpr uint32_t Password = 6;         // a data error on an encrypted item; wrong password
constexpr uint32_t NotAnArchive = 1001;  // not an archive of the type asked for
constexpr uint32_t Failed = 1425;        // any other result of the library
constexpr uint32_t DataError = 1426;
constexpr uint32_t UnsupportedMethod = 1427;
constexpr uint32_t NameDamaged = 1428;  // a Rock Ridge name or link target refused
constexpr uint32_t FipsRefused = 510;   // a password may not be used in FIPS 140 mode
}  // namespace QzSevenZipError

// The system's code of the library's result for an item (encrypted: the
// item carries the encrypted flag, and its data did not run into a volume
// left out of the set, where the data is missing whatever the password).
// Results the library adds beyond data and CRC errors (unavailable data, an
// unexpected end, data after the end, not an archive, damaged headers) are
// data errors; a wrong password is 6.
uint32_t qzSevenZipResultCode(int result, bool encrypted);

// The password request of the three callbacks. Asks the context's password
// listener (request flags 17 while opening, 1 for items) and copies the
// passphrase, converted from the locale's code set, into buffer; every copy
// is wiped. 0: a password is in buffer, or none can be had (no context, no
// listener: the buffer stays empty); 1 the listener gave none; E_FAIL it
// answered abort; E_FIPS_PASSWORD in FIPS 140 mode. With useCache the
// archive's passphrase cache ("qz_PwdCache" of the reader in the context)
// answers first and keeps a passphrase the listener gives.
int32_t qzSevenZipAskPassword(SevenZipExtractArchive* reader, QzArchiveContext* context,
                              unsigned int request, bool useCache, wchar_t* buffer,
                              unsigned long capacity, bool& asked);

class SevenZipOpenCallback final : public QzImplements<QzObject>, public qzSevenZipCallbacks {
  public:
    SevenZipOpenCallback(SevenZipExtractArchive* archive, QzArchiveContext* archiveContext,
                         QzStream* stream);

    void* getInterface(unsigned int) override { return nullptr; }
    int32_t getPassword(wchar_t* buffer, unsigned long capacity) override;
    int32_t setOperationResult(int) override { return 0; }
    int32_t setStream(unsigned int, int) override { return 0; }
    unsigned int getCount() override { return 0; }
    qzSevenZipReadFunc getReadBuf(void** context) override;
    qzSevenZipSeekFunc getSeekBuf(void** context) override;
    qzSevenZipWriteFunc getWriteBuf(void** context) override;

    // True while the last password request stayed unanswered.
    bool passwordAsked = false;

  private:
    ~SevenZipOpenCallback() override = default;
    SevenZipExtractArchive* reader;
    QzArchiveContext* context;
    QzPtr<QzStream> archiveStream;
};

class SevenZipExtractCallback final : public QzImplements<QzObject>, public qzSevenZipCallbacks {
  public:
    SevenZipExtractCallback(SevenZipExtractArchive* archive, QzArchiveContext* archiveContext,
                            QzExtractCallback function, void* data, unsigned int flags);

    void* getInterface(unsigned int) override { return nullptr; }
    int32_t getPassword(wchar_t* buffer, unsigned long capacity) override;
    int32_t setOperationResult(int result) override;
    int32_t setStream(unsigned int index, int mode) override;
    unsigned int getCount() override { return completed; }
    qzSevenZipReadFunc getReadBuf(void** context) override;
    qzSevenZipSeekFunc getSeekBuf(void** context) override;
    qzSevenZipWriteFunc getWriteBuf(void** context) override;

    // An item begun whose end the library did not report (the pass broke
    // off) ends with code; nothing when none is open. The answer of the
    // per-item function is not looked at.
    void abandon(unsigned int code) noexcept;

    // The per-item function ended the pass (answer 3): the library's
    // failure that follows is no error.
    bool stopped = false;

  private:
    ~SevenZipExtractCallback() override = default;
    // Phase 2 of the current item; an abort answer throws 4.
    void reportEnd(unsigned int code);

    SevenZipExtractArchive* reader;
    QzArchiveContext* context;
    QzExtractCallback itemFunction;
    void* userData;
    unsigned int extractFlags;
    QzArchiveItem* currentItem = nullptr;
    QzPtr<QzStream> targetStream;
    unsigned int completed = 0;
    bool started = false;
};

class SevenZipExtractSingleCallback final : public QzImplements<QzObject>,
                                            public qzSevenZipCallbacks {
  public:
    // The item's data goes to a temporary file in folder (private to the
    // reader), made when the library asks for the item's stream.
    SevenZipExtractSingleCallback(SevenZipExtractArchive* archive, QzArchiveContext* archiveContext,
                                  SevenZipArchiveItem* wanted, wchar_t const* folder);

    void* getInterface(unsigned int) override { return nullptr; }
    int32_t getPassword(wchar_t* buffer, unsigned long capacity) override;
    int32_t setOperationResult(int result) override;
    int32_t setStream(unsigned int index, int mode) override;
    unsigned int getCount() override { return 0; }
    qzSevenZipReadFunc getReadBuf(void** context) override;
    qzSevenZipSeekFunc getSeekBuf(void** context) override;
    qzSevenZipWriteFunc getWriteBuf(void** context) override;

    // The item's data, at its start once the library reported its result.
    QzStream* output() const noexcept { return tempStream.get(); }
    // The code of the item's result, 0 for success; Failed until one came.
    uint32_t resultCode = QzSevenZipError::Failed;

  private:
    ~SevenZipExtractSingleCallback() override = default;
    SevenZipExtractArchive* reader;
    QzArchiveContext* context;
    SevenZipArchiveItem* item;
    QzString tempFolder;
    QzPtr<QzStream> tempStream;
};

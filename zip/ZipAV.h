#pragma once
// The reader of the legacy authenticity-verification stamp: a block of
// enciphered data in extra field 0x0007 of one entry, bound to the archive by
// a running sum over every entry's CRC-32 and attributes. The key offset and
// validation constants of the stamping scheme were never published, so a
// stamp is found, its field kept and its sum computed, but never deciphered:
// verify() always answers false and the reader reports the stamp as present,
// not verifiable - never as verified, never as a failure of the archive.
//
// The running sum takes the DOS date and time words as they stand in the
// entry's central header, so that it does not depend on the reader's time
// zone.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

class ZipArchiveItem;

class ZipAV {
  public:
    // The extra field that carries the stamp.
    static constexpr uint16_t kFieldId = 0x0007;
    // Internal attribute bits: the entry takes part in the stamp; its
    // external attributes hold the checksum of its data.
    static constexpr uint16_t kMarked = 0x0002;
    static constexpr uint16_t kChecksummed = 0x0004;

    ZipAV() = default;
    ZipAV(ZipAV const&) = delete;
    ZipAV& operator=(ZipAV const&) = delete;
    virtual ~ZipAV() = default;

    void reset() noexcept;
    // Folds one entry into the state; null throws 104.
    void processItem(ZipArchiveItem* item);
    // Always false (the scheme cannot be checked here); clears the texts.
    bool verify() noexcept;

    // At least one entry is marked as taking part in the stamp.
    bool containsQzAV() const noexcept { return stamped; }
    // A stamp was met: a 0x0007 field or a marked entry.
    bool isPresent() const noexcept { return stamped || fieldCount != 0; }
    // Whether the stamp field is long enough to hold a stamp at all (the
    // deciphered form needs 13 bytes): a shorter one is damaged.
    bool isWellFormed() const noexcept;
    uint32_t getFieldCount() const noexcept { return fieldCount; }
    uint32_t getRunningSum() const noexcept { return runningSum; }

    // Empties the three texts; true only when a stamp verified, which
    // never happens here.
    bool getInfo(QzString& first, QzString& code, QzString& second) const;
    // The stamp field's data followed by one 0x00 byte; empty when none.
    void getRawData(QzBuffer& out) const;
    // Whether the entry's data is to be checked against its external
    // attributes with the legacy authenticity checksum.
    bool needAVHash(ZipArchiveItem* item) const;

  private:
    QzBuffer stampBytes;
    uint32_t fieldCount = 0;
    uint32_t runningSum = 0;
    bool stamped = false;
};

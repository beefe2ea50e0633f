#pragma once
// BaseArchiveItem (class 108): the common base of every format's entry class.
// It keeps the fields every format has, answers defaults for the rest, and
// implements the entry's place in the folder tree (parent, full name, status
// record). A format class overrides what its headers carry beyond these and
// answers its own interface numbers before handing the rest to getInterface
// here.
#include <cstdint>
#include <memory>
#include <utility>

#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzObjBase.h"

class BaseArchiveItem : public QzImplements<QzArchiveItemUpdate> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BaseArchiveItem> kIid{QzIid::BaseArchiveItemClass};

    // A new entry: flags 0x81 (default state, file), everything else empty.
    static QzPtr<BaseArchiveItem> create();

    // 3, 4 and 108 answer this entry.
    void* getInterface(unsigned int id) override;

    QzArchiveRootFolder* getArchive() override;
    unsigned int getAttributes() override { return attributes; }
    unsigned int getCheckSum() override { return 0; }
    wchar_t const* getComment() override { return nullptr; }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_STORE; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    double getCompressRatio() override;
    uint64_t getCompressSize() override { return compressSize; }
    // The modification date, whatever the kind asked for.
    QzDate getDate(Qz_DATE_TYPE) override { return modifyDate; }
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* a, unsigned int* b) override;
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int flags) override;
    unsigned int getFlags() override { return flags; }
    bool getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) override;
    wchar_t const* getName() override { return name; }
    QzArchiveFolder* getParentFolder() override;
    uint64_t getSize() override { return size; }
    void getStat(QzStat& record, unsigned short statFlags, QzArchiveFolder* relativeTo) override;
    uint64_t getStreamOffset(unsigned short) override { return streamOffset; }
    unsigned int getStreamSegment(unsigned short) override { return streamSegment; }
    unsigned int getUsageMask() override { return 0x1e006b; }

    // Also sets the kind: a DOS folder bit or a Unix directory type makes the
    // entry a folder (0x10 instead of 0x80), anything else a file.
    void setAttributes(unsigned int value) override;
    void setCompressMethodID(Qz_COMPRESS_METHOD) override {}
    void setCompressSize(uint64_t value) override { compressSize = value; }
    void setComment(wchar_t const*) override {}
    // Only the modification date is kept.
    void setDate(QzDate const& date, Qz_DATE_TYPE type) override;
    void setEncryptMethod(Qz_ENCRYPT_METHOD, unsigned int, unsigned int) override {}
    unsigned int setFlags(unsigned int set, unsigned int clear) override;
    void setName(wchar_t const* text) override { name = text; }
    void setOptions(QzItemOptions*) override {}
    void setParentFolder(QzArchiveFolder* folder) override { parent = folder; }
    void setSize(uint64_t value) override { size = value; }
    void setStat(QzStat const& record, unsigned short statFlags) override;
    void setStreamPosition(uint64_t offset, unsigned int segment, unsigned short) override;

    // For entries whose holder is a collection but no folder (the
    // alternate-stream pseudo-items of an entry). Not counted.
    void setParentCollection(QzItemCollection* collection) { parent = collection; }
    QzItemCollection* getParentCollection() const { return parent; }

    // The archive above a folder: the first folder on the way up that is no
    // folder entry, asked for its root-folder face; null when the climb
    // breaks off or folder is null.
    static QzArchiveRootFolder* archiveAbove(QzArchiveFolder* folder);
    // The answers of an entry that is not encrypted.
    static Qz_ENCRYPT_METHOD noEncryption(unsigned int* a, unsigned int* b) noexcept;

    // Every field, the parent included; the count stays this object's own.
    void copy(BaseArchiveItem const& other);
    // Marks a name as the archive stores it, before the tree cleans it:
    // NameClimbs for a ".." component, NameAbsolute for a leading "/". The
    // one extraction path refuses or trims by these flags.
    void markStoredName();

    // The last component the archive stores, when the tree gave the entry
    // another name for its own use (a second "same.txt" is "same(1).txt" in
    // the tree); null when the tree kept it. A writer that copies the entry
    // writes this name back; copies keep it.
    wchar_t const* getStoredName() const noexcept {
        return storedName && !storedName->isEmpty() ? storedName->c_str() : nullptr;
    }
    void setStoredName(wchar_t const* text);
    // The whole name the archive stores, kept by markStoredName for an entry
    // whose name climbs out (NameClimbs), which the tree then cleans: what a
    // refusal of the entry names. Null for any other entry.
    wchar_t const* getClimbingName() const noexcept {
        return climbingName ? climbingName->c_str() : nullptr;
    }
    // As setName, taking a name just built instead of copying it; answers
    // the name the entry had.
    QzString exchangeName(QzString&& text) noexcept {
        QzString former = std::move(name);
        takeName(std::move(text));
        return former;
    }

  protected:
    BaseArchiveItem() = default;
    BaseArchiveItem(BaseArchiveItem const& other);
    BaseArchiveItem& operator=(BaseArchiveItem const&) = delete;
    ~BaseArchiveItem() override = default;
    // As setName, taking a name just built instead of copying it.
    void takeName(QzString&& text) noexcept {
        // Whether the text is empty shows in its first cell; its length
        // would cost a scan of the whole name.
        wchar_t const* const cells = text.c_str();
        name = !cells || !*cells ? QzString() : std::move(text);
    }

  private:
    QzItemCollection* parent = nullptr;
    uint32_t attributes = 0;
    QzDate modifyDate;
    QzString name;
    // Held apart: only an entry the tree renamed has one.
    std::unique_ptr<QzString> storedName;
    std::unique_ptr<QzString> climbingName;
    uint64_t compressSize = 0;
    uint64_t size = 0;
    uint64_t streamOffset = 0;
    uint32_t streamSegment = 0;
    uint32_t flags = QzItemFlag::File | QzItemFlag::StateDefault;
};

#pragma once
// What the foundation needs of the archive layer, declared from below: the
// progress kinds it reports, the notification side of the archive context,
// the split-archive listener, the item filter and its listener. Declarations
// only: the archive's root folder and the archive context are named here and
// defined whole in their own headers (foundation/QzArchiveRootFolder.h,
// foundation/QzArchiveContext.h), which the files that hold or call them
// include.
//
// The archive context: the foundation holds no reference to it and sends
// progress only through its QzArchiveContextNotify part. Rule for the
// implementation (ArchiveContext): getInterface(0) answers that part, as a
// QzArchiveContextNotify pointer (borrowed, no reference added); an object
// that is no archive context answers null.
#include <cstdint>

#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// The archive the foundation works for. The foundation holds counted
// references to it and calls nothing but addRef and release.
class QzArchiveRootFolder;

// The phase a progress report names: the one set of values of the whole
// system. A listener that does not know a value answers 0. Where a total is
// not known the reporter passes all 64 bits set.
enum Qz_PROGRESS : uint32_t {
    Qz_PROGRESS_READ = 0x1,                // stream-borne: data read from a source archive
    Qz_PROGRESS_COMPRESS = 0x2,            // stream-borne: data compressed; a fresh progress stream
    Qz_PROGRESS_COPY = 0x3,                // stream-borne: finished data copied to its target
    Qz_PROGRESS_ENCRYPT = 0x4,             // stream-borne: an encryption pass over item data
    Qz_PROGRESS_EXTRACT = 0x5,             // stream-borne: item data read out; text = target
    Qz_PROGRESS_STORE = 0x6,               // item data written uncompressed
    Qz_PROGRESS_WIPE = 0x7,                // overwriting a file or stream while wiping
    Qz_PROGRESS_ADD_FILE = 0x8,            // one disk file or folder added; text = its name
    Qz_PROGRESS_ADD_ITEM = 0x9,            // a writer writing one item
    Qz_PROGRESS_DIR_LOAD = 0xA,            // loading a directory; ended with text: damaged there
    Qz_PROGRESS_DIR_SAVE = 0xB,            // writing the central directory
    Qz_PROGRESS_EXTRACT_ARCHIVE = 0xC,     // a set extraction: total = entries
    Qz_PROGRESS_EXTRACT_FILE = 0xD,        // one file or folder extracted to disk
    Qz_PROGRESS_SAVE = 0xE,                // saving a delayed-update archive
    Qz_PROGRESS_SAVE_ITEM = 0xF,           // the tree writer around one entry
    Qz_PROGRESS_DELETE_SOURCE = 0x10,      // deleting moved source files: total = files
    Qz_PROGRESS_CLEAR_ARCHIVE_BIT = 0x11,  // reserved: no reporter
    Qz_PROGRESS_CHECKSUM = 0x12,           // verifying an entry: result
    Qz_PROGRESS_AV_CHECK = 0x13,           // the authenticity-stamp check: result
    Qz_PROGRESS_CAV_CHECK = 0x14,          // a signature check
    Qz_PROGRESS_CAV_SIGN_CHECK = 0x15,     // the signature's own verdict: result
    Qz_PROGRESS_CAV_CERT_CHECK = 0x16,     // the signing certificate's verdict: result
    Qz_PROGRESS_VERSION_CHECK = 0x17,      // the version-needed check: result
    Qz_PROGRESS_WIPE_FOLDER = 0x18,        // wiping a folder: total = entries
    Qz_PROGRESS_FORMAT_DISK = 0x19,        // reserved: no reporter
    Qz_PROGRESS_SAVE_ITEM_LINK = 0x1A,     // an entry's link handled by the tree writer: result
    Qz_PROGRESS_COPY_ITEM = 0x1B,          // stream-borne: an existing item copied
    Qz_PROGRESS_INVALID_ITEM_NAME = 0x1C,  // a refused entry name: result 1010
    Qz_PROGRESS_SIGN_ARCHIVE = 0x1D,       // signing the central directory
    Qz_PROGRESS_SIGN_ITEM = 0x1E,          // signing an item or message: result
    Qz_PROGRESS_DELETE_SOURCE_ITEM = 0x1F,  // a moved source that could not be deleted: result
    Qz_PROGRESS_RECIPIENT = 0x21,           // a recipient that cannot be used: result 5
    Qz_PROGRESS_RESOLVE_LINK = 0x27,        // a link held to the end: begin, result once made
    Qz_PROGRESS_FILE_SEARCH = 0x28,         // one file search; text = the search
    Qz_PROGRESS_EXTRACT_SET = 0x2A,         // a set's total uncompressed size, begin then end
    Qz_PROGRESS_ADD_OPEN_FILE = 0x2B,       // reserved: no reporter
    Qz_PROGRESS_TS_REQUEST = 0x2C,          // a timestamp request
    Qz_PROGRESS_TS_EVIDENCE = 0x2D,         // an evidence record
    Qz_PROGRESS_TS_CHECK = 0x2E,            // checking a timestamp
    Qz_PROGRESS_TS_SIGN_CHECK = 0x2F,       // the timestamp signature's verdict
    Qz_PROGRESS_TS_CERT_CHECK = 0x30,       // the time-stamping authority certificate's verdict
    Qz_PROGRESS_TIMESTAMP_ARCHIVE = 0x31,   // timestamping an archive after the fact: total 1
    Qz_PROGRESS_HASH_CHECK = 0x32,          // authentication code of decrypted data: 0 or 1002
    // OpenPGP packets: this plus the packet tag (0x100 to 0x1FF).
    Qz_PROGRESS_PGP_PACKET = 0x100,
    // Added to EXTRACT_ARCHIVE and EXTRACT_FILE when the extraction only
    // tests the data and writes no files.
    Qz_PROGRESS_TEST = 0x10000,
};

// Only passed on to notifications and listeners; the foundation calls
// nothing of an archive item.
class QzArchiveItem;

// The context of one archive operation as callers see it. The foundation
// asks it for interface 0 (the rule above) and nothing else.
// Defined whole in foundation/QzArchiveContext.h.
class QzArchiveContext;

// Answers of QzSplitArchiveListener::onNeedDirectory and askOverwrite; any
// other answer gives up the segment, which ends the run with an error.
namespace QzSplitAnswer {
constexpr unsigned int Retry = 0;  // onNeedDirectory: look in the folder now given
constexpr unsigned int Abort = 4;
// onNeedDirectory: no one answered (the input ended). A reader goes on
// without the volume where it can; a writer, or a set that cannot be read
// without it, aborts.
constexpr unsigned int Unanswered = 5;
}  // namespace QzSplitAnswer

class QzSplitArchiveListener : public QzObject {
  public:
    static constexpr QzIidOf<QzSplitArchiveListener> kIid{QzIid::SplitArchiveListener};

    // segment is 0-based (the last disk of a spanned set: all bits set);
    // newDisk asks for a removable disk to be inserted. Answers in
    // QzSplitAnswer.
    virtual unsigned int onNeedDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                                         QzString& folder) = 0;
    // Called only by the ZIP volume code.
    virtual unsigned int onDisplayError(unsigned short kind) = 0;
    virtual unsigned int askOverwrite(wchar_t const* name, bool& overwrite) = 0;

  protected:
    ~QzSplitArchiveListener() = default;
};

// The notification side of the archive context. Each call hands the report
// to every progress listener of the context, in order, and returns the last
// non-zero answer (0 when all answer 0 or none is registered): 4 asks the
// caller to abort. root and item may be null.
class QzArchiveContextNotify {
  public:
    static constexpr QzIidOf<QzArchiveContextNotify> kIid{QzIid::ArchiveContextNotify};

    virtual unsigned int notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                             Qz_PROGRESS phase, wchar_t const* text,
                                             unsigned long long total) = 0;
    virtual unsigned int notifyProgress(QzArchiveRootFolder* root, QzArchiveItem* item,
                                        Qz_PROGRESS phase, wchar_t const* text,
                                        unsigned long long done, unsigned long long total) = 0;
    // result 0 reports success, any other value the error code that ended
    // the phase.
    virtual unsigned int notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                           Qz_PROGRESS phase, wchar_t const* text,
                                           unsigned int result) = 0;
    // Empty when none was set.
    virtual QzPtr<QzSplitArchiveListener> getSplitListener() = 0;

  protected:
    ~QzArchiveContextNotify() = default;
};

// Usage-mask bits of an item filter (getUsageMask): which criteria are in
// use. The date bits are a Qz_DATE_TYPE (1 access, 2 modification, 4
// creation) shifted by the criterion's place.
namespace QzFilterUsage {
constexpr unsigned int IncludePatterns = 0x01;
constexpr unsigned int ExcludePatterns = 0x02;
constexpr unsigned int IncludeFileTypes = 0x04;
constexpr unsigned int ExcludeFileTypes = 0x08;
constexpr unsigned int MinimumSize = 0x10;
constexpr unsigned int MaximumSize = 0x20;
constexpr unsigned int MinimumDateShift = 8;
constexpr unsigned int MaximumDateShift = 12;
constexpr unsigned int OlderThanShift = 16;
constexpr unsigned int NewerThanShift = 20;
}  // namespace QzFilterUsage

// Filter flag 1: names compared case-sensitively; without it names and
// patterns are lower-cased.
constexpr unsigned int QZ_FILTER_CASE_SENSITIVE = 0x1;
// Filter flags 2 and 4: "newer than" counts back from the start of the
// reference day, "older than" from its end (23:59:58), instead of from the
// reference date itself.
constexpr unsigned int QZ_FILTER_NEWER_FROM_DAY_START = 0x2;
constexpr unsigned int QZ_FILTER_OLDER_FROM_DAY_END = 0x4;

// File-type bits of the include and exclude types.
constexpr unsigned int QZ_FILTER_TYPE_HIDDEN = 0x2;  // the DOS hidden bit
constexpr unsigned int QZ_FILTER_TYPE_FOLDER = 0x10;
constexpr unsigned int QZ_FILTER_TYPE_FILE = 0x80;  // and every kind not listed
constexpr unsigned int QZ_FILTER_TYPE_BLOCK_DEVICE = 0x100;
constexpr unsigned int QZ_FILTER_TYPE_CHAR_DEVICE = 0x200;
constexpr unsigned int QZ_FILTER_TYPE_LINK = 0x400;
constexpr unsigned int QZ_FILTER_TYPE_FIFO = 0x1000;
constexpr unsigned int QZ_FILTER_TYPE_SOCKET = 0x2000;

// Interface 39; its QzPersistMemory part (the binary record) answers 35. A
// multi-string is a run of NUL-terminated strings ended by an empty one.
class QzItemFilter : public QzPersistMemory, public QzObject {
  public:
    static constexpr QzIidOf<QzItemFilter> kIid{QzIid::ItemFilter};

    virtual unsigned int getUsageMask() = 0;
    virtual void setUsageMask(unsigned int mask) = 0;
    // mask = (mask without select) with bits.
    virtual void setUsageMask(unsigned int bits, unsigned int select) = 0;
    virtual unsigned int getFilterFlags() = 0;
    virtual void setFilterFlags(unsigned int flags) = 0;
    // flags = (flags without clear) with set.
    virtual void setFilterFlags(unsigned int set, unsigned int clear) = 0;
    // Null when empty.
    virtual wchar_t const* getName() = 0;
    virtual void setName(wchar_t const* name) = 0;
    virtual wchar_t const* getDescription() = 0;
    virtual void setDescription(wchar_t const* description) = 0;
    // The patterns as a multi-string, null when there are none; valid until
    // the next call of the same operation or a reset.
    virtual wchar_t const* getIncludePattern() = 0;
    // Adds one pattern (lower-cased unless flag 1, trailing "/" removed); an
    // empty one or one already in the list adds nothing, a null one throws
    // QzException 104.
    virtual void addIncludePattern(wchar_t const* pattern) = 0;
    // Removes the first equal pattern (normalised as for adding).
    virtual void removeIncludePattern(wchar_t const* pattern) = 0;
    // Replaces the list from a multi-string (null empties it).
    virtual void setIncludePattern(wchar_t const* patterns) = 0;
    virtual wchar_t const* getExcludePattern() = 0;
    virtual void addExcludePattern(wchar_t const* pattern) = 0;
    virtual void removeExcludePattern(wchar_t const* pattern) = 0;
    virtual void setExcludePattern(wchar_t const* patterns) = 0;
    // Setting a criterion sets its usage bit; its neutral value clears it.
    virtual unsigned int getIncludeFileTypes() = 0;
    virtual void setIncludeFileTypes(unsigned int types) = 0;
    virtual unsigned int getExcludeFileTypes() = 0;
    virtual void setExcludeFileTypes(unsigned int types) = 0;
    virtual unsigned long long getMinSize() = 0;
    virtual void setMinSize(unsigned long long size) = 0;
    virtual unsigned long long getMaxSize() = 0;
    virtual void setMaxSize(unsigned long long size) = 0;
    // The getters read type 1 as access, 4 as creation and any other value
    // as modification; the setters ignore types other than 1, 2 and 4.
    virtual QzDate getMinDate(Qz_DATE_TYPE type) = 0;
    virtual void setMinDate(QzDate const& date, Qz_DATE_TYPE type) = 0;
    virtual QzDate getMaxDate(Qz_DATE_TYPE type) = 0;
    virtual void setMaxDate(QzDate const& date, Qz_DATE_TYPE type) = 0;
    virtual QzDateSpan getNewerDate(Qz_DATE_TYPE type) = 0;
    virtual void setNewerDate(QzDateSpan const& span, Qz_DATE_TYPE type) = 0;
    virtual QzDateSpan getOlderDate(Qz_DATE_TYPE type) = 0;
    virtual void setOlderDate(QzDateSpan const& span, Qz_DATE_TYPE type) = 0;
    // The moment the newer and older spans count back from.
    virtual QzDate getRelativeDate() = 0;
    virtual void setRelativeDate(QzDate const& date) = 0;
    // The type, size and date criteria in use and, when the record's name is
    // valid and the filter has name patterns, isNameMatch on it.
    virtual bool isMatch(QzStat const& stat) = 0;
    // At least one include pattern (when that criterion is in use) and no
    // exclude pattern matches, by the Unix wildcard rules. Null throws 104.
    virtual bool isNameMatch(wchar_t const* name) = 0;
    // No criterion in use; name and description are kept.
    virtual void reset() = 0;
    // ORs other's flags into these, then copies each criterion whose bit is
    // in other's usage mask and in mask. Null throws 104.
    virtual void merge(QzItemFilter* other, unsigned int mask) = 0;

  protected:
    ~QzItemFilter() = default;
};

class QzItemFilterListener : public QzObject {
  public:
    // What the library is about to do with the candidate.
    enum FILTER_ACTION : uint32_t {
        FILTER_ADD_FILE = 0,  // a file from disk, about to be added
    };
    // The listener may change stat. 0 takes the candidate, 4 aborts the
    // operation, any other answer leaves the candidate out.
    virtual unsigned int onFilterItem(QzArchiveRootFolder* root, wchar_t const* name, QzStat& stat,
                                      FILTER_ACTION action) = 0;

  protected:
    ~QzItemFilterListener() = default;
};

// The foundation makes its working filters through the archive layer's
// qzCreateItemFilter, which the archive layer registers here at start-up (a
// lower layer cannot call a higher one directly). Null removes it.
using QzItemFilterFactory = QzPtr<QzItemFilter> (*)();
void qzSetItemFilterFactory(QzItemFilterFactory factory) noexcept;
// A new, empty filter from the registered factory; QzException 102 when none
// is registered or it yields none.
QzPtr<QzItemFilter> qzNewItemFilter();

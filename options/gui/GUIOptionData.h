#pragma once
// The option set of the windowed program: a flag word and a few numbers of
// its own, five default folders with their modes, a temporary folder, the
// office-document filter, the certificate warning thresholds, and the
// common option data, mail-attachment, list-view and virus-scan records.
// The command line carries it so that a policy written for the windowed
// program loads, saves, signs and applies without loss; its values are
// stored, reported, reset, persisted and locked, not acted on.
#include <cstdint>

#include "foundation/object/QzString.h"
#include "options/policy/QzPolicyData.h"
#include "options/settings/ConnectionSettings.h"
#include "options/settings/MailAttachData.h"
#include "options/settings/ViewOptionData.h"
#include "options/store/CommonOptionData.h"

enum Qz_PATH_TYPE : uint32_t {
    Qz_PATH_EXTRACT = 0,
    Qz_PATH_ADD = 1,
    Qz_PATH_OPEN = 2,
    Qz_PATH_SAVE = 3,
    Qz_PATH_SECURE_SAVE = 5,
};

// Bits of the windowed program's flag word that the set itself reads.
namespace QzWindowFlag {
constexpr uint32_t ReopenExclusive = 0x10;  // a saved archive reopens with share mode 0
}  // namespace QzWindowFlag

// Bits of the mail-attachment flag word that the set itself reads.
namespace QzAttachFlag {
constexpr uint32_t Encrypt = 0x10;
constexpr uint32_t Sign = 0x20;
}  // namespace QzAttachFlag

// Bits of the virus-scan record's flag word.
namespace QzVirusScanFlag {
constexpr uint32_t ProgramOn = 0x1;  // the named program is used
constexpr uint32_t Scan = 0x2;
}  // namespace QzVirusScanFlag

// Bits of the office-document flag word: any of the kinds sets AnyKind.
namespace QzOfficeFlag {
constexpr uint32_t FilterOn = 0x1;
constexpr uint32_t AnyKind = 0x2;
constexpr uint32_t Kinds = 0xE0;
}  // namespace QzOfficeFlag

class QzGUIOptionData : public QzCommonOptionData, public QzPersistMemory {
  public:
    virtual unsigned int getPathMode(Qz_PATH_TYPE type) = 0;
    virtual void setPathMode(Qz_PATH_TYPE type, unsigned int mode) = 0;
    // Null when none is stored or for a type without folder.
    virtual wchar_t const* getPath(Qz_PATH_TYPE type) = 0;
    virtual void setPath(Qz_PATH_TYPE type, wchar_t const* path) = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

  protected:
    ~QzGUIOptionData() = default;
};

class GUIOptionData final : public QzImplements<QzGUIOptionData> {
  public:
    static constexpr QzIidOf<GUIOptionData> kIid{QzIid::GUIOptionDataClass};

    // Null session: 104.
    static QzPtr<GUIOptionData> create(QzSession* session);

    void* getInterface(unsigned int id) override;

    unsigned int getInt32(unsigned int id, uint32_t* value) override;
    unsigned int setInt32(unsigned int id, uint32_t value) override;
    unsigned int getInt64(unsigned int id, uint64_t* value) override;
    unsigned int setInt64(unsigned int id, uint64_t value) override;
    unsigned int getString(unsigned int id, wchar_t const** text) override;
    unsigned int setString(unsigned int id, wchar_t const* text) override;
    QzOptionObject objectKind(unsigned int id) override;
    unsigned int setStatus(unsigned int id, unsigned int status, unsigned int mask) override;

    // Passed to the common option data unchanged; without one: 102.
    void addFilter(QzItemFilter* filter, unsigned int kind);
    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override;
    unsigned int getFilterCount(unsigned int kind);
    QzPtr<QzItemFilter> getFilter(unsigned int index, unsigned int kind);
    void removeFilter(QzItemFilter* filter, unsigned int kind);
    void addCompressProfile(QzCompressProfile* profile);
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override;
    unsigned int getCompressProfileCount();
    QzPtr<QzCompressProfile> getCompressProfile(unsigned int index);
    void removeCompressProfile(QzCompressProfile* profile);
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override;
    void setDefaultCompressProfile(QzCompressProfile* profile);
    bool isCreateOptionEnabled(unsigned int option);
    void verifyCertificates();
    Qz_OPTION_TYPE getOptionType() override { return Qz_OPTION_GUI; }

    void reset();
    void initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int flags);

    unsigned int getPathMode(Qz_PATH_TYPE type) override;
    void setPathMode(Qz_PATH_TYPE type, unsigned int mode) override;
    wchar_t const* getPath(Qz_PATH_TYPE type) override;
    void setPath(Qz_PATH_TYPE type, wchar_t const* path) override;
    bool isDirty() override;
    void setDirty(bool on) override { dirty = on; }

    // The document. With document set, element is a document holding
    // "velbor"; otherwise element is the parent of "velborw" and its
    // siblings (the "policy" element). Null: 104.
    bool loadXML(QzXMLElement* element, bool document, unsigned int flags);
    void saveXML(QzXMLElement* element, bool document, unsigned int flags);
    // The option file: 0 loaded, 5 not, 109 an exception; null path: 104.
    unsigned int load(wchar_t const* path, unsigned int flags);
    // 1 written, 0 not; null path: 104.
    unsigned int save(wchar_t const* path, unsigned int flags);
    bool loadFile(wchar_t const* path, unsigned int flags);
    // Written to a temporary beside the file and renamed over it, so a
    // failure leaves the old file whole. Flag 0x1: a fresh document.
    bool saveFile(wchar_t const* path, unsigned int flags);
    // The kept document's text; flag 0x1 empties it first.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;
    // Null data or size 0: 104. Reads at most size bytes.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;

    // Makes policy the policy in force (null: none).
    void setPolicy(QzPolicyData3* policy) { policyInForce = policy; }
    CommonOptionData* getCommon() const noexcept { return common.get(); }
    QzXMLElement* getDocument() const noexcept { return document.get(); }

    // The fields, as the document names them.
    uint16_t showLog = 0;
    QzString certExpireThreshold;
    uint32_t flags = 0;
    uint32_t fileWipe = 0;
    uint16_t mru = 0;
    uint16_t tempDelete = 0;
    QzString tempPath;
    struct Folder {
        QzString path;
        uint32_t mode = 2;
    };
    Folder folders[6];  // by Qz_PATH_TYPE; 4 is unused
    uint32_t officeFlags = 0;
    QzString officeFilter;
    VirusScanData virusScan;

  private:
    // The raw objects, passed to the common store.
    unsigned int getObject(unsigned int id, void** object) override;
    unsigned int setObject(unsigned int id, void* object) override;

    explicit GUIOptionData(QzSession* session);
    ~GUIOptionData() override = default;

    CommonOptionData& requireCommon() const;
    // Clears the dirty flags of the set and of its records.
    void setClean();
    Folder* folder(Qz_PATH_TYPE type);
    unsigned int lockStatus(unsigned int id) const;
    // The own numbers and texts, by option-data id.
    uint32_t ownNumber(unsigned int id);
    void putNumber(unsigned int id, uint32_t value);
    wchar_t const* ownText(unsigned int id);
    void putText(unsigned int id, wchar_t const* text);
    void restoreDefault(unsigned int id);

    bool dirty = false;
    QzPtr<CommonOptionData> common;
    QzPtr<MailAttachData> mailAttach;
    QzPtr<ViewOptionData> view;
    QzPtr<QzPolicyData3> policyInForce;
    QzPtr<QzXMLElement> document;
};

QzPtr<GUIOptionData> qzCreateGUIOptionData(QzSession* session);

// Whether the windowed program has a virus scanner of its own built in: it
// has none, so always false (an outside scanner is set in the virus-scan
// record instead).
bool qzIsEnabledAV() noexcept;

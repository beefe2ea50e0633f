#pragma once
// The settings the command-line and the windowed program share: the create,
// extract, encryption and signing profiles, the item filter and compression
// profile lists, the self-extractor options, the certificate configuration,
// the FIPS 140 setting and the recipient-group file, reached by option-data
// id and turned into the options of one archive operation.
#include <cstdint>
#include <vector>

#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"
#include "options/profiles/CompressProfileData.h"
#include "options/profiles/CreateProfileData.h"
#include "options/profiles/EncryptProfileData.h"
#include "options/profiles/ExtractProfileData.h"
#include "options/profiles/ItemFilterData.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/profiles/QzProfileCertificates.h"
#include "options/profiles/SignProfileData.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/SfxOptionData.h"

class CommonOptionData final : public QzImplements<QzCommonOptionData> {
  public:
    // Null session: 104. Without a certificate search none is used.
    static QzPtr<CommonOptionData> create(Qz_OPTION_TYPE type, QzSession* session,
                                          QzProfileCertificates* certificates);

    void* getInterface(unsigned int id) override;

    unsigned int getInt32(unsigned int id, uint32_t* value) override;
    unsigned int setInt32(unsigned int id, uint32_t value) override;
    unsigned int getInt64(unsigned int id, uint64_t* value) override;
    unsigned int setInt64(unsigned int id, uint64_t value) override;
    unsigned int getString(unsigned int id, wchar_t const** text) override;
    unsigned int setString(unsigned int id, wchar_t const* text) override;
    QzOptionObject objectKind(unsigned int id) override;
    unsigned int setStatus(unsigned int id, unsigned int status, unsigned int flags) override;

    // Filter list. Null filter or record: 104.
    void addFilter(QzItemFilter* filter, unsigned int kind);
    void addItem(ItemFilterData* record);
    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override;
    unsigned int getFilterCount(unsigned int kind) const;
    QzPtr<QzItemFilter> getFilter(unsigned int index, unsigned int kind) const;
    // By identity; the element it was bound to is emptied.
    void removeFilter(QzItemFilter* filter, unsigned int kind);
    std::vector<QzPtr<ItemFilterData>> const& filterRecords() const noexcept { return filters; }

    // Compression profiles. A name already in the list adds nothing.
    void addCompressProfile(QzCompressProfile* profile);
    void addItem(CompressProfileData* record);
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override;
    unsigned int getCompressProfileCount() const noexcept {
        return static_cast<unsigned int>(profiles.size());
    }
    // An index past the end: 104.
    QzPtr<QzCompressProfile> getCompressProfile(unsigned int index) const;
    void removeCompressProfile(QzCompressProfile* profile);
    std::vector<QzPtr<CompressProfileData>> const& profileRecords() const noexcept {
        return profiles;
    }
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override { return defaultProfile; }
    void setDefaultCompressProfile(QzCompressProfile* profile) { defaultProfile = profile; }
    Qz_OPTION_TYPE getOptionType() override { return optionType; }

    // Defaults, with the built-in filters and profiles re-added; the lists
    // keep what they hold.
    void reset();
    // Empties both lists and clears the modified flag.
    void clear();
    // The revocation sources and the FIPS request to the session; a FIPS
    // request the session cannot meet throws 100.
    void setSessionFlags();
    void initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int flags);

    // The built-in item filters and compression profiles that are missing.
    void validateFilters();
    void validateCompressProfiles();
    // resetProfiles: both profiles of the kind to their defaults; verify: a
    // profile whose certificate is missing or no longer acceptable gets a
    // default from the personal store (none acceptable: it stays as it is).
    // A personal store that cannot be opened or listed throws 102.
    void validateEncryptProfiles(bool resetProfiles, bool verify);
    void validateSignProfiles(bool resetProfiles, bool verify);
    void verifyCertificates();
    // The default recipient (forEncryption) or signer of the X.509 or the
    // OpenPGP profile; flags are the profile's (1 strict, 2 count revocation).
    QzCertificatePtr getDefaultCertificate(bool forEncryption, unsigned int flags);
    QzCertificatePtr getDefaultCertificatePGP(bool forEncryption, unsigned int flags);
    // Has a private key and passes the X.509 profile's personal filters.
    bool matchCertificate(QzCertificate* certificate, bool forEncryption, unsigned int flags);

    // The X.509 encryption and signing settings brought into what FIPS 140
    // mode allows.
    void enableFIPS();
    bool verifyEncryptFIPS();
    bool verifySignatureFIPS();
    // 1 signing, 2 and 4 features the compatibility setting excludes.
    bool isCreateOptionEnabled(unsigned int createOption);

    // The "common" element. Saving with QzOptionSave::NewDocument writes every
    // record into a new element; otherwise each goes back into its own. A
    // null element throws 104.
    void saveXML(QzXMLElement* element, unsigned int flags);
    // Replaces both lists, overwrites what the element supplies, re-adds the
    // built-ins. A number that no option id could store is reported in
    // loadWarnings and gets its default.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    std::vector<QzString> loadWarnings;

    bool isModified() const noexcept { return modified; }
    void setModified(bool on) noexcept { modified = on; }

    CreateProfileData createProfile;
    ExtractProfileData extractProfile;
    EncryptProfileData encryptProfile{false};
    EncryptProfileData encryptProfilePGP{true};
    SignProfileData signProfile{false};
    SignProfileData signProfilePGP{true};
    QzPtr<SfxOptionData> sfxOptions;
    QzPtr<CertConfigData> certConfig;
    uint16_t fips140 = 0;
    QzString groupFile;

    QzSession* getSession() const noexcept { return session.get(); }
    QzProfileCertificates* getCertificateSearch() const noexcept { return certificates.get(); }

  private:
    // The raw objects, reached through the typed accessors; the stores
    // over this one pass them on.
    friend class CLIOptionData;
    friend class GUIOptionData;
    unsigned int getObject(unsigned int id, void** object) override;
    unsigned int setObject(unsigned int id, void* object) override;

    CommonOptionData(Qz_OPTION_TYPE type, QzSession* session, QzProfileCertificates* certificates);
    ~CommonOptionData() override;

    // One row per option-data id: what get, set, setStatus and the reset of
    // one field read.
    struct Row;
    static Row const kRows[];
    static Row const* findRow(unsigned int id);
    void resetField(Row const& row);
    void checkLoadedRanges(QzXMLElement* element);
    QzProfileCertificates* requireSearch();  // none: 102
    void verifyProfilePair(bool forEncryption);
    QzCertificateIteratorPtr personalCertificates();
    // The status word with the profile's revocation rule and strict test.
    unsigned int checkedStatus(QzCertificate* certificate, unsigned int flags, bool forEncryption);

    std::vector<QzPtr<ItemFilterData>> filters;
    std::vector<QzPtr<CompressProfileData>> profiles;
    QzPtr<QzCompressProfile> defaultProfile;
    QzSessionPtr session;
    QzPtr<QzProfileCertificates> certificates;
    QzCertificateStorePtr personalStore;  // opened by the first default choice
    Qz_OPTION_TYPE optionType;
    QzBuffer passphraseOut;
    bool modified = false;
};

// Encryption algorithm and key length, or signing hash, checked against what
// the session's provider offers (fipsOnly: only what FIPS 140 allows) and
// replaced by the first usable one; true when replaced. fipsCount: the
// offered algorithms FIPS allows (hashes: approved for signing).
bool qzAdjustEncryptionAlgorithm(QzSession* session, unsigned int& algorithmId,
                                 unsigned int& keyBits, unsigned int& fipsCount, bool fipsOnly);
bool qzAdjustSigningAlgorithm(QzSession* session, unsigned int& hashId, unsigned int& fipsCount,
                              bool fipsOnly);
uint16_t qzGetDefaultFIPS() noexcept;

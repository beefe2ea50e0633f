// The "common" element: the store's lists, profiles and settings objects,
// each record rewritten in the element it came from.
#include <cstring>

#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"
#include "options/xml/XMLRecordFields.h"

namespace {

// The entry with the null name ends the table. The same table serves saving and loading, so both
// directions agree on the two words.
_NAME_CODE const kFIPS[] = {{"disable", 0}, {"enable", 1}, {nullptr, 0}};

// Each record into its own element, or into a new child of the list.
template <class Record>
void saveList(QzXMLElement* list, char const* childName, std::vector<QzPtr<Record>> const& records,
              unsigned int flags) {
    // Records are written in the order of the vector, but one that already has an element is
    // rewritten where that element stands; only new children go to the end of the list.
    // NewDocument ignores the old elements, which belong to another tree than the one being
    // filled.
    for (auto const& record : records) {
        QzPtr<QzXMLElement> into;
        if (record->getElement() && !(flags & QzOptionSave::NewDocument))
            into = record->getElement();
        else
            into = list->addElement(childName, false);
        record->saveXML(into.get(), flags);
    }
}

// A profile of one of the single-profile lists.
template <class Profile>
void saveSingle(QzXMLElement* common, char const* listName, char const* childName,
                char const* defaultName, Profile& profile, unsigned int flags) {
    // The list element is looked up first and made only when absent, so repeated saves into one
    // document do not pile up lists of the same name.
    QzPtr<QzXMLElement> list = common->addElement(listName, true);
    list->addAttribute("default", defaultName);
    QzPtr<QzXMLElement> into;
    if (profile.getElement() && !(flags & QzOptionSave::NewDocument))
        into = profile.getElement();
    else
        into = list->addElement(childName, false);
    profile.saveXML(into.get(), flags);
}

// Takes the first child whatever its name and ignores later ones. On false the profile was not
// touched and keeps the values it had before the call, which in loadXML are those left by clear().
template <class Profile>
bool loadSingle(QzXMLElement* common, char const* listName, Profile& profile,
                CommonOptionData* store) {
    QzPtr<QzXMLElement> list = common->findElement(listName);
    if (!list || list->getElementCount() == 0) return false;
    profile.loadXML(list->getElement(0).get(), store, 0);
    return true;
}

// The first child of a single-profile list, or null.
QzPtr<QzXMLElement> profileElement(QzXMLElement* common, char const* listName) {
    QzPtr<QzXMLElement> list = common->findElement(listName);
    return list && list->getElementCount() ? list->getElement(0) : QzPtr<QzXMLElement>();
}

bool named(QzXMLElement* element, char const* name) {
    // An element may have no name, and strcmp must not be given a null pointer.
    char const* own = element->getName();
    return own && std::strcmp(own, name) == 0;
}

}  // namespace

void CommonOptionData::saveXML(QzXMLElement* element, unsigned int flags) {
    qzRequireElement(element);
    qzWriteNameAttribute(element, "fips140", kFIPS, fips140);
    qzWriteTextAttribute(element->addElement("group_file", true).get(), "name", groupFile.c_str());

    // Each list is found or created before its records are saved, so an empty vector still leaves
    // its list element in the document.
    saveList(element->addElement("filter_list", true).get(), "filter", filters, flags);
    QzPtr<QzXMLElement> profileList = element->addElement("compress_profile_list", true);
    if (defaultProfile && defaultProfile->getName())
        qzWriteTextAttribute(profileList.get(), "default", defaultProfile->getName());
    saveList(profileList.get(), "compress_profile", profiles, flags);
    saveSingle(element, "encrypt_profile_list", "encrypt_profile", "{1540-default}", encryptProfile,
               flags);
    saveSingle(element, "encrypt_pgp_profile_list", "encrypt_profile", "{1540-default}",
               encryptProfilePGP, flags);
    saveSingle(element, "sign_profile_list", "sign_profile", "{1542-default}", signProfile, flags);
    saveSingle(element, "sign_pgp_profile_list", "sign_profile", "{1542-default}", signProfilePGP,
               flags);
    saveSingle(element, "create_profile_list", "create_profile", "{1544-default}", createProfile,
               flags);
    saveSingle(element, "extract_profile_list", "extract_profile", "{1546-default}", extractProfile,
               flags);
    if (sfxOptions) sfxOptions->saveXML(element->addElement("sfx_option", true).get(), flags);
    if (certConfig) certConfig->saveXML(element->addElement("cert_config", true).get(), flags);
}

bool CommonOptionData::loadXML(QzXMLElement* element, unsigned int) {
    qzRequireElement(element);
    // The old contents go first, because the lists below are filled by appending and absent
    // elements leave their settings alone. The warnings are emptied separately so that they
    // describe this load only.
    clear();
    loadWarnings.clear();
    unsigned int code = 0;
    // A missing or unknown word leaves fips140 as it was after clear(); code is used only when the
    // read succeeded.
    if (qzReadNameAttribute(element, "fips140", kFIPS, code)) fips140 = static_cast<uint16_t>(code);

    if (QzPtr<QzXMLElement> group = element->findElement("group_file")) {
        // The name is emptied before the read, so a group_file element without a name attribute
        // does not keep an earlier text.
        groupFile.truncate(0);
        qzReadTextAttribute(group.get(), "name", groupFile);
    }
    if (QzPtr<QzXMLElement> list = element->findElement("filter_list")) {
        for (unsigned int i = 0, n = list->getElementCount(); i < n; ++i) {
            QzPtr<QzXMLElement> child = list->getElement(i);
            // Children of other names are skipped, not treated as an error.
            if (!named(child.get(), "filter")) continue;
            QzPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
            record->loadXML(child.get(), 0);
            addItem(record.get());
        }
    }
    // Filters are read and validated before the compress profiles, whose reader is handed this
    // store and can then find the filters in place.
    validateFilters();
    if (QzPtr<QzXMLElement> list = element->findElement("compress_profile_list")) {
        QzString wanted;
        bool const hasDefault = qzReadTextAttribute(list.get(), "default", wanted);
        for (unsigned int i = 0, n = list->getElementCount(); i < n; ++i) {
            QzPtr<QzXMLElement> child = list->getElement(i);
            if (!named(child.get(), "compress_profile")) continue;
            QzPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
            record->loadXML(child.get(), this, 0);
            addItem(record.get());
            // The default is matched by name while the profiles arrive. Should two profiles
            // compare equal to the wanted name, the later one becomes the default.
            if (hasDefault &&
                QzString::compare(record->getProfile()->getName(), wanted.c_str()) == 0)
                defaultProfile = record->getProfile();
        }
    }
    validateCompressProfiles();
    loadSingle(element, "encrypt_profile_list", encryptProfile, this);
    loadSingle(element, "encrypt_pgp_profile_list", encryptProfilePGP, this);
    loadSingle(element, "sign_profile_list", signProfile, this);
    loadSingle(element, "sign_pgp_profile_list", signProfilePGP, this);
    bool const created = loadSingle(element, "create_profile_list", createProfile, this);
    loadSingle(element, "extract_profile_list", extractProfile, this);
    // FIPS mode and Compat204 exclude each other here as in enableFIPS, so a stored flag is
    // dropped once the create profile has been read. fips140 was read at the top, which this test
    // relies on.
    if (created && fips140 != 0) createProfile.flags &= ~QzCreateFlag::Compat204;
    // Has to follow the profile loads: it overwrites fields they have just filled, and run earlier
    // its defaults would be lost again.
    checkLoadedRanges(element);
    if (sfxOptions)
        if (QzPtr<QzXMLElement> child = element->findElement("sfx_option"))
            sfxOptions->loadXML(child.get(), 0);
    if (certConfig)
        if (QzPtr<QzXMLElement> child = element->findElement("cert_config"))
            certConfig->loadXML(child.get(), 0);
    return true;
}

void CommonOptionData::checkLoadedRanges(QzXMLElement* element) {
    // A number the option ids could never store is reported and the field
    // gets its default (the profile readers would clamp it silently).
    struct Range {
        char const* list;
        char const* attribute;
        uint32_t high;
        uint32_t byDefault;
        uint32_t* field;
    };
    // The table needs a uint32_t to point at, while the profile's mask is narrower, so the mask
    // passes through this copy and is stored back at the end.
    uint32_t timeMask = extractProfile.timeMask;
    Range const ranges[] = {
        {"encrypt_profile_list", "min_pwd_len", 260, 8, &encryptProfile.minPasswordLength},
        {"encrypt_profile_list", "max_pwd_len", 260, 250, &encryptProfile.maxPasswordLength},
        {"extract_profile_list", "alt_stream", 3, 1, &extractProfile.altStream},
        {"extract_profile_list", "time_mask", 0xFFFF, 7, &timeMask},
    };
    for (Range const& r : ranges) {
        QzPtr<QzXMLElement> profile = profileElement(element, r.list);
        // The text is read from the element again, because the loaded field no longer shows
        // whether the file held a larger number.
        char const* text = profile ? profile->getAttributeValue(r.attribute) : nullptr;
        unsigned long long value = 0;
        // Absent or non-numeric text is left to what the reader made of it, and the upper bound
        // itself is allowed. For max_pwd_len, 260 passes, while 300 sets the field to 250 and adds
        // a warning.
        if (!text || !qzReadUINT64(text, value) || value <= r.high) continue;
        *r.field = r.byDefault;
        QzString warning;
        warning.append(r.attribute, QZ_COUNT_ALL, 0);
        warning.append(L": the value in the option file is out of range; the default is used");
        loadWarnings.push_back(warning);
    }
    // The narrowing loses nothing: the copy holds either the mask it started from or the default
    // 7.
    extractProfile.timeMask = static_cast<uint16_t>(timeMask);
}

// The policy record: construction and reset, contingency keys, the element
// "policy" and the memory form.
#include "options/policy/PolicyData.h"

#include "certs/CertFactories.h"
#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {

// Keeps the policy record in step with its XML document. Settings live in plain fields and in at
// most one embedded option set; saveXML writes them below a "policy" element, and loadXML resets
// the record before reading them back. The memory form is made from the record's own document,
// which save refreshes first, and the top four bits of its flags choose between the whole policy
// and the bare options.
constexpr uint32_t kModeMask = 0xF0000000;
constexpr uint32_t kModeOptions = 0x10000000;
constexpr uint32_t kModeOptions2 = 0x20000000;
constexpr unsigned int kStoreMemory = 0x20;
constexpr unsigned int kAddByDate = 6;

}  // namespace

QzPtr<PolicyData> qzCreatePolicyData(QzSession* session, Qz_OPTION_TYPE type) {
    return PolicyData::create(session, type);
}

// The session is checked here because the constructor hands it straight to the option data it
// creates.
QzPtr<PolicyData> PolicyData::create(QzSession* session, Qz_OPTION_TYPE type) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<PolicyData>(new PolicyData(session, type));
}

// Only the command line and windowed types get an option set; with any other type optionData()
// answers null. reset comes last, as it also resets the option set made just before.
PolicyData::PolicyData(QzSession* s, Qz_OPTION_TYPE type)
    : session(s), document(qzCreateXMLDocument(nullptr)), optionType(type) {
    if (type == Qz_OPTION_CLI) cliData = CLIOptionData::create(s);
    if (type == Qz_OPTION_GUI) guiData = GUIOptionData::create(s);
    reset();
}

// The record is asked before the embedded data, so a request for the memory form gets the policy's
// own and not that of the options inside it.
void* PolicyData::getInterface(unsigned int id) {
    // The newest version answers for the older ones.
    if (void* own = qzAnswer<QzPart<QzPolicyData3, QzIid::PolicyData, QzIid::PolicyData2,
                                    QzIid::PolicyData3, QzIid::PolicyDataClass>,
                             QzPersistMemory>(this, id))
        return own;
    if (cliData) return cliData->getInterface(id);
    if (guiData) return guiData->getInterface(id);
    return nullptr;
}

QzCommonOptionData* PolicyData::optionData() const noexcept {
    if (cliData) return cliData.get();
    if (guiData) return guiData.get();
    return nullptr;
}

// Covers only the lock words, the check flags and the embedded options. Contingency keys, comment,
// signer and document survive, so loadFile clears the keys and signers itself.
void PolicyData::reset() {
    locks = PolicyLockWords{};
    keyFlags = 1;
    strictFlags = 0xff;
    crlFlags = 2;
    if (cliData) cliData->reset();
    if (guiData) guiData->reset();
}

// Clears the mask bits, then sets all of value, even bits outside the mask: 0xF0 with mask 0x30
// and value 0x10 becomes 0xD0. Groups other than 0 and 1 are ignored.
void PolicyData::setLockGroupFlags(unsigned int group, unsigned int value, unsigned int mask) {
    if (group < 2) locks.lock[group] = (locks.lock[group] & ~mask) | value;
}

void PolicyData::setLockGroupFlags(unsigned int group, unsigned int value) {
    if (group < 2) locks.lock[group] = value;
}

// Never returns null, so callers can add to the result directly.
QzPtr<QzCertificateStore> PolicyData::newMemoryStore() const {
    QzPtr<QzCertificateStore> store =
        qzCreateCertificateStore(session.get(), kStoreMemory, nullptr);
    if (!store) throw QzException(QzErr::MissingObject);
    return store;
}

void PolicyData::setContingencyKeyStore(QzCertificateStore* store) {
    keyStore = nullptr;
    if (!store) return;
    QzPtr<QzCertificateStore> own = newMemoryStore();
    // A copy: certificates the caller adds later are not the policy's.
    QzCertificateIteratorPtr it = store->getIterator(0);
    for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next())
        own->add(c.get(), kAddByDate, nullptr);
    // Assigned only once the copy is complete; if an add throws, the policy is left with no keys
    // instead of some of them.
    keyStore = own;
}

void PolicyData::addContingencyKey(QzCertificate* certificate) {
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    if (!keyStore) keyStore = newMemoryStore();
    keyStore->add(certificate, kAddByDate, nullptr);
}

void PolicyData::setComment(wchar_t const* text) {
    // Emptied first, so that a null text clears the comment.
    comment.truncate(0);
    if (text) comment = text;
}

bool PolicyData::getStat(QzStat* stat) {
    if (stat) *stat = fileStatus;
    return true;
}

// There is at most one signature to report, the central directory's signer, at index 0. It is
// empty until a policy file has been written or read.
QzPtr<QzCertificate> PolicyData::getSignature(unsigned int index) {
    return index == 0 ? signer : QzPtr<QzCertificate>();
}

// ---- the element ----------------------------------------------------------------

void PolicyData::saveXML(QzXMLElement* parent, unsigned int flags) const {
    qzRequireElement(parent);
    QzPtr<QzXMLElement> own = parent->addElement("policy", true);
    if (!own) throw QzException(QzErr::MissingObject);
    QzXMLElement* e = own.get();
    e->addAttribute("version", "2.0");
    e->addAttributeUINT32("lock_flags", locks.lock[0], 16);
    e->addAttributeUINT32("lock_flags1", locks.lock[1], 16);
    e->addAttributeUINT32("partial_lock_flags", locks.partial[0], 16);
    e->addAttributeUINT32("partial_lock_flags1", locks.partial[1], 16);
    e->addAttributeUINT32("contingency_flags", keyFlags, 16);
    e->addAttributeUINT32("strict_flags", strictFlags, 16);
    e->addAttributeUINT32("crl_flags", crlFlags, 16);
    // Added whatever flags the caller passes, so no caller can switch it off.
    unsigned int const dataFlags = flags | QzOptionSave::NoSecrets;
    if (cliData) cliData->saveXML(e, false, dataFlags);
    if (guiData) guiData->saveXML(e, false, dataFlags);
}

bool PolicyData::loadXML(QzXMLElement* parent, unsigned int flags) {
    qzRequireElement(parent);
    // Done before the element is looked for, so settings of an earlier policy do not linger; a
    // false return therefore leaves the defaults in place.
    reset();
    QzPtr<QzXMLElement> own = parent->findElement("policy");
    if (!own) return false;
    QzXMLElement* e = own.get();
    qzReadUINT32Field(e, "lock_flags", locks.lock[0]);
    qzReadUINT32Field(e, "lock_flags1", locks.lock[1]);
    qzReadUINT32Field(e, "partial_lock_flags", locks.partial[0]);
    qzReadUINT32Field(e, "partial_lock_flags1", locks.partial[1]);
    qzReadUINT32Field(e, "contingency_flags", keyFlags);
    qzReadUINT32Field(e, "strict_flags", strictFlags);
    qzReadUINT32Field(e, "crl_flags", crlFlags);
    if (cliData) cliData->loadXML(e, false, flags);
    if (guiData) guiData->loadXML(e, false, flags);
    return true;
}

bool PolicyData::loadText(char const* text, unsigned int flags) {
    document = qzCreateXMLDocument(text);
    if (!document) {
        // An empty document replaces the failed one, so the record still has something to save
        // into. The other fields are untouched in this case, whereas XML without a "policy"
        // element resets them.
        document = qzCreateXMLDocument(nullptr);
        return false;
    }
    return loadXML(document.get(), flags);
}

// ---- the memory form ----------------------------------------------------------------

unsigned int PolicyData::sizeMax(unsigned int flags) const {
    // A save with no buffer answers the size needed.
    return save(nullptr, 0, flags);
}

unsigned int PolicyData::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!document) return 0;
    unsigned int const mode = flags & kModeMask;
    // Any other mode, such as 0x30000000, yields 0 bytes.
    if (mode != 0 && mode != kModeOptions && mode != kModeOptions2) return 0;
    // The record is written into the document before every save, size queries included, so the
    // text reflects the current fields. The mode bits are taken off because they mean nothing to
    // the option data.
    saveXML(document.get(), flags & ~kModeMask);
    if (mode == 0) return document->save(buffer, size, 1);
    QzPtr<QzXMLElement> policy = document->findElement("policy");
    if (!policy) throw QzException(QzErr::MissingObject);
    QzPtr<QzXMLElement> options = qzCreateXMLDocument(nullptr);
    QzPtr<QzXMLElement> root = options->addElement("velbor", true);
    // Only child elements are carried over, so the lock words and check flags, being attributes of
    // "policy", stay behind. The index runs over a count taken once, which relies on append
    // leaving the children of policy in place.
    for (unsigned int i = 0, n = policy->getElementCount(); i < n; ++i)
        root->append(policy->getElement(i).get());
    return options->save(buffer, size, 1);
}

unsigned int PolicyData::load(void const*, unsigned int, unsigned int) {
    return 0;
}

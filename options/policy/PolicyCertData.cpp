// The trusted policy signers and the reader of the trusted-signer file.
#include "options/policy/PolicyCertData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/CertFactories.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "options/xml/OptionTextFile.h"

namespace {

// Reads the list of certificates trusted to sign policies, and the flags that say how strictly
// they are checked, from a text laid out like a registry export. qzLoadFlagsDataFromFile vets and
// reads the file, qzParseFlagsData picks the fields out of its text, and loadRegistry hands the
// certificate bytes to the in-memory store behind the list. Lookups and edits then work on that
// store. A second store, the personal one, is opened only when a private key is asked for.
char const szSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]";
// The opening quote is part of the key, so a search for it cannot stop inside "StrictCheckFlags",
// which ends in the same letters.
char const szFlags[] = "\"Flags\"=dword:";
char const szStrictCheckFlags[] = "\"StrictCheckFlags\"=dword:";
char const szCertificates[] = "\"Certificates\"=hex:";

constexpr unsigned int kStoreMemory = 0x20;
constexpr unsigned int kStorePersonal = 1;
constexpr unsigned int kAddByDate = 6;
// Far above any real list of signers.
constexpr off_t kMaxFileSize = 16 << 20;

// Revocation checking on by default: a trusted signer that has been revoked
// must not sign policies.
constexpr unsigned int kDefaultFlags = QzSignerCheck::Strict | QzSignerCheck::Revocation;

// Like strtoul in base 16 over [p, end): white space, a sign and a 0x
// prefix; too large reads as all ones. The count of characters taken
// (0 when no digit stands there).
size_t readHex(char const* p, char const* end, unsigned int& value) {
    // Kept at the very beginning, because the returned count covers white space, sign and prefix
    // as well as digits; the caller advances by it.
    char const* start = p;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // The prefix counts only with a hex digit behind it. "0x1F" gives 0x1F with 4 characters
    // taken, while "0x," reads just the "0", takes 1 character and leaves the "x" for the caller.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHex(p[2])) p += 2;
    char const* digits = p;
    uint64_t v = 0;
    bool overflow = false;
    for (; p < end && isHex(*p); ++p) {
        unsigned int const d = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        v = v * 16 + d;
        // Clamping at each step keeps v far from the 64-bit limit however many digits follow, and
        // the overflow mark stays set. "1FFFFFFFF" therefore reads as 0xFFFFFFFF.
        if (v > 0xFFFFFFFFu) overflow = true, v = 0xFFFFFFFFu;
    }
    // Without digits, value keeps what the caller had in it.
    if (p == digits) return 0;
    value = overflow ? 0xFFFFFFFFu : static_cast<unsigned int>(v);
    // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF; an overflowed number stays all
    // ones whatever its sign.
    if (negative && !overflow) value = 0u - value;
    return static_cast<size_t>(p - start);
}

char const* find(char const* from, char const* end, char const* key) {
    size_t const n = std::strlen(key);
    // Comparing the remaining length, instead of forming p + n, keeps the pointer inside the text
    // even when the key is longer than what is left.
    for (char const* p = from; end - p >= static_cast<ptrdiff_t>(n); ++p)
        if (std::memcmp(p, key, n) == 0) return p;
    return nullptr;
}

// Throws instead of returning null, so callers can use the result at once.
QzPersistMemory* persistOf(QzCertificateStore* store) {
    auto* form = qzQuery<QzPersistMemory>(*store);
    if (!form) throw QzException(QzErr::MissingObject);
    return form;
}

class PolicyCertData final : public QzImplements<QzPolicyCertData> {
  public:
    explicit PolicyCertData(QzSession* s) : session(s) { reset(); }

    void* getInterface(unsigned int id) override {
        return id == QzIid::PersistMemory ? static_cast<QzPersistMemory*>(this) : nullptr;
    }
    void reset() override {
        flags = kDefaultFlags;
        strictFlags = 0xFF;
        crlFlags = 2;
        list = qzCreateCertificateStore(session.get(), kStoreMemory, nullptr);
    }
    unsigned int getFlags() const override { return flags; }
    void setFlags(unsigned int set, unsigned int clear) override { flags = (flags & ~clear) | set; }
    void setFlags(unsigned int value) override { flags = value; }
    unsigned int getStrictCheckFlags() const override { return strictFlags; }
    void setStrictCheckFlags(unsigned int value) override { strictFlags = value; }
    unsigned int getCrlFlags() const override { return crlFlags; }
    void setCrlFlags(unsigned int value) override { crlFlags = value; }

    QzCertificatePtr isCertInList(QzCertificate* certificate) const override {
        if (!certificate || !list) return {};
        return qzFindCertificate(list.get(), certificate, 0);
    }
    // Returns the personal store's object, not the one passed in, since the private key belongs to
    // that copy. The store is opened on first use and then kept, so later calls search the same
    // one.
    QzCertificatePtr hasPrivateKey(QzCertificate* certificate) override {
        if (!certificate) return {};
        if (!personal) personal = qzCreateCertificateStore(session.get(), kStorePersonal, nullptr);
        if (!personal) return {};
        QzCertificatePtr own = qzFindCertificate(personal.get(), certificate, 0);
        BaseCert* base = own ? qzQuery<BaseCert>(own) : nullptr;
        return base && base->hasPrivateKey() ? own : QzCertificatePtr();
    }
    QzCertificateIteratorPtr getIterator(unsigned int iteratorFlags) override {
        return list ? list->getIterator(iteratorFlags) : QzCertificateIteratorPtr();
    }
    bool addCert(QzCertificate* certificate) override {
        if (!certificate) throw QzException(QzErr::InvalidArgument);
        if (list) list->add(certificate, kAddByDate, nullptr);
        return true;
    }
    // Builds a second store without the matching certificates and swaps it in at the end. If
    // anything throws on the way, the old list is still whole. The loop does not stop at the first
    // match, so duplicates go too; with no match the old store stays.
    bool delCert(QzCertificate* certificate) override {
        if (!certificate) return false;
        if (!list) throw QzException(QzErr::MissingObject);
        QzCertificateStorePtr kept = qzCreateCertificateStore(session.get(), kStoreMemory, nullptr);
        if (!kept) throw QzException(QzErr::MissingObject);
        bool dropped = false;
        QzCertificateIteratorPtr it = list->getIterator(0);
        // A null iterator ends the loop before it starts, so the step expression never calls
        // next() on null.
        for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next()) {
            BaseCert* base = qzQuery<BaseCert>(c);
            if (base && base->isEqual(certificate)) {
                dropped = true;
                continue;
            }
            kept->add(c.get(), kAddByDate, nullptr);
        }
        if (dropped) list = kept;
        return dropped;
    }
    // Leaves no store at all, not an empty one: lookups then answer empty and delCert throws
    // MissingObject for any certificate, until reset makes a new store.
    void clearList() override { list = nullptr; }
    // Answers the remembered default if there is one; otherwise takes the first listed certificate
    // whose private key is in the personal store and remembers it.
    QzCertificatePtr getDefault() override {
        if (!list) return {};
        if (defaultCertificate) return defaultCertificate;
        QzCertificateIteratorPtr it = list->getIterator(0);
        for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next())
            if (QzCertificatePtr own = hasPrivateKey(c.get()))
                return QzCertificatePtr(defaultCertificate = own);
        return {};
    }
    // The certificate must be in the list and have its private key in the personal store; if
    // either fails, the earlier default stays without notice.
    void setDefault(QzCertificate* certificate) override {
        QzCertificatePtr listed = isCertInList(certificate);
        if (!listed) return;
        if (QzCertificatePtr own = hasPrivateKey(listed.get())) defaultCertificate = own;
    }
    unsigned int saveRegistry() override { return 5; }
    unsigned int loadRegistry(wchar_t const* path) override {
        if (!list) return 0;
        QzBuffer bytes;
        if (!path || !qzLoadFlagsDataFromFile(path, flags, strictFlags, bytes)) return 5;
        persistOf(list.get())->load(bytes.getData(), bytes.getSize(), 0);
        return 0;
    }

    unsigned int load(void const* data, unsigned int size, unsigned int) override {
        if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
        return size;
    }
    unsigned int save(void* buffer, unsigned int size, unsigned int) const override {
        return list ? persistOf(list.get())->save(buffer, size, 0) : 0u;
    }
    unsigned int sizeMax(unsigned int) const override {
        return list ? persistOf(list.get())->sizeMax(0) : 0u;
    }

  private:
    ~PolicyCertData() override = default;

    QzPtr<QzSession> session;
    unsigned int flags = kDefaultFlags;
    unsigned int strictFlags = 0xFF;
    unsigned int crlFlags = 2;
    QzCertificateStorePtr list;
    QzCertificateStorePtr personal;
    QzCertificatePtr defaultCertificate;
};

}  // namespace

QzPtr<QzPolicyCertData> qzCreatePolicyCertData(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzPolicyCertData>(new PolicyCertData(session));
}

// Each search starts where the last one ended, so the order is fixed: section, flags, optional
// strict-check flags, certificates. The outputs count only when true is returned, because flags is
// written before the later keys are looked for.
bool qzParseFlagsData(char const* text, size_t length, unsigned int& flags,
                      unsigned int& strictCheckFlags, QzBuffer& certificates) {
    // The text ends at its first NUL.
    if (void const* nul = std::memchr(text, '\0', length))
        length = static_cast<size_t>(static_cast<char const*>(nul) - text);
    char const* end = text + length;
    char const* p = find(text, end, szSection);
    if (!p) return false;
    // sizeof counts the terminating NUL, hence the minus one to land just behind the key.
    p += sizeof szSection - 1;
    p = find(p, end, szFlags);
    if (!p) return false;
    p += sizeof szFlags - 1;
    size_t taken = readHex(p, end, flags);
    if (!taken) return false;
    p += taken;
    // Without this key p does not move and strictCheckFlags is left alone. If the key stood behind
    // the certificates, the next search would begin after them and miss them.
    if (char const* strict = find(p, end, szStrictCheckFlags)) {
        strict += sizeof szStrictCheckFlags - 1;
        taken = readHex(strict, end, strictCheckFlags);
        if (!taken) return false;
        p = strict + taken;
    }
    p = find(p, end, szCertificates);
    if (!p) return false;
    p += sizeof szCertificates - 1;
    // At most a third of the text: two digits and a separator per byte.
    size_t const room = length / 3;
    std::vector<unsigned char> bytes;
    while (p < end) {
        char const c = *p;
        // Separators, line ends and the backslash of a continued line are skipped, so "30,82,\"
        // followed by a new line with "  01" gives the bytes 0x30, 0x82, 0x01.
        if (c == '\r' || c == '\n' || c == ',' || c == '\\' || c == ' ') {
            ++p;
            continue;
        }
        unsigned int value = 0;
        taken = readHex(p, end, value);
        // A lone digit is refused, and so is other text, for which readHex takes 0 characters. The
        // hex bytes must therefore be the last thing in the text: a further key or section makes
        // the parse fail.
        if (taken < 2 || bytes.size() >= room) return false;
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        p += taken;
    }
    // An empty certificate value is still a valid layout; the buffer is emptied so that no earlier
    // bytes remain in it.
    if (bytes.empty())
        certificates.release();
    else
        certificates.assign(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return true;
}

bool qzLoadFlagsDataFromFile(wchar_t const* path, unsigned int& flags,
                             unsigned int& strictCheckFlags, QzBuffer& certificates) {
    std::string const name = qzfs::narrow(path);
    if (name.empty()) return false;
    QzFileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    struct stat st;
    // Checked on the open descriptor, not on the path, so the file examined is the very one read
    // below even if the name is switched meanwhile. Directories, pipes and devices are refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Whoever may change the list may choose the policy: refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    // Tested before the size is passed on for reading, which bounds how much is taken in.
    if (st.st_size > kMaxFileSize) return false;
    std::string text;
    if (!qzReadOptionText(fd.get(), static_cast<size_t>(st.st_size), text)) return false;
    return qzParseFlagsData(text.data(), text.size(), flags, strictCheckFlags, certificates);
}

#pragma once
// The session interface (30): the per-process context of the library -
// locale, paths, flags, the passphrase listener of private keys and the
// registries of compression methods and crypto algorithms. The session is
// also the crypto provider of the system and answers 15 and 123 with that
// side; its store cache and other non-virtual members are reached through
// class number 156 (foundation/Session.h).
#include <cstdint>

#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class QzCompressMethod;

class QzArchiveRootFolder;
class QzBuffer;
class QzCertificateStore;
class QzStat;

// Interface 27: asked for the passphrase of an encrypted entry (or of an
// archive being written). root is the archive, stat the entry, flags 1 (a
// passphrase is wanted), code (method << 16) | 1, attempt 0 for the first
// question about the entry and one more after each passphrase that failed.
// The listener fills passphrase; store is null or a certificate store it
// may name. Answers: 0 the buffer holds a passphrase to try, 4 abort the
// operation, anything else no (further) passphrase.
class QzPasswordListener : public QzObject {
  public:
    static constexpr QzIidOf<QzPasswordListener> kIid{QzIid::PasswordListener};

    static constexpr unsigned int kAnswerPassphrase = 0;
    static constexpr unsigned int kAnswerAbort = 4;
    static constexpr unsigned int kAnswerDecline = 1;

    virtual unsigned int onNeedPassword(QzArchiveRootFolder* root, QzStat const& stat,
                                        unsigned int flags, unsigned int code, unsigned int attempt,
                                        QzBuffer& passphrase, QzPtr<QzCertificateStore>* store) = 0;

  protected:
    ~QzPasswordListener() = default;
};

using QzCompressMethodIterator = QzObjectIterator<QzCompressMethod const*>;
using QzCompressMethodIteratorPtr = QzPtr<QzCompressMethodIterator, QzCompressMethodIterator>;

// Session flag bits.
namespace QzSessionFlag {
constexpr uint32_t Started = 0x0001;      // set at construction; kept and reported
constexpr uint32_t CertTool = 0x0002;     // kept and reported
constexpr uint32_t FIPS = 0x0080;         // setFlags: switch FIPS mode on; getFlags: it is on
constexpr uint32_t FIPSCapable = 0x0100;  // getFlags: FIPS mode can be entered here
constexpr uint32_t FIPSFailed = 0x0200;   // switching FIPS mode on failed; sticks
constexpr uint32_t KeyRings = 0x2000;     // OpenPGP key rings may serve as certificate stores
constexpr uint32_t Fixed = 0x8000;        // neither set nor cleared through setFlags
}  // namespace QzSessionFlag

// The slots after the QzObject ones; Session implements them all, the
// tests' double (tests/support/SessionDouble.h) answers as a session with
// nothing set and nothing on offer.
class QzSession : public QzObject {
  public:
    static constexpr QzIidOf<QzSession> kIid{QzIid::Session};

    // The locale text given at creation; null when none or an empty one was.
    virtual wchar_t const* getLocale() const = 0;
    // The compression methods whose capabilities share a bit with mask (0:
    // all), in table order, as pointers into the process-wide table.
    virtual QzCompressMethodIteratorPtr getCompressMethodIterator(unsigned int mask) = 0;
    // The provider's algorithms of a kind, with every row enabled first.
    virtual QzCryptoAlgIteratorPtr getCryptoAlgIterator(unsigned int kind) = 0;
    // Path 0 the program's folder, 1 the OpenPGP secret and 2 the public key
    // ring; null while unset. Valid until that path is set again. 104 above 2.
    virtual wchar_t const* getPath(unsigned int index) const = 0;
    virtual void setPath(wchar_t const* path, unsigned int index) = 0;
    virtual uint32_t getFlags() const = 0;
    virtual void setFlags(unsigned int value, unsigned int mask) = 0;
    // The listener asked for passphrases of private keys; null removes it.
    virtual void setKeyPasswordListener(QzPasswordListener* listener) = 0;
    // 8: a new empty in-memory certificate store; 50: a new directory
    // certificate source; any other id: empty. param is not used.
    virtual QzPtr<QzObject, QzObject> createObject(unsigned int id, void* param) = 0;

  protected:
    ~QzSession() = default;
};

using QzSessionPtr = QzPtr<QzSession, QzSession>;

// The session of the process. The locale start-up must have run: the
// program's folder, which becomes path 0, is converted from the locale's code
// set. Out of memory: 101.
QzSessionPtr qzCreateSession(wchar_t const* locale);

// The library's build-identification text (a what-string).
char const* qzGetBuildStringTessel();

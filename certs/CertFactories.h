#pragma once
// The entry functions through which the rest of the system obtains
// certificate stores and certificates: stores by their type word, imports
// of certificate files and blobs (PKCS#12, PKCS#7, PEM and DER certificates
// with their keys, CRLs) into new memory stores, single certificates from
// DER, finding a certificate in a store, the issuer lookup, the strict
// check of a status word, and the export of a certificate with its key as
// PKCS#12.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/streams/QzStream.h"

// The strict-check options of the option tables.
namespace QzStrictCheck {
constexpr unsigned int KeyUsage = 0x1;
constexpr unsigned int TimeValid = 0x2;
constexpr unsigned int TimeNesting = 0x4;
}  // namespace QzStrictCheck

// The store of the type word (kind 0x21: the certificate file name); 104
// without a session (or one that is not the system's) and for a type the
// session does not know.
QzCertificateStorePtr qzCreateCertificateStore(QzSession* session, unsigned int type,
                                               wchar_t const* name);
// A new memory store of flags' kind; with bit 31, the session store of the
// type word flags is appended to it. store is not consulted.
QzCertificateStorePtr qzCreateCertificateMemStore(QzSession* session, QzCertificateStore* store,
                                                  unsigned int flags);
// The import store of a file, with keys from keyPath when given. A file
// that cannot be read: QzFileException. Empty when a PKCS#12 passphrase
// was refused.
QzCertificateStorePtr qzCreateCertificateFromFile(QzSession* session, wchar_t const* path,
                                                  wchar_t const* keyPath);
// The import store of a blob; key is an optional separate key blob, name
// labels passphrase requests. Content the import does not know gives an
// empty store; a refused or empty PKCS#12 passphrase gives none at all.
QzCertificateStorePtr CreateCertificate(QzSession* session, unsigned char const* data,
                                        unsigned int size, unsigned char const* key,
                                        unsigned int keySize, wchar_t const* name);
QzCertificateStorePtr qzCreateCertificate(QzSession* session, unsigned char const* data,
                                          unsigned int size, unsigned char const* key,
                                          unsigned int keySize);
// A certificate without a key from DER bytes (one that does not decode has
// no content).
QzCertificatePtr qzCreateCertificateOpenSSL(QzSession* session, QzBuffer const& der,
                                            wchar_t const* friendlyName);
// The store's entry that is certificate or has its identifier.
QzCertificatePtr qzFindCertificate(QzCertificateStore* store, QzCertificate* certificate,
                                   unsigned int flags);
QzCertificatePtr qzCertificateGetIssuer(QzCertificate* certificate, unsigned int flags,
                                        QzDate* date, unsigned int* status, unsigned int* extra);
// Whether the certificate's key may serve the uses asked for (bits of the
// key usage extension): its key usage, where it has one, holds them all;
// for digital signatures also its extended key usage, where it has one,
// names a purpose of signing content (any purpose, e-mail protection, code
// or document signing). The one rule for signing and for verifying.
bool qzKeyUsageAllows(QzCertificate* certificate, unsigned int requiredUsage);
// status with the strict options applied: the key usage asked for (bit
// 0x10 when qzKeyUsageAllows refuses it), the time validity (0x1) and the
// time nesting (0x2) counting only when asked for.
unsigned int qzCertificateStrictCheck(QzSession* session, QzCertificate* certificate,
                                      unsigned int status, unsigned int requiredUsage,
                                      unsigned int options);
// 0, or the status code of the failure; nothing is thrown.
unsigned int qzExportCertificatePKCS12Stream(QzSession* session, QzCertificate* certificate,
                                             QzStream* stream, wchar_t const* password,
                                             unsigned int flags);
// Into a new file of mode 0600 that takes path's name only once it is
// complete; a failure leaves whatever was at path.
unsigned int qzExportCertificatePKCS12(QzSession* session, QzCertificate* certificate,
                                       wchar_t const* path, wchar_t const* password,
                                       unsigned int flags);

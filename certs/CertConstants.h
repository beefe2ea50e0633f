#pragma once
// The numbers the certificate classes, stores and their callers share: the
// property words of getBlob, getText and getDate, the status word of a
// chain check, certificate flags and types, iterator flags, store kinds and
// the error codes of the certificate subsystem.
#include <cstdint>

// A property word: the property in the high 16 bits, modifiers in the low.
namespace QzCertProp {
constexpr uint32_t KindMask = 0xFFFF0000;
constexpr uint32_t ModifierMask = 0x0000FFFF;

constexpr uint32_t DisplayName = 0;        // text: the friendly name, else the subject's CN
constexpr uint32_t Subject = 0x10000;      // DER of the subject name; text: the whole name
constexpr uint32_t DisplayText = 0x10001;  // the friendly name, else CN, OU, O or e-mail
constexpr uint32_t SubjectText = 0x10011;  // as DisplayText without the friendly name
constexpr uint32_t Issuer = 0x20000;       // DER of the issuer name
constexpr uint32_t Serial = 0x30000;       // least significant byte first
constexpr uint32_t NotBefore = 0x40000;    // getDate
constexpr uint32_t NotAfter = 0x50000;     // getDate
constexpr uint32_t CertSHA1 = 0x60000;     // of the certificate's DER
constexpr uint32_t CertMD5 = 0x70000;
constexpr uint32_t PublicKey = 0x80000;  // the subjectPublicKey bits
constexpr uint32_t KeySHA1 = 0x90000;    // of the DER SubjectPublicKeyInfo
constexpr uint32_t KeyMD5 = 0xA0000;
constexpr uint32_t KeyUsage = 0xB0000;       // two bytes, little-endian
constexpr uint32_t Email = 0xC0000;          // text only
constexpr uint32_t UsageFlags = 0xD0000;     // 1 encryption, 2 signing; 4 bytes
constexpr uint32_t One = 0xE0000;            // the 32-bit value 1
constexpr uint32_t KeyID = 0xF0000;          // OpenPGP key ID, 8 bytes
constexpr uint32_t KeyAlgorithm = 0x100000;  // OID text; text "RSA", "DSA" or "Unknown"
constexpr uint32_t SecondKeyID = 0x200000;   // OpenPGP: the second key ID

// CRL properties of the same space.
constexpr uint32_t CRLThisUpdate = 0x40000;
constexpr uint32_t CRLNextUpdate = 0x50000;
constexpr uint32_t CRLRevocationDate = 0x60000;

// Modifiers.
constexpr uint32_t OneValue = 0x0001;    // name text: one attribute's value
constexpr uint32_t HexDER = 0x0002;      // CRL issuer text: its DER in hexadecimal
constexpr uint32_t BlankEach = 0x0004;   // hexadecimal: a blank after each byte
constexpr uint32_t BlankPairs = 0x0008;  // ... after every second byte
constexpr uint32_t NoFriendlyName = 0x0010;
constexpr uint32_t BlankQuads = 0x0020;     // ... after every fourth byte
constexpr uint32_t Reverse = 0x0040;        // getBlob: reversed (serial: big-endian)
constexpr uint32_t SemicolonRDNs = 0x0080;  // whole name on one line, "; " between
}  // namespace QzCertProp

// The status word of a chain check: bits only ever added, 0 good. The
// weights of a trust score follow the groups of this table.
namespace QzCertStatus {
constexpr uint32_t NotTimeValid = 0x1;
constexpr uint32_t NotTimeNested = 0x2;
constexpr uint32_t Revoked = 0x4;
constexpr uint32_t BadSignature = 0x8;
constexpr uint32_t WrongUsage = 0x10;
constexpr uint32_t UntrustedRoot = 0x20;
constexpr uint32_t RevocationUnknown = 0x40;
constexpr uint32_t Cyclic = 0x80;
constexpr uint32_t InvalidExtension = 0x100;
constexpr uint32_t InvalidPolicy = 0x200;
constexpr uint32_t InvalidBasicConstraints = 0x400;
constexpr uint32_t InvalidNameConstraints = 0x800;
constexpr uint32_t NoIssuer = 0x10000;
}  // namespace QzCertStatus

// The certificate status of an OCSP check.
namespace QzOCSPStatus {
constexpr int32_t NotAsked = -2;
constexpr int32_t NoResponder = -1;  // no OCSP URL, or none that parses
constexpr int32_t Good = 0;
constexpr int32_t Revoked = 1;
constexpr int32_t Unknown = 2;  // also: no answer that could be trusted
}  // namespace QzOCSPStatus

// getFlags.
namespace QzCertFlag {
constexpr uint32_t SelfSigned = 0x1;
constexpr uint32_t NotCA = 0x2;
constexpr uint32_t Disabled = 0x4;  // an OpenPGP key marked disabled
}  // namespace QzCertFlag

// verifySigner bits.
namespace QzSignerBits {
constexpr uint32_t SignatureVerifies = 0x2;
constexpr uint32_t NameMatches = 0x4;
constexpr uint32_t Both = 0x7;
constexpr uint32_t SameCertificate = 0xF;
constexpr uint32_t SelfSignedBit = 0x8;
}  // namespace QzSignerBits

// hasName.
namespace QzNameKind {
constexpr uint32_t CommonName = 0x1;
constexpr uint32_t Email = 0x2;
constexpr uint32_t DNS = 0x4;
constexpr uint32_t OfIssuer = 0x1000;
}  // namespace QzNameKind

// getType.
namespace QzCertKind {
constexpr uint32_t X509 = 1;
constexpr uint32_t OpenPGP = 2;
}  // namespace QzCertKind

// The flags of getIterator and select.
namespace QzIterFlag {
constexpr uint32_t X509Only = 0x1;
constexpr uint32_t OpenPGPOnly = 0x2;
constexpr uint32_t WithKey = 0x10;
constexpr uint32_t WithoutKey = 0x20;
constexpr uint32_t Disabled = 0x40;
constexpr uint32_t RSA = 0x100;
constexpr uint32_t PGPEncrypt = 0x200;
constexpr uint32_t X509Sign = 0x400;
constexpr uint32_t PGPSign = 0x800;
constexpr uint32_t AnyCriterion = 0x80000000;
}  // namespace QzIterFlag

// findBySubject.
namespace QzSubjectFlag {
constexpr uint32_t Name = 0x10000;
constexpr uint32_t Email = 0x20000;
constexpr uint32_t KeyID = 0x40000;
constexpr uint32_t PreferEncryption = 0x1000000;
constexpr uint32_t PreferSigning = 0x2000000;
// Only candidates of one kind: X.509 certificates, or OpenPGP keys.
constexpr uint32_t X509Only = 0x100000;
constexpr uint32_t OpenPGPOnly = 0x200000;
constexpr uint32_t Default = Name | PreferEncryption;
}  // namespace QzSubjectFlag

// The passphrase request word of the key-password listener.
namespace QzKeyRequest {
constexpr uint32_t Existing = 0x1;
constexpr uint32_t New = 0x2;
constexpr uint32_t File = 0x100;
constexpr uint32_t PrivateKey = 0x200;
}  // namespace QzKeyRequest

// The add modes of the stores.
namespace QzAddMode {
constexpr uint32_t KeepNew = 1;       // database: an equal one stored gives empty
constexpr uint32_t ReturnOld = 2;     // database: an equal one stored is returned
constexpr uint32_t Replace = 3;       // the stored one is replaced
constexpr uint32_t Always = 4;        // no equality test
constexpr uint32_t Keep = 5;          // collection: the stored one stays
constexpr uint32_t ReplaceOlder = 6;  // the stored one goes when the new starts later
}  // namespace QzAddMode

// Session flag bits that the certificate code reads.
namespace QzCertSessionFlag {
constexpr uint32_t StaticCRL = 0x2;
constexpr uint32_t OCSP = 0x10;
}  // namespace QzCertSessionFlag

namespace QzCertErr {
constexpr uint32_t NoPassphrase = 6;         // a passphrase was needed and not given
constexpr uint32_t NotAnException = 109;     // a failure that was no QzException
constexpr uint32_t RecordVersion = 1111;     // a signature record of another version
constexpr uint32_t TimestampRefused = 1121;  // a time-stamp answer refused or not the request's
constexpr uint32_t StoreUnreadable = 1600;   // a store cannot be opened or read
constexpr uint32_t StoreUnwritable = 1601;   // a store's saved form cannot be written
}  // namespace QzCertErr

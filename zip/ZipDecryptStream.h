#pragma once
// The decrypting streams of ZIP entries as the reader stacks them: the
// WinZip AES and strong-encryption streams wrapped so that verification
// asks them for their authentication result, which reads the rest of the
// entry's ciphertext first (a decoder may stop before the last byte) and
// throws the stream's failure (1107) when the code or MAC differs.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/QzHash.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipVerify.h"

class ZipArchiveItem;

// Error codes of reading encrypted entries.
namespace QzZipDecryptErr {
constexpr uint32_t WrongPassphrase = 6;       // every passphrase offered was wrong
constexpr uint32_t NoKey = 7;                 // no recipient key, or the key failed
constexpr uint32_t NoPasswordListener = 8;    // a passphrase is needed and nobody is asked
constexpr uint32_t WrongPassphraseOrKey = 9;  // as 6, where a certificate would open it too
constexpr uint32_t NoPassphrase = 11;         // the listener offered none: the entry is skipped
constexpr uint32_t KeyKindRefused = 54;       // the header needs a key its flags do not allow
constexpr uint32_t ShortPrefix = 507;         // the decryption header is cut or its sizes wrong
}  // namespace QzZipDecryptErr

// Passphrase questions per entry: a listener that keeps answering a wrong
// one ends with the wrong-passphrase error after this many.
constexpr unsigned int kMaxPassphraseAttempts = 16;

class ZipAuthenticatedStream final : public FilteredStream,
                                     public ZipAesAuthentication,
                                     public ZipMacCheck {
    friend struct QzMaker;

  public:
    // cipher is a WinZipAesStream or a TransformStreamWithHash.
    static QzPtr<QzStream> create(QzStream* cipher);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const*, uint32_t) override;
    QzPtr<QzStream> clone() override { return {}; }

    // 0 once the WinZip AES code matched; throws 1107 when it did not.
    uint32_t getAuthenticationResult() override;
    // The strong-encryption MAC hash (empty for WinZip AES) and whether the
    // trailer matched it; a MAC that differs throws 1107.
    QzHashPtr getHash() override;
    bool isValid() override;
    // Reads to the end and checks the code or MAC (and the padding); throws
    // 1107 when it fails.
    void checkEnd();

  private:
    explicit ZipAuthenticatedStream(QzStream* cipher) : FilteredStream(cipher) {}
    ~ZipAuthenticatedStream() override = default;
    // Reads the cipher stream to its end, which checks its code or MAC.
    void drain();

    bool drained = false;
};

// decoded, the decoder over an entry's decryption, or decoded itself when
// there is nothing to check: with a decoder between them (which may stop
// before the last byte of the ciphertext) the end of the decoded data
// checks the decryption's code or MAC, so that a stream caller gets the
// failure in place of the end of the data.
QzPtr<QzStream> qzZipCheckDecryptedEnd(QzStream* decoded, QzStream* decryption);

// The WinZip AES decryption of item over data, whose AES header (salt and
// verifier) is read into header when that is empty and taken from it
// otherwise. Empty when the passphrase fails the verifier (or none is
// given). With keys (the AES and HMAC keys unwrapped for a recipient)
// nothing is derived and the verifier is not consulted. 502 when the
// header cannot be read in full or the entry is too small to hold it and
// the code; 1102 for a damaged AES block.
QzPtr<QzStream> qzZipOpenWinZipAes(QzStream* data, unsigned char const* passphrase,
                                   unsigned int length, ZipArchiveItem& item, QzBuffer& header,
                                   SimpleSecureBuffer* keys = nullptr);
// The same for a recipient: the keys of item's field 0x0021 unwrapped with a
// private key of the personal store. Empty when the entry has no such field
// for its AES header or no own key opens it.
QzPtr<QzStream> qzZipOpenWinZipAesForRecipient(ArchiveContext* context, QzSession* session,
                                               QzStream* data, ZipArchiveItem& item,
                                               QzBuffer& header);

// The store in which recipient keys are looked for, once per operation: the
// context's "qz_MyStore", else the session's own store (0xF0001), which is
// then registered under that name. Empty when there is none.
QzCertificateStorePtr qzZipPersonalStore(ArchiveContext* context, QzSession* session);

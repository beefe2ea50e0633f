#pragma once
// zipdrive create's "-e METHOD": traditional encryption ("zipcrypto"),
// WinZip AES ("aes128", "aes192", "aes256", written as AE-2, which keeps
// the CRC of the clear data out of the headers), or strong encryption by a
// cipher of the algorithm table under its table name ("AES (256-bit)",
// "3DES (168-bit)", ...; case and spaces do not matter): AES in the
// record with PBKDF2, a wrapped file key and a MAC, the others in the
// application note's. The passphrase comes from "-p FILE".
#include <cctype>
#include <cstdint>
#include <string>

#include "archive/options/QzItemOptions.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"

namespace zipdrive {

struct EncryptionChoice {
    Qz_ENCRYPT_METHOD method = Qz_ENCRYPT_NONE;
    unsigned int bits = 0;
    unsigned int flags = 0;
};

// Request flags: a passphrase is the recipient.
constexpr unsigned int kRequestPassphrase = 0x1;

inline std::string squeezed(std::string const& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The request that name asks for; false for a name no row gives.
inline bool encryptionOf(std::string const& name, EncryptionChoice& choice) {
    static struct {
        char const* name;
        Qz_ENCRYPT_METHOD method;
        unsigned int bits;
    } const passphraseKinds[] = {{"zipcrypto", Qz_ENCRYPT_TRADITIONAL, 0},
                                 {"aes128", Qz_ENCRYPT_AE2, 128},
                                 {"aes192", Qz_ENCRYPT_AE2, 192},
                                 {"aes256", Qz_ENCRYPT_AE2, 256}};
    for (auto const& kind : passphraseKinds)
        if (name == kind.name) {
            choice = {kind.method, kind.bits, kRequestPassphrase};
            return true;
        }
    std::string const wanted = squeezed(name);
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs) {
        if ((row.id & 0xE000) != QzAlgId::ClassCipher) continue;
        std::wstring const wide(row.name);
        std::string narrow(wide.begin(), wide.end());
        if (squeezed(narrow) != wanted) continue;
        choice = {static_cast<Qz_ENCRYPT_METHOD>(row.id), row.bits, kRequestPassphrase};
        return true;
    }
    return false;
}

inline void applyEncryption(EncryptionChoice const& choice, QzItemOptions& options) {
    if (choice.method == Qz_ENCRYPT_NONE) return;
    options.setEncryptMethod(choice.method, static_cast<uint16_t>(choice.bits),
                             static_cast<uint16_t>(choice.flags));
}

}  // namespace zipdrive

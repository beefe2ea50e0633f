#pragma once
// The run's choices of encryption: the passphrase (given, from a list file,
// or to be asked for), the algorithm and its key length, the encryption
// options, the central directory's encryption and the FIPS mode. The rows
// of those options (cli/OptionRows.cpp) are handled here, each under the
// policy's locks; the settings live in the option store, the passphrase in
// the option object.
#include <cstdint>

class ZipOptions;
struct QzOptionCall;

class EncryptionChoices {
  public:
    explicit EncryptionChoices(ZipOptions& options) : owner(options) {}
    EncryptionChoices(EncryptionChoices const&) = delete;
    EncryptionChoices& operator=(EncryptionChoices const&) = delete;

    unsigned int takePassphrase(QzOptionCall const& call);
    unsigned int takeCryptAlgorithm(QzOptionCall const& call);
    unsigned int takeCryptOptions(QzOptionCall const& call);
    unsigned int takeCentralDirectory(QzOptionCall const& call);
    // -fipsmode (on 1) and its negated form (0).
    unsigned int takeFipsMode(QzOptionCall const& call, uint32_t on);

  private:
    ZipOptions& owner;
};

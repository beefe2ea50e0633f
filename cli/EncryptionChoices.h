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
    // After the parse, for an archive that its name or content makes an
    // OpenPGP message where the options were read for another type: the
    // run becomes one of that type, and its passphrase and algorithm are
    // taken as -archivetype=pgp takes them. 0, or the message code that
    // refuses the algorithm (one OpenPGP does not have).
    unsigned int takeForMessage();

  private:
    ZipOptions& owner;
};

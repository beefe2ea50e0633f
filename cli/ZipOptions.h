#pragma once
// The option set of one run of velborc: the command, the syntax, which
// options the user gave, the values the front end keeps in native form, and
// the native command line's parse (before and after the banner).
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "console/ConsoleSettings.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzString.h"

class QzSession;

class ZipOptions {
  public:
    enum PARSE_MODE : uint32_t { Native = 0, Ebs = 1, Pgp = 2 };

    ZipOptions(QzSession* session, PARSE_MODE mode);
    ~ZipOptions();
    ZipOptions(ZipOptions const&) = delete;
    ZipOptions& operator=(ZipOptions const&) = delete;

    // Before the banner: finds the secrets of the command line (copied out,
    // then wiped from argv and masked in the record) and takes the early
    // options. Returns 0 or the reported error's code.
    unsigned int preParseOptions(int argc, char** argv);
    // After the banner: args is argv + 1, ended by a null pointer.
    unsigned int parseOptions(char** args);

    // One command or option by id; text is the word without the option
    // character, value the text after "=" (null when none or empty).
    unsigned int processOption(uint32_t id, char const* text, char const* value);

    bool isOptionSpecified(uint32_t id) const;
    void setOptionSpecified(uint32_t id);
    bool isOptionChar(char c, bool dashToo) const {
        return c == optionChar || (dashToo && c == '-');
    }

    PARSE_MODE parseMode() const { return mode; }
    uint32_t command() const { return commandId; }
    uint32_t helpTopic() const { return helpId; }
    bool elapsed() const { return flagElapsed; }
    QzString const& archive() const { return archiveName; }
    QzString const& destination() const { return extractDestination; }
    std::vector<QzString> const& files() const { return fileSpecs; }
    std::vector<QzSecretRange> const& secrets() const { return secretRanges; }
    ConsoleSettings& console() { return settings; }
    QzString const& publicKeyring() const { return pgpPublicKeyring; }
    QzString const& secretKeyring() const { return pgpSecretKeyring; }

  private:
    unsigned int parseZIPOptions(char** args);
    void readListFile(char const* path, uint32_t id);
    void addBareWord(char const* word, bool& candidatePending, QzString& candidate);
    // The secret values, taken before argv is wiped, by argument index.
    char const* secretValue(char const* argument) const;

    QzSession* session;
    PARSE_MODE mode;
    ConsoleSettings settings;
    uint32_t commandId = 0;
    uint32_t helpId = 0;
    uint8_t versionPart = 0;
    bool flagElapsed = false;
    char optionChar = '-';
    char previousOptionChar = 0;
    char listChar = '@';
    std::bitset<512> specified;
    QzString archiveName;
    QzString extractDestination;
    std::vector<QzString> fileSpecs;
    std::vector<QzString> excludePatterns;
    SimpleSecureBuffer passphrase;
    SimpleSecureBuffer keyPassphrase;
    std::vector<QzSecretRange> secretRanges;  // offsets into the command-line record
    struct Secret {
        char const* argument;  // the wiped argument in argv
        SimpleSecureBuffer value;
    };
    std::vector<Secret> secretValues;
    QzString pgpPublicKeyring;
    QzString pgpSecretKeyring;
};

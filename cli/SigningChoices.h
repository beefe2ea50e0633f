#pragma once
// The run's choices of whether and how archives are signed: -sign, -hash,
// -strict, -ts and -crl with their negated forms, and the checks of
// revocation they switch on. It owns the handlers of those rows
// (cli/OptionRows.cpp); the settings themselves live in the option store,
// and revocation checking also becomes the session's.
#include <cstdint>

// The signing method that asks for a time stamp, and the option value that
// sets it as messages name it.
constexpr uint32_t kSignStampMethod = 0x8;
inline constexpr wchar_t kSignStampValue[] = L"Sign=timestamp";

class ZipOptions;
struct QzOptionCall;

class SigningChoices {
  public:
    explicit SigningChoices(ZipOptions& owner) : options(owner) {}
    SigningChoices(SigningChoices const&) = delete;
    SigningChoices& operator=(SigningChoices const&) = delete;

    // The rows' handlers, each for the option and its negated form.
    static unsigned int onSign(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onHash(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onStrict(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onTimestampURL(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onCrl(ZipOptions& options, QzOptionCall const& call);

  private:
    unsigned int takeSign(QzOptionCall const& call);
    unsigned int takeHash(QzOptionCall const& call);
    unsigned int takeStrict(QzOptionCall const& call);
    unsigned int takeTimestampURL(QzOptionCall const& call);
    unsigned int takeCrl(QzOptionCall const& call);
    // Revocation checking as the options set it, made the session's.
    void applyRevocationChecks();

    ZipOptions& options;
};

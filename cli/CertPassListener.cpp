// The private-key passphrase: handed out from the run's options, or asked
// for once on the terminal and kept for every later key of the run.
#include "cli/CertPassListener.h"

#include <cstring>

#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kWanted = 0x1;   // to decrypt a key or file
constexpr unsigned int kToWrite = 0x2;  // to encrypt a key being written
constexpr unsigned int kWhatMask = 0x700;
// The terminal input bit of the display mask.
constexpr uint32_t kInputShown = 0x8000;
constexpr unsigned int kPromptSize = 261;

struct DecryptLine {
    unsigned int what;
    wchar_t const* text;
};

constexpr DecryptLine kDecryptLines[] = {
    {.what = 0x100, .text = L"Decrypting file: %1!s!"},
    {.what = 0x200, .text = L"Decrypting private key for: %1!s!"},
    {.what = 0x300, .text = L"Decrypting private key in file: %1!s!"},
    {.what = 0x600, .text = L"Decrypting OpenPGP private key for: %1!s!"},
    {.what = 0x700, .text = L"Decrypting OpenPGP private key in file: %1!s!"},
};

// A code without a row, such as 0x400 or 0, gets the general text. Each text takes exactly one
// argument, the name.
wchar_t const* decryptLine(unsigned int what) {
    for (DecryptLine const& line : kDecryptLines)
        if (line.what == what) return line.text;
    return L"Decrypting: %1!s!";
}

void give(SimpleSecureBuffer const& kept, QzBuffer& out) {
    out.release();
    out.assign(kept.getData(), kept.getSize());
}

}  // namespace

// Answers one request. Decryption is tested first, so a request with both bits set follows that
// path and never reaches the write branch. A kept passphrase is handed out without asking,
// whichever key it is for, and uses up none of the prompts.
unsigned int CertPassListener::onNeedPassword(QzArchiveRootFolder*, QzStat const& item,
                                              unsigned int request, unsigned int, unsigned int,
                                              QzBuffer& passphrase, QzPtr<QzCertificateStore>*) {
    ZipOptions& options = getOptions();
    bool const kept = options.keyPassphrase().getSize() != 0;
    if (request & kWanted) {
        if (kept) {
            give(options.keyPassphrase(), passphrase);
            return kAnswerPassphrase;
        }
        if (prompts >= kMaxPrompts) return kAnswerDecline;
        // Counted before anything is shown or read, so an empty or failed entry uses up a prompt
        // too: after three of those the next request is declined at once.
        ++prompts;
        if (options.displayMask() & QzDisplay::Normal) {
            QzString name;
            name = item.getName().isEmpty() ? L" " : item.getName().c_str();
            printNewLine();
            printFormat(nullptr, decryptLine(request & kWhatMask), name.c_str());
            printNewLine();
        }
        // A modifying command may ask only when the display mask has the input bit; otherwise it
        // reports the error and declines instead of waiting at the terminal.
        if (options.isModifyCommand() && !(options.displayMask() & kInputShown)) {
            reportError(QzMsg::InputNotAllowed, L"", 0);
            return kAnswerDecline;
        }
        if (!g_pInput) throw QzException(QzErr::MissingObject);
        SimpleSecureBuffer typed;
        typed.allocate(kPromptSize, true);
        char* buffer = reinterpret_cast<char*>(typed.getData());
        if (g_pInput->getPassword(buffer, kPromptSize, 0) && buffer[0]) {
            // Stored in the options before it is handed out, so that later requests, those for
            // writing included, find it kept.
            options.setKeyPassphrase(buffer);
            give(options.keyPassphrase(), passphrase);
            return kAnswerPassphrase;
        }
        return kAnswerDecline;
    }
    // Writing a key never leads to a prompt: without a kept passphrase the request is declined.
    if ((request & kToWrite) && kept) {
        give(options.keyPassphrase(), passphrase);
        return kAnswerPassphrase;
    }
    return kAnswerDecline;
}

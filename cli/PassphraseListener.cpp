// The answer to the library's passphrase question.
#include "cli/PassphraseListener.h"

#include <cstring>
#include <string_view>

#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

void* PassphraseListener::getInterface(unsigned int id) {
    return qzAnswer<QzPasswordListener>(this, id);
}

unsigned int PassphraseListener::onNeedPassword(QzArchiveRootFolder*, QzStat const& item,
                                                unsigned int request, unsigned int,
                                                unsigned int attempt, QzBuffer& passphrase,
                                                QzPtr<QzCertificateStore>* store) {
    if (g_abort) return kAnswerAbort;
    DriverOptions& options = driverOptions();
    unsigned int result = kAnswerDecline;
    auto const give = [&](std::string_view bytes) {
        passphrase.allocate(static_cast<unsigned int>(bytes.size()), false);
        if (!bytes.empty()) std::memcpy(passphrase.getData(), bytes.data(), bytes.size());
        result = kAnswerPassphrase;
    };
    // The first request for an item takes the run's passphrase. After a
    // wrong one, a passphrase that was typed is asked for again, up to
    // kPassphrasePrompts times; one given with the run is not, and the
    // item fails while the run goes on.
    bool const again =
        (request & 0x1) && attempt > 0 && m_bTypedPassphrase && attempt < kPassphrasePrompts;
    if (again) options.setPassphrase(nullptr);
    if ((request & 0x1) && (attempt == 0 || again)) {
        if (!options.passphrase().empty()) {
            give(options.passphrase());
        } else {
            SimpleSecureBuffer typed;
            typed.allocate(MAX_PASSWD, true);
            char* buffer = reinterpret_cast<char*>(typed.getData());
            if (m_driver.showsItems()) {
                printNewLine();
                QzStat copy(item);
                printFormat(nullptr, L"Decrypting: %1!s!", qzConsoleEscape(copy.getName().c_str()));
                printNewLine();
            }
            if (!g_pInput) throw QzException(QzErr::MissingObject);
            if (g_pInput->getPassword(buffer, MAX_PASSWD, 0) && buffer[0]) {
                options.setPassphrase(buffer);
                m_bTypedPassphrase = true;
                give(options.passphrase());
            }
        }
    }
    if ((request & 0x2) && !options.passphrase().empty()) give(options.passphrase());
    // The writer wraps the entry's key for each of the run's recipients.
    QzPtr<QzCertificateStore> recipients;
    if (request & 0x2) {
        recipients = m_driver.encryptionRecipients();
        if (recipients) result = kAnswerPassphrase;
    }
    if (store) *store = recipients;
    return result;
}

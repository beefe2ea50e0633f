#pragma once
// The command line's answer to the library's passphrase question: the
// run's passphrase (given with it, or typed at the prompt and asked for
// again after a wrong one) to decrypt an entry, and for an archive being
// written the passphrase and the recipients whose keys wrap the entries'.
#include <cstdint>

#include "foundation/QzSession.h"

class CommandDriver;

class PassphraseListener final : public QzPasswordListener {
  public:
    // The driver tells the type and item options of the archive under way
    // and whether items are shown.
    explicit PassphraseListener(CommandDriver const& driver) : m_driver(driver) {}
    ~PassphraseListener() = default;
    PassphraseListener(PassphraseListener const&) = delete;
    PassphraseListener& operator=(PassphraseListener const&) = delete;

    // The contexts that hold it take references that do not count: the
    // driver that holds it alone ends it.
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void* getInterface(unsigned int id) override;

    unsigned int onNeedPassword(QzArchiveRootFolder* root, QzStat const& item, unsigned int request,
                                unsigned int method, unsigned int attempt, QzBuffer& passphrase,
                                QzPtr<QzCertificateStore>* store) override;

  private:
    CommandDriver const& m_driver;
    // The run's passphrase was typed at the prompt (not given with the run).
    bool m_bTypedPassphrase = false;
    // How often one item's passphrase is asked for.
    static constexpr unsigned int kPassphrasePrompts = 3;
};

#pragma once
// An option object of the tests over a HOME of its own (an empty folder
// unless the test writes an option file there); HOME comes back at the end.
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/ZipOptions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace clitest {

class OptionsAtHome {
  public:
    OptionsAtHome() {
        char const* old = std::getenv("HOME");
        if (old) savedHome = old;
        setenv("HOME", home.root.c_str(), 1);
    }
    ~OptionsAtHome() {
        options = nullptr;
        if (savedHome.empty())
            unsetenv("HOME");
        else
            setenv("HOME", savedHome.c_str(), 1);
    }
    OptionsAtHome(OptionsAtHome const&) = delete;
    OptionsAtHome& operator=(OptionsAtHome const&) = delete;

    // A new object; with load, its store read as a run's pre-parse reads it.
    // False when the pre-parse refused.
    bool start(bool load) {
        options = ZipOptions::create(testsupport::programSession().get(), ZipOptions::Native);
        if (!load) return true;
        char program[] = "velborc";
        char* argv[] = {program, nullptr};
        return options->preParseOptions(1, argv) == 0;
    }

    // The directories and key servers the option object's certificate
    // stores have connected, in the stores' order.
    std::vector<QzCertificateLdap*> connectedDirectories() {
        std::vector<QzCertificateLdap*> connected;
        for (CertStoreEntry const& entry : options->certStores().entries())
            if (entry.directory)
                connected.push_back(static_cast<QzCertificateLdap*>(
                    entry.directory->getInterface(QzIid::CertificateLdap)));
        return connected;
    }

    testsupport::TempFolder home;
    QzPtr<ZipOptions> options;

  private:
    std::string savedHome;
};

}  // namespace clitest

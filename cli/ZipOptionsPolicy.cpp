// The administrator policy of a run: where its files are, loading and
// proving it, applying it to the run's option data, and reporting a policy
// that failed. A policy that is there but cannot be proven stops the run.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/CommandLine.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"
#include "options/policy/PolicyData.h"

#ifndef VELBORC_POLICY_DIR
#define VELBORC_POLICY_DIR "/etc/velborc/"
#endif

namespace {

constexpr char kSignerFile[] = "policy_cert.dat";
std::string g_policyFolder = VELBORC_POLICY_DIR;

bool readable(std::string const& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

bool exists(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The program folder's "../Policy/": its folder part up to the last "/".
std::string programPolicyFolder() {
    std::string const program = qzProgramPath() ? qzProgramPath() : "";
    size_t const slash = program.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/Policy/";
    return program.substr(0, slash + 1) + "../Policy/";
}

PolicyData* policyOf(QzObject* object) {
    return object ? static_cast<PolicyData*>(
                        static_cast<QzPolicyData3*>(object->getInterface(QzIid::PolicyDataClass)))
                  : nullptr;
}

}  // namespace

void qzSetPolicyFolder(char const* folder) {
    g_policyFolder = folder ? folder : "";
    if (!g_policyFolder.empty() && g_policyFolder.back() != '/') g_policyFolder += '/';
}

std::string qzPolicyFolder() {
    return g_policyFolder;
}

void locatePolicy(QzString& result, char const* folder) {
    std::string const base = folder ? folder : "";
    std::string login;
    if (struct passwd* account = ::getpwuid(::geteuid()); account && account->pw_name)
        login = account->pw_name;
    char host[1024] = {};
    bool const haveHost = ::gethostname(host, sizeof host) == 0;
    host[sizeof host - 1] = '\0';
    if (!login.empty() && haveHost && host[0]) {
        for (std::string const& name : {login + "@" + host, login, std::string(host)}) {
            std::string const path = base + name + ".mlx";
            if (readable(path)) {
                result = qzfs::wide(path);
                return;
            }
        }
    }
    result = qzfs::wide(base + "policy.mlx");
}

// The trusted-signer file: in the fixed place, else the program folder's
// copy when root or the user owns it and neither group nor others may
// write it. Empty when there is none: no policy.
std::string ZipOptions::policySignerFile() const {
    std::string const fixed = qzPolicyFolder() + kSignerFile;
    if (!qzPolicyFolder().empty() && exists(fixed)) return fixed;
    std::string const beside = programPolicyFolder() + kSignerFile;
    if (exists(beside) && qzTrustedProgramFile(qzfs::wide(beside))) return beside;
    return {};
}

unsigned int ZipOptions::loadPolicy() {
    contingencyKeys = 0;
    policyLoadResult = 0;
    std::string const signerFile = policySignerFile();
    if (signerFile.empty()) return 0;
    std::string const folder = signerFile.substr(0, signerFile.rfind('/') + 1);
    QzString policyFile;
    locatePolicy(policyFile, folder.c_str());

    // Read into a record of its own: only a proven policy reaches the run.
    QzPtr<PolicyData> scratch = qzCreatePolicyData(runSession.get(), Qz_OPTION_CLI);
    QzString const signers = qzfs::wide(signerFile);
    policyLoadResult = scratch->load(policyFile.c_str(), 0, signers.c_str());
    if (policyLoadResult != QzPolicyResult::Proven) return policyLoadResult;
    if (!optionData) throw QzException(QzErr::MissingObject);
    // The loaded locks stay in force: apply and the option processing read them.
    scratch->apply(optionData.get(), 0);
    policyObject = static_cast<QzPolicyData3*>(scratch.get());
    lockBits = scratch->getLockFlags();
    if (QzPtr<QzCertificateStore> keys = scratch->getContingencyKeyStore()) {
        QzCertificateIteratorPtr it = keys->getIterator(0);
        for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next())
            ++contingencyKeys;
    }
    return 0;
}

bool ZipOptions::checkPolicy() {
    if (policyLoadResult == 0) return true;
    QzString number;
    qzTextToString(textFormatter, number, policyLoadResult);
    // No policy file beside the trusted-signer file: the run goes on
    // without one, told so.
    if (policyLoadResult == QzPolicyResult::NoFile) {
        reportWarning(QzMsg::WarnPolicy, number.c_str(), true);
        return true;
    }
    // Any other failure, its contingency keys included, stops the run
    // before anything is written: an unproven policy is never "no policy".
    reportError(QzMsg::PolicyFatal, number.c_str(), QzReport::Fatal);
    return false;
}

QzPtr<QzCertificateStore> ZipOptions::getContingencyKeyStore() const {
    PolicyData* policy = policyOf(policyObject.get());
    return policy ? policy->getContingencyKeyStore() : QzPtr<QzCertificateStore>();
}

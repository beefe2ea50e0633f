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

// There, even as a link that leads nowhere.
bool exists(std::string const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The program folder's "../Policy/": its folder part up to the last "/".
std::string programPolicyFolder() {
    std::string const program = qzProgramPath() ? qzProgramPath() : "";
    size_t const slash = program.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/Policy/";
    return program.substr(0, slash + 1) + "../Policy/";
}

// Why a trusted-signer file that is there cannot be trusted; empty when it
// can. Whoever may write the list, or replace it or the policy beside it,
// chooses the policy of every run: the file and its folder must belong to
// root or the user and be closed to writing by group and others, else the
// run stops rather than passing the policy over.
std::string signerFileDistrust(std::string const& path) {
    auto const ownedBySomeoneElse = [](struct stat const& info) {
        return info.st_uid != 0 && info.st_uid != ::geteuid();
    };
    constexpr mode_t kSharedWrite = S_IWGRP | S_IWOTH;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "cannot be read";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (ownedBySomeoneElse(info)) return "belongs to another user";
    if (info.st_mode & kSharedWrite) return "may be written by group or others";
    std::string const folder = path.substr(0, path.rfind('/') + 1);
    struct stat place {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &place) != 0)
        return "is in a folder that cannot be read";
    if (ownedBySomeoneElse(place)) return "is in a folder that belongs to another user";
    if (place.st_mode & kSharedWrite) return "is in a folder group or others may write";
    if (!readable(path)) return "cannot be read";
    return {};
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
// copy. Empty when there is none: no policy. distrust says why a file that
// is there cannot be trusted.
std::string ZipOptions::policySignerFile(std::string& distrust) const {
    std::string const fixed = qzPolicyFolder() + kSignerFile;
    std::string const beside = programPolicyFolder() + kSignerFile;
    for (std::string const& path : {qzPolicyFolder().empty() ? std::string() : fixed, beside}) {
        if (path.empty() || !exists(path)) continue;
        distrust = signerFileDistrust(path);
        return path;
    }
    return {};
}

unsigned int ZipOptions::loadPolicy() {
    contingencyKeys = 0;
    policyLoadResult = 0;
    policyDistrust = QzString();
    std::string distrust;
    std::string const signerFile = policySignerFile(distrust);
    if (signerFile.empty()) return 0;
    if (!distrust.empty()) {
        policyDistrust = qzfs::wide(signerFile + " " + distrust);
        return policyLoadResult = QzPolicyResult::BadSignerFile;
    }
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
    // What is wrong: the signer file's distrust, else the result's words.
    QzString const why =
        policyDistrust.isEmpty() ? qzFailureWords(policyLoadResult) : policyDistrust;
    if (!why.isEmpty()) {
        number.append(L": ");
        number.append(why.c_str());
    }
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

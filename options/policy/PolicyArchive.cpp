// The signature check of a policy archive.
#include "options/policy/PolicyArchive.h"

#include "foundation/QzCryptoAlg.h"
#include "options/policy/QzPolicyData.h"

bool qzPolicyHashAllowed(unsigned int hashAlgorithm) noexcept {
    return hashAlgorithm == QzAlgId::SHA256 || hashAlgorithm == QzAlgId::SHA384 ||
           hashAlgorithm == QzAlgId::SHA512;
}

unsigned int qzVerifyPolicyArchive(QzObject*, PolicyArchiveSigners& signers) {
    // The ZIP reader does not verify archive and entry signatures yet, so
    // no policy can be proven: a present policy fails closed.
    signers = PolicyArchiveSigners{};
    return QzPolicyResult::NotSigned;
}

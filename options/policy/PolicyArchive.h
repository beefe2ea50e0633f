#pragma once
// The signatures of a policy archive: the central directory's and every
// entry's, each verified, each made with a hash strong enough for a policy.
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/object/QzObjBase.h"

struct PolicyArchiveSigners {
    QzCertificateStorePtr store;            // every certificate the archive carries
    QzCertificatePtr directory;             // the central directory's signer
    std::vector<QzCertificatePtr> entries;  // the signer of every entry signature
};

// 0 when the central directory and every entry of archive carry signatures
// that verify, made with SHA-256 or stronger; else QzPolicyResult::NotSigned.
// A policy whose signatures cannot be proven is never taken: an archive
// reader that cannot verify answers NotSigned.
unsigned int qzVerifyPolicyArchive(QzObject* archive, PolicyArchiveSigners& signers);

// True for the hashes a policy may be signed with.
bool qzPolicyHashAllowed(unsigned int hashAlgorithm) noexcept;

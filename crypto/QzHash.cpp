// The hash factory - the checksums by their small ids, every other id through
// the session's crypto provider - registered with the foundation at
// start-up.
#include "foundation/QzHash.h"

#include "crypto/Session.h"

#include "crypto/Adler32Hash.h"
#include "crypto/Crc16Hash.h"
#include "crypto/Crc24Hash.h"
#include "crypto/Crc32Hash.h"
#include "crypto/CryptoProvider.h"
#include "crypto/ZipAVHash.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"

namespace {

QzHashPtr createHash(QzSession* session, unsigned int id) {
    switch (id) {
        case QzHashId::Crc32:
            return QzHashPtr(Crc32Hash::create().get());
        case QzHashId::AuthenticityCheck:
            return QzHashPtr(ZipAVHash::create().get());
        case QzHashId::Crc16:
            return QzHashPtr(Crc16Hash::create(Crc16Hash::kTypeArc).get());
        case QzHashId::Crc24:
            return QzHashPtr(Crc24Hash::create().get());
        case QzHashId::Adler32:
            return QzHashPtr(Adler32Hash::create().get());
        default:
            break;
    }
    if (!session) throw QzException(QzErr::MissingObject);
    auto* provider = qzQuery<CryptoProvider>(session);
    if (!provider) return QzHashPtr();
    return provider->createHash(id);
}

}  // namespace

void qzRegisterHashFactory() {
    qzSetHashFactory(&createHash);
}

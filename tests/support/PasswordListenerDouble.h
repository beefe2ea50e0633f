#pragma once
// The one base of the tests' passphrase listeners: answers its interface
// number and hands out the passphrases it was given, one per question in
// order (the last one again while `repeatLast` is set), then declines.
// It records the attempt number of every question. A writer asking for
// an entry's key is also handed `recipients` when set.
#include <string>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

namespace testsupport {

class PasswordListenerDouble : public QzImplements<QzPasswordListener> {
  public:
    PasswordListenerDouble() = default;
    explicit PasswordListenerDouble(std::vector<std::string> answers, bool repeatLast = false)
        : passphrases(std::move(answers)), repeat(repeatLast) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::PasswordListener ? static_cast<QzPasswordListener*>(this) : nullptr;
    }
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const& stat, unsigned int flags,
                                unsigned int code, unsigned int attempt, QzBuffer& passphrase,
                                QzPtr<QzCertificateStore>* store) override {
        if (store && recipients) *store = recipients;
        attempts.push_back(attempt);
        requests.push_back(flags);
        names.push_back(stat.getName().c_str() ? stat.getName().c_str() : L"");
        codes.push_back(code);
        if (abortAt >= 0 && attempts.size() > static_cast<size_t>(abortAt)) return kAnswerAbort;
        size_t const index = attempts.size() - 1;
        if (passphrases.empty() || (index >= passphrases.size() && !repeat)) return kAnswerDecline;
        std::string const& text =
            passphrases[index < passphrases.size() ? index : passphrases.size() - 1];
        if (text.empty())
            passphrase.release();
        else
            passphrase.assign(text.data(), static_cast<unsigned int>(text.size()));
        return kAnswerPassphrase;
    }

    std::vector<std::string> passphrases;
    QzPtr<QzCertificateStore> recipients;
    bool repeat = false;
    // Answer abort from this question on (counted from 0); -1: never.
    int abortAt = -1;
    std::vector<unsigned int> attempts;
    std::vector<unsigned int> codes;
    std::vector<unsigned int> requests;  // the flags of each question
    std::vector<std::wstring> names;     // the name each question showed
};

}  // namespace testsupport

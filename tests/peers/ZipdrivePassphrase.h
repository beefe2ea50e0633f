#pragma once
// zipdrive's "-p FILE": the passphrase is the first line of FILE (its line
// end not included), never an argument, so that it shows in no process
// list. It is held in a secure buffer and handed to the archive context's
// passphrase listener, which answers the first question about an entry
// with it and declines every later one, as the command line does: a wrong
// passphrase ends with the wrong-passphrase error after one try.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzObjBase.h"
#include "tests/peers/ZipdriveFailures.h"

namespace zipdrive {

class PassphraseListener final : public QzImplements<QzPasswordListener> {
  public:
    explicit PassphraseListener(SimpleSecureBuffer const& text) : passphrase(text) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::PasswordListener ? static_cast<QzPasswordListener*>(this) : nullptr;
    }
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const&, unsigned int, unsigned int,
                                unsigned int attempt, QzBuffer& out,
                                QzPtr<QzCertificateStore>*) override {
        if (attempt != 0) return kAnswerDecline;
        if (passphrase.getSize())
            out.assign(passphrase.getData(), passphrase.getSize());
        else
            out.release();
        return kAnswerPassphrase;
    }

  private:
    SimpleSecureBuffer passphrase;
};

// The first line of the file at path into out; false, reported, when the
// file cannot be read.
inline bool readPassphraseFile(char const* path, SimpleSecureBuffer& out) {
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int const error = errno;
        report(QzErr::FileNotFound,
               "error 302: " + std::string(path) + " (" + std::strerror(error) + ")");
        return false;
    }
    SimpleSecureBuffer line;
    unsigned char chunk[256];
    bool ended = false;
    bool failed = false;
    while (!ended) {
        ssize_t const got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        auto const* end = static_cast<unsigned char*>(std::memchr(chunk, '\n', size_t(got)));
        unsigned int const take = end ? unsigned(end - chunk) : unsigned(got);
        ended = end != nullptr;
        SimpleSecureBuffer longer;
        longer.allocate(line.getSize() + take, false);
        if (line.getSize()) std::memcpy(longer.getData(), line.getData(), line.getSize());
        std::memcpy(longer.getData() + line.getSize(), chunk, take);
        line = longer;
    }
    qzCleanseMemory(chunk, sizeof chunk);
    ::close(fd);
    if (failed) {
        report(QzErr::FileUnclassified, "error 300: " + std::string(path) + " cannot be read");
        return false;
    }
    unsigned int size = line.getSize();
    if (size && line.getData()[size - 1] == '\r') --size;  // a CRLF line end
    if (size)
        out.assign(line.getData(), size);
    else
        out.release();
    return true;
}

// Takes "-p FILE" out of the options that follow the command (they stand
// before the first argument that is no option), so that every command
// accepts it; returns the new argument count. path is null when there is
// none.
inline int takePassphraseOption(int argc, char** argv, char const*& path) {
    path = nullptr;
    int i = 2;
    while (i + 1 < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "-p") != 0) {
            i += 2;
            continue;
        }
        path = argv[i + 1];
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
    }
    return argc;
}

}  // namespace zipdrive

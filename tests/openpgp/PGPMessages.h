#pragma once
// OpenPGP messages written and read through the library for the tests of
// this folder: the writer over memory with a chosen compression, armour,
// comment and name; the reader over memory, seekable or read once, listing
// the message and extracting its item the way the extract driver does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPExtractArchive.h"
#include "tests/support/ByteStream.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace pgptest {

using testsupport::ByteStream;

constexpr unsigned int kArmourOption = 0x40;
constexpr unsigned int kDecoded = 0x0E;

struct WriteChoice {
    Qz_COMPRESS_METHOD method = Qz_COMPRESS_DEFLATE;
    bool zlib = false;
    bool armour = false;
    std::wstring comment{};
    std::wstring name = L"dir/data.bin";
};

inline QzPtr<ArchiveContext> newContext() {
    return ArchiveContext::create(testsupport::programSession().get());
}

// A writer over out, set up as the writer factory sets one up.
inline QzPtr<PGPCreateArchive> newWriter(QzArchiveContext* context, QzStream* out,
                                         QzArchiveOptions* options = nullptr) {
    QzPtr<PGPCreateArchive> writer = PGPCreateArchive::create();
    writer->initialize(testsupport::programSession().get(), context, out, options, 1);
    return writer;
}

// The message of data as the writer makes it.
inline std::string writeMessage(std::string const& data, WriteChoice const& choice = {}) {
    QzPtr<ArchiveContext> const context = newContext();
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<QzArchiveOptions> const options = qzCreateArchiveOptions(Qz_ARCHIVE_PGP);
    if (choice.armour) options->setFlags(options->getFlags() | kArmourOption);
    QzPtr<PGPCreateArchive> const writer = newWriter(context.get(), out.get(), options.get());
    if (!choice.comment.empty()) writer->setComment(choice.comment.c_str());
    QzPtr<QzItemOptions> const itemOptions = qzCreateItemOptions(Qz_ARCHIVE_PGP);
    itemOptions->setCompressMethod(choice.method, 0, choice.zlib ? QzPGPCompress::ZlibOption : 0);
    QzStat status(choice.name.c_str(), QzStatMask::Name);
    QzPtr<ByteStream> const source = ByteStream::create(data);
    writer->addItem(context.get(), status, nullptr, source.get(), itemOptions.get());
    writer->save(context.get());
    return out->bytes();
}

// What reading a message gave: the item, its data, the code of a failure
// (0 when none) and the reader.
struct ReadResult {
    uint32_t code = 0;
    std::wstring text;  // the failure's text
    std::wstring name;
    std::string data;
    uint64_t size = 0;
    bool sized = false;
    QzDate date;
    unsigned int flags = 0;
    QzPtr<PGPExtractArchive> reader;
    std::vector<testsupport::Notice> notices;
    // The passphrase questions asked, when answers were given.
    QzPtr<testsupport::PasswordListenerDouble> asked;
};

constexpr unsigned int kAllowUnprotectedOption = 0x400;

struct ReadChoice {
    bool seekable = true;
    uint64_t sizeLimit = ~uint64_t{0};
    // Answers of the context's password listener (none: no listener).
    std::vector<std::string> passphrases{};
    bool allowUnprotected = false;
};

inline void noteItem(ReadResult& result, QzArchiveItem* item) {
    if (!item) return;
    result.name = item->getName() ? item->getName() : L"";
    result.size = item->getSize();
    result.sized = (item->getUsageMask() & QzStatMask::Size) != 0;
    result.date = item->getDate(Qz_DATE_MODIFY);
    result.flags = item->getFlags();
}

// The extract callback of a sequential read: the data into a memory target.
struct Collector {
    ReadResult* result;
    QzPtr<ByteStream> target;
};
inline unsigned int collect(QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                            QzPtr<QzStream>& target, unsigned int value, void* data) {
    auto* const collector = static_cast<Collector*>(data);
    if (phase == QzExtractPhase::Extract) {
        collector->target = ByteStream::create();
        target = QzPtr<QzStream>(collector->target.get());
    }
    if (phase == QzExtractPhase::End) {
        noteItem(*collector->result, item);
        if (value != 0 && collector->result->code == 0) collector->result->code = value;
    }
    return 0;
}

// Lists and extracts the one item of bytes: a seekable message through its
// directory, extractStream with its checks; one read once through
// extractArchive, as the extract driver reads it.
inline ReadResult readMessage(std::string const& bytes, ReadChoice const& choice = {}) {
    ReadResult result;
    QzSessionPtr const session = testsupport::programSession();
    QzPtr<ArchiveContext> const context = newContext();
    QzPtr<testsupport::RecordingListener> const listener = testsupport::RecordingListener::create();
    context->addProgressListener(listener.get());
    QzPtr<QzArchiveOptions> const options = qzCreateArchiveOptions(Qz_ARCHIVE_PGP);
    options->setItemSizeLimit(choice.sizeLimit);
    if (choice.allowUnprotected) options->setFlags(options->getFlags() | kAllowUnprotectedOption);
    if (!choice.passphrases.empty()) {
        result.asked = QzPtr<testsupport::PasswordListenerDouble>(
            new testsupport::PasswordListenerDouble(choice.passphrases, true));
        context->setPasswordListener(result.asked.get());
    }
    result.reader = PGPExtractArchive::create();
    try {
        result.reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
        QzPtr<ByteStream> const in = ByteStream::create(bytes, choice.seekable);
        if (!result.reader->initializeStream(in.get())) throw QzException(200);
        if (choice.seekable) {
            result.reader->loadDirectory(context.get());
            QzArchiveItem* const item = result.reader->getItem(0, QzItemKind::All);
            if (!item) throw QzException(QzErr::MissingObject);
            QzPtr<QzStream> const data = result.reader->extractStream(
                context.get(), item, kDecoded | QzExtractFlag::Checked);
            QzPtr<ByteStream> const target = ByteStream::create();
            if (data) data->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr);
            noteItem(result, item);
            result.data = target->bytes();
        } else {
            Collector collector{&result, {}};
            result.reader->extractArchive(context.get(), &collect, &collector, kDecoded);
            if (collector.target) result.data = collector.target->bytes();
        }
    } catch (QzException const& e) {
        result.code = e.code;
        result.text = e.getText() ? e.getText() : L"";
    }
    result.notices = listener->notices;
    return result;
}

}  // namespace pgptest

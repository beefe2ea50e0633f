#pragma once
// Shared by the multi-threaded writer's tests: a tree of source files, its
// archive saved through the delayed-update archive with the single-threaded
// writer (threads 0) or the multi-threaded one, and the entries of an
// archive (name, size, CRC) read back, each entry's data checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace mttest {

constexpr unsigned int kArchiveMultiThreaded = 0x100;
// Extraction flags: decrypted and decompressed.
constexpr unsigned int kDecoded = 0x4;
constexpr unsigned int kNotListed = QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder;

struct Entry {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool operator==(Entry const& o) const {
        return std::tie(name, size, crc) == std::tie(o.name, o.size, o.crc);
    }
    bool operator<(Entry const& o) const { return name < o.name; }
};
inline std::ostream& operator<<(std::ostream& out, Entry const& e) {
    return out << e.name << " " << e.size << " " << std::hex << e.crc << std::dec;
}

inline std::string textOf(size_t n, unsigned seed) {
    std::string line = std::to_string(seed);
    line.append(" line of text that packs well\n");
    std::string s;
    while (s.size() < n)
        s.append(line);
    s.resize(n);
    return s;
}
// Data that deflate makes larger: stored by the fall-back.
inline std::string noiseOf(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

inline QzString wideOf(std::string const& s) {
    return QzString(s.c_str(), static_cast<unsigned int>(s.size()), 0);
}

inline std::string narrowOf(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));  // the tests use ASCII names
    return out;
}

class Bench {
  public:
    Bench() : session(testsupport::programSession()) {}

    // The source tree: a folder "src" with text, noise, an empty file and a
    // subfolder; count text files, some larger than a pool buffer.
    void makeSources(int count = 40) {
        std::filesystem::create_directories(folder.path("src/sub/deeper"));
        for (int i = 0; i < count; ++i) {
            size_t const size = i % 7 == 0 ? 300000 + i : 1000 + 911 * i;
            std::string name = "src/t";
            name.append(std::to_string(i)).append(".txt");
            testsupport::writeFile(folder.path(name), textOf(size, i));
        }
        testsupport::writeFile(folder.path("src/sub/noise.bin"), noiseOf(70000, 3));
        testsupport::writeFile(folder.path("src/sub/deeper/empty"), "");
    }

    QzPtr<QzArchiveContext> makeContext(QzProgressListener* listener = nullptr) {
        QzPtr<QzArchiveContext> context = qzCreateArchiveContext(session.get());
        if (listener) context->addProgressListener(listener);
        return context;
    }
    QzPtr<QzArchiveOptions> archiveOptions(unsigned int threads) {
        QzPtr<QzArchiveOptions> options = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
        if (threads) qzQuery<QzArchiveOptions3>(options)->setThreadLimit(threads);
        return options;
    }
    QzPtr<QzItemOptions> itemOptions() {
        QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        options->setCompressMethod(Qz_COMPRESS_DEFLATE, 6, 0);
        options->setOptionFlags(
            static_cast<uint16_t>(options->getOptionFlags() | QzItemOptionFlags::FolderEntries));
        options->setOverwrite(Qz_OVERWRITE_ALL);
        return options;
    }

    // Opens archive (a new one when it does not exist), adds the disk paths
    // under folder and saves it with threads workers (0: one thread).
    void save(std::string const& archive, std::vector<std::string> const& paths,
              unsigned int threads, QzProgressListener* listener = nullptr) {
        QzPtr<QzArchiveContext> context = makeContext(listener);
        QzPtr<QzArchiveOptions> options = archiveOptions(threads);
        QzString const target = wideOf(archive);
        bool const exists = std::filesystem::exists(archive);
        QzPtr<QzDelayArchive> delay =
            qzOpenDelayFile(session.get(), context.get(), exists ? target.c_str() : nullptr,
                            exists ? Qz_ARCHIVE_DETECT : Qz_ARCHIVE_ZIP, options.get());
        if (threads) delay->setArchiveFlags(delay->getArchiveFlags() | kArchiveMultiThreaded);
        QzPtr<QzItemOptions> item = itemOptions();
        QzArchiveAddFile& adder = *delay.get();
        for (std::string const& path : paths)
            adder.addFile(context.get(), wideOf(folder.path(path)).c_str(), nullptr, nullptr,
                          item.get(), nullptr, QzAddFileFlag::Recurse);
        delay->save(context.get(), target.c_str(), nullptr, options.get(), item.get(),
                    Qz_ITEM_SORT_NONE);
    }

    // The archive's entries, sorted by name, each one's data read back and
    // checked against its size and CRC (zlib's, as the oracle).
    std::vector<Entry> entries(std::string const& archive) {
        QzPtr<QzArchiveContext> context = makeContext();
        QzString const path = wideOf(archive);
        QzPtr<QzDelayArchive> delay =
            qzOpenDelayFile(session.get(), context.get(), path.c_str(), Qz_ARCHIVE_DETECT, nullptr);
        QzPtr<QzIterator> all =
            delay->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, kNotListed);
        std::vector<Entry> found;
        while (QzArchiveItem* item = all->next()) {
            QzString full;
            item->getFullName(full, nullptr, true);
            Entry e{narrowOf(full.c_str()), 0, 0};
            if (item->getFlags() & QzItemFlag::Folder) {
                e.name += '/';
            } else {
                e.size = item->getSize();
                e.crc = item->getCheckSum();
                QzPtr<testsupport::ByteStream> data = testsupport::ByteStream::create();
                delay->extractToStream(context.get(), item, data.get(), kDecoded);
                std::string const& bytes = data->bytes();
                EXPECT_EQ(bytes.size(), e.size) << e.name;
                EXPECT_EQ(::crc32(0, reinterpret_cast<unsigned char const*>(bytes.data()),
                                  static_cast<uInt>(bytes.size())),
                          e.crc)
                    << e.name;
            }
            found.push_back(e);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
};

}  // namespace mttest

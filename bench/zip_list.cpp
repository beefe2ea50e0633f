// Loading a large central directory: our reader against `zipinfo -1` on the
// same archive, at two entry counts so that the growth with the count shows.
// The archives (stored empty entries in nested folders) are made at bench
// time with python3. Prints the times and their ratios; passes or fails
// nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipExtractArchive.h"

namespace {

// For i = 1234 the name is d234/e0001234.txt, so at most 1000 folders share the entries. Each
// entry takes 30 + 17 bytes as a local header and 46 + 17 in the directory, with no data. The
// classic end record holds only 0xFFFF and 0xFFFFFFFF, which sends a reader to the Zip64 record
// for the count, size and start: 250,000 entries would not fit its 16-bit count.
char const kMakeScript[] = R"(
import struct, sys
path, count = sys.argv[1], int(sys.argv[2])
local, central = bytearray(), bytearray()
for i in range(count):
    name = b"d%03d/e%07d.txt" % (i % 1000, i)
    offset = len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0x5a21, 0, 0, 0, len(name), 0) + name
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031e, 10, 0, 0, 0, 0x5a21, 0, 0, 0,
                           len(name), 0, 0, 0, 0, 0x81a40000, offset) + name
start = len(local)
z64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, count, count, len(central), start)
loc = struct.pack("<IIQI", 0x07064b50, 0, start + len(central), 1)
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
with open(path, "wb") as f:
    f.write(local + central + z64 + loc + end)
)";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our load of the archive's directory; the entries found go to count.
double loadOurs(QzSession* session, std::string const& path, unsigned int& count) {
    QzString const name(path.c_str(), static_cast<uint32_t>(path.size()), QZ_CP_UTF8);
    // The clock starts after the name is converted but before the file is opened, so opening
    // counts as part of the load.
    auto const start = std::chrono::steady_clock::now();
    QzPtr<QzStream> stream = qzCreateFileStream(name.c_str(), 1, 1, 3, nullptr, nullptr, 0);
    if (!stream) return -1;
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream.get());
    if (!reader->loadDirectory(nullptr)) return -1;
    // Set only on success; after a return of -1 the caller's value stands.
    count = reader->itemCount(QzItemKind::Files, true);
    // Worked out before the reader and the stream are released, so their teardown is not in the
    // figure.
    return seconds(start);
}

// Wall time of the whole command, the start of the shell and of zipinfo included; -1 if it exits
// with an error.
double runZipinfo(std::string const& path) {
    auto const start = std::chrono::steady_clock::now();
    if (std::system(("zipinfo -1 '" + path + "' > /dev/null").c_str()) != 0) return -1;
    return seconds(start);
}

}  // namespace

// With entry counts as arguments, those counts are loaded instead (a small
// one serves a profiler).
int main(int argc, char** argv) {
    qzRegisterFormats();
    qzInitLocale(false);
    QzPtr<QzSession> session = qzCreateSession(nullptr);
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/velborc-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string const script = std::string(folder) + "/make.py";
    if (std::FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kMakeScript, f);
        // Closing flushes the text, which python3 must find complete when it runs below.
        std::fclose(f);
    }
    bool const zipinfo = std::system("command -v zipinfo > /dev/null") == 0;
    double perEntryFirst = 0;
    std::vector<unsigned int> counts{250000u, 1000000u};
    if (argc > 1) {
        // Arguments replace the default counts rather than add to them.
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts.push_back(static_cast<unsigned int>(std::strtoul(argv[i], nullptr, 10)));
    }
    for (unsigned int entries : counts) {
        std::string const archive =
            std::string(folder) + "/list" + std::to_string(entries) + ".zip";
        // A failure leaves the loop instead of returning, so that the cleanup below still runs.
        if (std::system(("python3 '" + script + "' '" + archive + "' " + std::to_string(entries))
                            .c_str()) != 0) {
            std::printf("python3 could not make the archive\n");
            break;
        }
        unsigned int found = 0;
        double const ours = loadOurs(session.get(), archive, found);
        double const theirs = zipinfo ? runZipinfo(archive) : -1;
        // Nanoseconds per entry: 0.5 s for 250,000 entries gives 2000.
        double const perEntry = ours / entries * 1e9;
        // 0 means not yet set. The first count run becomes the base, so its own line shows x1.00
        // and a later x1.00 means linear growth.
        if (perEntryFirst == 0) perEntryFirst = perEntry;
        std::printf(
            "%8u entries: ours %.3f s (%u found, %.0f ns/entry, x%.2f per entry of the "
            "smaller count)",
            entries, ours, found, perEntry, perEntry / perEntryFirst);
        // The -1 of a missing zipinfo and that of a failed run both end in the other branch.
        if (theirs > 0)
            std::printf("; zipinfo -1 %.3f s; ratio ours/zipinfo %.2f\n", theirs, ours / theirs);
        else
            std::printf("; zipinfo not available\n");
        // Deleted in each round, so that the archives do not pile up on the disk.
        std::remove(archive.c_str());
    }
    std::remove(script.c_str());
    // rmdir removes only an empty folder, hence after the files in it.
    rmdir(folder);
    return 0;
}

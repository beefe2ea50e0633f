/*
 * Gives the save tests an in-memory archive writer, a reader for what it writes, and a bench that
 * puts both under a delayed-update archive on disk. The bench encodes a list of entries into
 * arc.qzt, Reader turns the records into a tree, and DelayArchive is built over that reader. A
 * save then goes to Writer, which gathers entries and data, writes them out in two halves and
 * reopens the result through Reader. Tests steer the writer through hooks() and read its work from
 * counters(); both are shared by the whole program and reset by WriterScope. decode reads the
 * bytes without Reader, so a check of a saved file does not depend on the class under the archive.
 */
#pragma once
// A tiny archive format for the save tests of the delayed-update archive,
// with its writer (registered for ZIP, single- and multi-threaded rows) and
// its reader, so that a save can be written, reloaded and saved again.
//
// Format: "QZT1" then records, each a kind byte ('D' folder, 'F' file), a
// 32-bit name length, the full path as UTF-8, and for a file a 64-bit data
// length and the data. Little-endian.
//
// The writer keeps entries in its tree (with the tree insertion flags the
// walk sets) and their data in memory, and writes the whole archive at save:
// the test hooks can fail an entry, or stop the final write halfway.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayArchive.h"
#include "archive/update/DelayArchiveItem.h"
#include "archive/update/WriterFactory.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "foundation/streams/SubStream.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace savetest {

// One character becomes one byte, so the name length in a record equals the number of characters
// only as long as names stay ASCII.
inline std::string utf8(std::wstring const& text) {
    std::string out;
    for (wchar_t c : text)
        out.push_back(static_cast<char>(c));  // tests use ASCII names
    return out;
}
// Undoes utf8 for ASCII text: each byte becomes one character, with no UTF-8 sequences put
// together.
inline std::wstring wide(std::string const& text) {
    return std::wstring(text.begin(), text.end());
}

// Set by the tests, read by every writer the factory makes.
struct Hooks {
    // A key without a folder, such as "x.txt", also catches "a/x.txt"; the lookup is in
    // failIfAsked.
    std::map<std::wstring, unsigned int> failAdd;    // name (own or full) -> code
    // Zero means the save is not made to fail.
    unsigned int failSaveCode = 0;                   // save writes half, then throws
    // Runs inside save before failSaveCode is looked at, so both can be used in one save.
    std::function<void()> midSave;                   // runs after half is written
    std::function<void(std::wstring const&)> onAdd;  // every added file's name
    // Only the reader's reported type follows this; the writer reports ZIP whatever is set here.
    Qz_ARCHIVE_TYPE readerType = Qz_ARCHIVE_ZIP;
};
// The static inside an inline function is one object for the whole program, so a hook set in a
// test file is the one the writer sees.
inline Hooks& hooks() {
    static Hooks h;
    return h;
}
// Carries its own mutex because the counts are shared by all writers, while the lock in Writer
// covers only that one writer.
struct Counters {
    std::mutex lock;
    unsigned int existing = 0;  // addExistingItem calls
    unsigned int added = 0;     // addItemEx calls
    unsigned int aborts = 0;
};
inline Counters& counters() {
    static Counters c;
    return c;
}

// Keeps names, sizes and stream positions in its tree but no file data; the data is read from the
// archive stream when extractStream is asked for it.
class Reader final : public ExtractArchive {
  public:
    // The stream must be set before loadDirectory, which reads from archiveStream(). A wrong magic
    // or a record cut short in its header comes out as InvalidArgument, so a caller gets a loaded
    // reader or an exception.
    static QzPtr<Reader> open(QzSession* session, QzStream* stream) {
        QzPtr<Reader> reader(new Reader);
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream);
        if (!reader->loadDirectory(nullptr)) throw QzException(QzErr::InvalidArgument);
        return reader;
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return hooks().readerType; }
    bool loadDirectory(QzArchiveContext*) override {
        QzStream* s = archiveStream();
        // The stream may stand anywhere when it is handed over, for example at its end after a
        // save, so reading starts from an explicit zero.
        s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        char magic[4];
        if (s->read(magic, 4) != 4 || std::memcmp(magic, "QZT1", 4) != 0) return false;
        for (;;) {
            char kind;
            // Running out of bytes here, between two records, is the normal end of the archive.
            // Running out inside a length or a name returns false instead.
            if (s->read(&kind, 1) != 1) return true;
            uint32_t length = 0;
            // The cap is checked before the string is allocated, so a damaged length cannot ask
            // for gigabytes.
            if (s->read(&length, 4) != 4 || length > 4096) return false;
            std::string name(length, '\0');
            if (s->read(name.data(), length) != length) return false;
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(wide(name).c_str());
            if (kind == 'D') {
                item->setAttributes(0x41ed0010);
            } else {
                uint64_t size = 0;
                if (s->read(&size, 8) != 8) return false;
                // Shifted right by 28 bits this gives 8, the value by which the FIFO test knows an
                // entry recorded as a regular file.
                item->setAttributes(0x81a40000);
                item->setSize(size);
                item->setCompressSize(size);
                // Must be taken before the seek below, while the stream stands on the first data
                // byte. For "top.txt" as the first record that is 4 + 1 + 4 + 7 + 8 = 24.
                item->setStreamPosition(s->tell(), 0, 0);
                s->seek(static_cast<int64_t>(size), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
            }
            // Items go to the root folder under their full path; the tests then find them by that
            // path, as in "a/x.txt".
            rootFolder().addItem(item.get(), 0);
        }
    }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem* item, unsigned int) override {
        if (!item) throw QzException(QzErr::InvalidArgument);
        QzStream* from = archiveStream();
        if (!from) throw QzException(201);
        // SubStream is given a length but no offset, so the shared archive stream has to stand on
        // the entry's data before the substream is made.
        from->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN,
                   Qz_SEGMENT_CURRENT);
        return SubStream::create(from, item->getSize());
    }

  private:
    // With constructor and destructor private, a Reader cannot live on the stack; open is the way
    // to get one, held by a QzPtr.
    Reader() = default;
    ~Reader() override = default;
};

// Nothing reaches the output until save. The tree, contents and aborted are changed under lock,
// while sources are read before it is taken, so a slow source does not hold up other threads.
class Writer final : public CreateArchive {
  public:
    // Has the signature the factory rows expect; the requested type is ignored because the writer
    // is put only into ZIP rows.
    static QzPtr<CreateArchive> make(Qz_ARCHIVE_TYPE) { return QzPtr<CreateArchive>(new Writer); }
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }

    QzArchiveItem* addItemBegin(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    void addItemEnd(QzArchiveContext*, bool) override {}
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override {
        // addItemEx ignores the context, the null, the options and the last number, so those
        // values have no effect here.
        return addItemEx(context, status, folder, nullptr, source, options, 2);
    }
    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                  QzItemOptions*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const*, QzStream* source, QzItemOptions*,
                             unsigned int) override {
        std::wstring const name = status.getName().c_str() ? status.getName().c_str() : L"";
        // Comes before anything is counted, read or stored, so a refused entry leaves no trace in
        // the writer. It is also ahead of onAdd, which therefore hears only of names that were let
        // through.
        failIfAsked(name);
        // Called without a lock, so a hook that collects names while several threads add entries
        // has to do its own locking.
        if (hooks().onAdd) hooks().onAdd(name);
        std::string data;
        if (source) {
            char buffer[4096];
            // Reads until the source returns 0. A 10000-byte source that fills each request gives
            // 4096, 4096 and 1808 bytes. Without a source the entry is stored as an empty file.
            for (uint32_t n; (n = source->read(buffer, sizeof buffer)) != 0;)
                data.append(buffer, n);
        }
        {
            // The inner block releases this lock before the writer's own is taken; the two are not
            // held together, so there is no lock order to keep.
            std::lock_guard<std::mutex> hold(counters().lock);
            ++counters().added;
        }
        std::lock_guard<std::mutex> hold(lock);
        QzArchiveItem* entry = enter(status, folder, false);
        // The key is the pointer the tree returned, and writeFolder looks the data up by the
        // pointer its iterator gives.
        contents[entry] = data;
        return entry;
    }
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                                   QzItemOptions*) override {
        std::lock_guard<std::mutex> hold(lock);
        QzArchiveItem* entry = enter(status, folder, true);
        // enter returns a plain item, so the folder interface is queried from it.
        return qzQuery<QzArchiveFolderItem>(entry);
    }
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions*) override {
        if (!source || !item) throw QzException(QzErr::InvalidArgument);
        QzStat record;
        record.setUsageMask(0xFFFF);
        item->getStat(record, 0, nullptr);
        // A caller's status changes only the name; everything else in the record still comes from
        // the source entry.
        if (status) record.setName(status->getName().c_str(), QZ_COUNT_ALL);
        std::wstring const name = record.getName().c_str() ? record.getName().c_str() : L"";
        failIfAsked(name);
        bool const isFolder = (item->getFlags() & QzItemFlag::Folder) != 0;
        std::string data;
        if (!isFolder) {
            // The data is copied out of the source archive now, so its stream must still be
            // readable while the new archive is being built.
            QzPtr<QzStream> in = source->extractStream(context, item, 0);
            char buffer[4096];
            if (in)
                for (uint32_t n; (n = in->read(buffer, sizeof buffer)) != 0;)
                    data.append(buffer, n);
        }
        {
            std::lock_guard<std::mutex> hold(counters().lock);
            ++counters().existing;
        }
        std::lock_guard<std::mutex> hold(lock);
        QzArchiveItem* entry = enter(record, folder, isFolder);
        if (!isFolder) contents[entry] = data;
        return entry;
    }
    unsigned int abort(QzArchiveContext*) override {
        {
            std::lock_guard<std::mutex> hold(counters().lock);
            ++counters().aborts;
        }
        std::lock_guard<std::mutex> hold(lock);
        // Stays set for the life of the writer, so a later save on it throws code 4 instead of
        // writing.
        aborted = true;
        return deleteArchive();
    }
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override {
        std::string bytes = "QZT1";
        // The whole archive is built in memory first, so bytes.size() is known and can be split in
        // two.
        writeFolder(bytes, static_cast<QzArchiveFolder*>(&rootFolder()), L"");
        QzStream* out = getOutput();
        if (!out || aborted) throw QzException(4);
        // An archive holding only "one.txt" with "1" is 4 + 1 + 4 + 7 + 8 + 1 = 25 bytes, so 12
        // are written first and 13 afterwards. The cut may fall inside a record.
        size_t const half = bytes.size() / 2;
        out->write(bytes.data(), static_cast<uint32_t>(half));
        // Pushes the first half out before midSave runs, so a process killed in the hook has
        // really left a partly written output.
        out->flush();
        if (hooks().midSave) hooks().midSave();
        if (hooks().failSaveCode) throw QzException(hooks().failSaveCode);
        out->write(bytes.data() + half, static_cast<uint32_t>(bytes.size() - half));
        // Reached only once both halves are written, since the reader walks the records through to
        // the end. Without a stream to reopen, the caller gets a null archive rather than an
        // exception.
        QzPtr<QzStream> reopened = makeExtractStream(context, nullptr);
        if (!reopened) return {};
        return QzPtr<QzExtractArchive>(Reader::open(getSession(), reopened.get()).get());
    }

  private:
    Writer() = default;
    ~Writer() override = default;

    void failIfAsked(std::wstring const& name) {
        auto const& fail = hooks().failAdd;
        // The full name is tried first, then the part after the last slash: "a/x.txt" is looked up
        // as itself and then as "x.txt". A key "a" matches the folder but not the files below it.
        auto found = fail.find(name);
        if (found == fail.end()) {
            std::wstring::size_type const slash = name.rfind(L'/');
            if (slash != std::wstring::npos) found = fail.find(name.substr(slash + 1));
        }
        if (found != fail.end()) throw QzException(found->second);
    }

    // Caller holds lock.
    QzArchiveItem* enter(QzStat const& status, QzArchiveFolder* folder, bool isFolder) {
        std::wstring name = status.getName().c_str() ? status.getName().c_str() : L"";
        // A folder may arrive as "a/"; the slash is dropped so that the entry and the findItem
        // call below use the same name, "a".
        while (!name.empty() && name.back() == L'/')
            name.pop_back();
        QzPtr<BaseArchiveItem> entry = BaseArchiveItem::create();
        entry->setStat(status, 0);
        // Has to follow setStat, which brings in the status with its untrimmed name.
        entry->setName(name.c_str());
        if (isFolder) entry->setAttributes(0x41ed0010);
        // A null folder means the root. A folder that does not answer as an ArchiveFolder gives
        // null from the query and ends in WrongKind.
        ArchiveFolder* into = folder ? qzQuery<ArchiveFolder>(folder) : &rootFolder();
        if (!into) throw QzException(QzErr::WrongKind);
        QzArchiveItemUpdate* placed = into->addItem(entry.get(), getTreeFlags());
        if (!placed) throw QzException(1005);
        if (!isFolder) return placed;
        // For a folder the caller gets the item the tree finds under that name, not the one
        // addItem returned, because addFolder needs an item that can be queried as a folder.
        return into->findItem(name.c_str(), QzItemKind::Folders);
    }

    // Writes each subfolder's record and then its whole subtree before the files of the folder
    // itself, so kOld comes out as "a/", "a/x.txt", "top.txt". The prefix is empty or ends in a
    // slash.
    void writeFolder(std::string& bytes, QzArchiveFolder* folder, std::wstring const& prefix) {
        QzPtr<QzIterator> folders =
            folder->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* next = folders->next()) {
            std::wstring const path = prefix + next->getName() + L"/";
            record(bytes, 'D', path, nullptr);
            writeFolder(bytes, static_cast<QzArchiveFolder*>(qzQuery<QzArchiveFolderItem>(next)),
                        path);
        }
        QzPtr<QzIterator> files =
            folder->itemIterator(QzItemKind::Files, false, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* next = files->next()) {
            // A file with no stored data is passed as the empty string, not as null, because
            // record takes null to mean a folder and would leave out the length field.
            auto found = contents.find(next);
            record(bytes, 'F', prefix + next->getName(),
                   found == contents.end() ? &empty : &found->second);
        }
    }
    // Lengths are copied as they lie in memory, which is the format's byte order on a
    // little-endian machine. "top.txt" with "old top" takes 1 + 4 + 7 + 8 + 7 = 27 bytes.
    static void record(std::string& bytes, char kind, std::wstring const& path,
                       std::string const* data) {
        std::string const name = utf8(path);
        bytes.push_back(kind);
        uint32_t const length = static_cast<uint32_t>(name.size());
        bytes.append(reinterpret_cast<char const*>(&length), 4);
        bytes += name;
        if (data) {
            uint64_t const size = data->size();
            bytes.append(reinterpret_cast<char const*>(&size), 8);
            bytes += *data;
        }
    }

    // Guards the tree, contents and aborted.
    std::mutex lock;
    // The keys are borrowed from the tree, which holds the entries.
    std::map<QzArchiveItem*, std::string> contents;
    // A member rather than a temporary, because writeFolder passes its address to record.
    std::string const empty;
    bool aborted = false;
};

// Puts the test writer into both ZIP rows for the life of the scope.
class WriterScope {
  public:
    // Keeps the previous create functions for the destructor, then clears hooks and counts so that
    // nothing from an earlier test carries over.
    WriterScope() {
        single = qzSwapWriterCreate(Qz_ARCHIVE_ZIP, 0, &Writer::make);
        multi = qzSwapWriterCreate(Qz_ARCHIVE_ZIP, 0x100, &Writer::make);
        hooks() = Hooks();
        std::lock_guard<std::mutex> hold(counters().lock);
        counters().existing = counters().added = counters().aborts = 0;
    }
    // Puts the rows back and drops the hooks, which may hold lambdas referring to a finished
    // test's locals. The counts are left for the next scope to clear.
    ~WriterScope() {
        qzSwapWriterCreate(Qz_ARCHIVE_ZIP, 0, single);
        qzSwapWriterCreate(Qz_ARCHIVE_ZIP, 0x100, multi);
        hooks() = Hooks();
    }
    // A copy would restore the same rows a second time when it is destroyed, so copying is ruled
    // out.
    WriterScope(WriterScope const&) = delete;
    WriterScope& operator=(WriterScope const&) = delete;

  private:
    QzWriterCreate single = nullptr;
    QzWriterCreate multi = nullptr;
};

// One stored entry: a path ending in "/" is a folder.
struct Stored {
    std::string path;
    std::string data;
    // Lets EXPECT_EQ compare whole lists, so the order of entries is checked along with their
    // content.
    bool operator==(Stored const& other) const { return path == other.path && data == other.data; }
};

inline std::string encode(std::vector<Stored> const& entries) {
    std::string bytes = "QZT1";
    for (Stored const& e : entries) {
        // The emptiness test must come first, since back() may not be called on an empty string.
        // Data given for a folder is not written.
        bool const folder = !e.path.empty() && e.path.back() == '/';
        bytes.push_back(folder ? 'D' : 'F');
        uint32_t const length = static_cast<uint32_t>(e.path.size());
        bytes.append(reinterpret_cast<char const*>(&length), 4);
        bytes += e.path;
        if (!folder) {
            uint64_t const size = e.data.size();
            bytes.append(reinterpret_cast<char const*>(&size), 8);
            bytes += e.data;
        }
    }
    return bytes;
}

// Entries come back in file order. A wrong magic gives an empty list, as does an archive without
// records.
inline std::vector<Stored> decode(std::string const& bytes) {
    std::vector<Stored> out;
    if (bytes.compare(0, 4, "QZT1") != 0) return out;
    size_t at = 4;
    while (at < bytes.size()) {
        char const kind = bytes[at++];
        uint32_t length;
        // Copied rather than read through a pointer because the position is seldom aligned; the
        // first length starts at byte 5.
        std::memcpy(&length, bytes.data() + at, 4);
        at += 4;
        Stored e{bytes.substr(at, length), {}};
        at += length;
        if (kind == 'F') {
            uint64_t size;
            std::memcpy(&size, bytes.data() + at, 8);
            at += 8;
            e.data = bytes.substr(at, static_cast<size_t>(size));
            at += static_cast<size_t>(size);
        }
        out.push_back(e);
    }
    return out;
}

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
inline void writeFile(std::string const& path, std::string const& data) {
    // The unnamed stream is destroyed at the end of this statement, so the data is written and the
    // file closed before the function returns. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << data;
}

// A temporary folder with an archive in it, opened as a delayed-update
// archive over the test reader, and pending entries made from disk files.
class Bench {
  public:
    Bench() : session(testsupport::programSession()) {}

    std::string archivePath() const { return folder.path("arc.qzt"); }

    QzPtr<DelayArchive> open(std::vector<Stored> const& entries) {
        writeFile(archivePath(), encode(entries));
        return reopen();
    }
    // Opens the file as it is on disk, without writing it first. The ZIP type makes a save ask the
    // factory for the row that holds the test writer.
    QzPtr<DelayArchive> reopen() {
        QzPtr<QzStream> file = FileStream::create(wide(archivePath()).c_str(), Qz_FILE_READ, 1,
                                                  Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
        QzPtr<Reader> reader = Reader::open(session.get(), file.get());
        return DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, reader.get(), nullptr);
    }

    // A disk file under the bench's folder with data, entered as a new
    // pending entry named name in folder (null: the root).
    DelayArchiveItem* addFile(DelayArchive& archive, std::string const& disk,
                              std::string const& data, std::wstring const& name, bool move,
                              QzArchiveFolder* into = nullptr) {
        // The file must exist before addPath takes its status from disk.
        writeFile(folder.path(disk), data);
        return addPath(archive, folder.path(disk), name, move, into);
    }
    DelayArchiveItem* addPath(DelayArchive& archive, std::string const& path,
                              std::wstring const& name, bool move,
                              QzArchiveFolder* into = nullptr) {
        QzStat st;
        g_pFileSystem->getFileStat(st, wide(path).c_str(), nullptr);
        // Replaces whatever name the status got from the disk path, so the entry is stored under
        // its archive name while size and attributes remain the file's.
        st.setName(name.c_str(), QZ_COUNT_ALL);
        QzPtr<DelayArchiveItem> item = DelayArchiveItem::create(st);
        item->setFlags(QzItemFlag::File, 0);
        item->setDataLink(DataLinkFile::create(wide(path).c_str(), 0).get());
        if (move) item->setFlags(0x20000, 0);
        ArchiveFolder* target = into ? qzQuery<ArchiveFolder>(into) : &archive.rootFolder();
        // The tree has to hold its own reference, since the local pointer ends here. The result is
        // borrowed, and tests compare it with what findItem returns later.
        return static_cast<DelayArchiveItem*>(target->insertItem(item.get(), 0));
    }
    // An existing entry converted to a modified one whose data comes from a
    // disk path (its source entry stays as the fallback).
    DelayArchiveItem* modify(DelayArchive& archive, wchar_t const* entryPath,
                             std::string const& path, bool move) {
        QzArchiveItem* old = archive.findItem(entryPath, QzItemKind::Files);
        QzPtr<DelayArchiveItem> converted;
        archive.convertItem(old, converted);
        // The path need not exist: tests pass a missing file here to make the new data fail at
        // save time.
        converted->setDataLink(DataLinkFile::create(wide(path).c_str(), 0).get());
        if (move) converted->setFlags(0x20000, 0);
        return converted.get();
    }

    std::vector<Stored> stored() const { return decode(readFile(archivePath())); }
    // Names in the folder other than the archive and the given ones.
    std::vector<std::string> strays(std::vector<std::string> const& known) const {
        // Known names are allowed but not required: one that is missing is not reported, so tests
        // check separately that a file is still there.
        std::vector<std::string> out;
        for (std::string const& name : folder.entries()) {
            if (name == "arc.qzt") continue;
            bool listed = false;
            for (std::string const& k : known)
                listed = listed || k == name;
            if (!listed) out.push_back(name);
        }
        return out;
    }

    QzPtr<ArchiveContext> context(testsupport::RecordingListener* listener = nullptr) {
        QzPtr<ArchiveContext> made = ArchiveContext::create(session.get());
        if (listener) made->addProgressListener(listener);
        return made;
    }

    // Declared first, so it is destroyed last: the test writer stays registered until the session
    // and the folder are gone.
    WriterScope writers;
    testsupport::TempFolder folder;
    QzSessionPtr session;
};

}  // namespace savetest

#pragma once
// FolderReadAhead: the folders a file search will visit next, read on
// threads of their own while the search takes the entries of the folder in
// hand: each folder's entry names in the directory's own order, and each
// entry's own status (not followed), looked up beside the folder's
// descriptor. The walk then spends its time on names and filters, not
// waiting for the system.
//
// Folders are asked for in the order they will be taken; take answers the
// earliest one asked and not yet taken. A folder no thread has started yet
// is given back unread (the caller reads it as it would without this), so
// the walk never waits behind the threads, only for a folder being read.
// At most kAhead folders are read before the walk takes them.
#include <pthread.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// One folder as read ahead.
struct FolderListing {
    struct Entry {
        std::string name;
        struct stat own;  // valid when ownRead
        bool ownRead;     // lstat-like status found
    };
    std::string folder;  // as asked: narrow, ends in "/"
    int openError = 0;   // errno of a folder that could not be opened
    int readError = 0;   // errno of a read that ended the folder early
    std::vector<Entry> entries;
};

class FolderReadAhead {
  public:
    // Folders read ahead of the walk at most; bounds the memory held.
    static constexpr size_t kAhead = 64;

    explicit FolderReadAhead(unsigned int threads) noexcept;
    // Stops the threads (each ends after the folder in hand) and waits.
    ~FolderReadAhead();
    FolderReadAhead(FolderReadAhead const&) = delete;
    FolderReadAhead& operator=(FolderReadAhead const&) = delete;

    // Queues folder (narrow, ending in "/") to be read; the threads start
    // with the first one. A failure to queue or to start leaves the folder
    // to be read by the caller.
    void ask(std::string const& folder) noexcept;
    // The listing of the earliest folder asked and not yet taken, when it is
    // folder and a thread read it (waiting while one reads it); null when it
    // was not started or could not be read whole into memory.
    std::unique_ptr<FolderListing> take(std::string const& folder) noexcept;
    // One folder read here, as a thread reads it; null when it cannot be
    // held in memory.
    static std::unique_ptr<FolderListing> read(std::string const& folder) noexcept;

  private:
    enum class State : uint8_t { Waiting, Reading, Done, Dropped };
    struct Slot {
        std::string folder;
        uint64_t number;  // in the order asked
        State state = State::Waiting;
        std::unique_ptr<FolderListing> listing;
    };

    static void* threadMain(void* self);
    void run() noexcept;
    void start() noexcept;

    unsigned int const wanted;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    // Asked and not taken, in the order asked; the first unread one is the
    // next for a thread.
    std::deque<std::shared_ptr<Slot>> slots;
    uint64_t asked = 0;
    uint64_t taken = 0;
    bool stopping = false;
    bool started = false;
    std::vector<pthread_t> threads;
};

// The read-ahead threads of the file search and the hand-over of what they
// read. Invariant: a slot is read by at most one thread, and its listing is
// touched by that thread only until the slot is Done, then only by take.
#include "foundation/fs/FolderReadAhead.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <new>

#include "foundation/object/QzThreadSignals.h"

FolderReadAhead::FolderReadAhead(unsigned int threads) noexcept : wanted(threads) {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&changed, nullptr);
}

FolderReadAhead::~FolderReadAhead() {
    pthread_mutex_lock(&mutex);
    stopping = true;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
    for (pthread_t handle : threads)
        pthread_join(handle, nullptr);
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
}

void FolderReadAhead::start() noexcept {
    started = true;
    try {
        threads.reserve(wanted);
    } catch (...) {
        return;
    }
    for (unsigned int i = 0; i < wanted; ++i) {
        pthread_t handle;
        if (pthread_create(&handle, nullptr, &threadMain, this) != 0) break;
        threads.push_back(handle);
    }
}

void FolderReadAhead::ask(std::string const& folder) noexcept {
    pthread_mutex_lock(&mutex);
    try {
        auto slot = std::make_shared<Slot>();
        slot->folder = folder;
        slot->number = asked;
        slots.push_back(std::move(slot));
        ++asked;
    } catch (...) {
        // Not queued: take finds another folder first and answers null.
    }
    if (!started) start();
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&mutex);
}

std::unique_ptr<FolderListing> FolderReadAhead::take(std::string const& folder) noexcept {
    pthread_mutex_lock(&mutex);
    std::unique_ptr<FolderListing> listing;
    if (!slots.empty()) {
        std::shared_ptr<Slot> const slot = slots.front();
        slots.pop_front();
        ++taken;
        while (slot->state == State::Reading)
            pthread_cond_wait(&changed, &mutex);
        if (slot->state == State::Done && slot->folder == folder)
            listing = std::move(slot->listing);
        // One not started stays unread: the caller reads it now.
        slot->state = State::Dropped;
        // One more folder may now be read ahead.
        pthread_cond_signal(&changed);
    }
    pthread_mutex_unlock(&mutex);
    return listing;
}

void* FolderReadAhead::threadMain(void* self) {
    qzBlockAsyncSignals();
    static_cast<FolderReadAhead*>(self)->run();
    return nullptr;
}

void FolderReadAhead::run() noexcept {
    pthread_mutex_lock(&mutex);
    for (;;) {
        std::shared_ptr<Slot> next;
        for (auto const& slot : slots) {
            if (slot->number >= taken + kAhead) break;
            if (slot->state == State::Waiting) {
                next = slot;
                break;
            }
        }
        if (stopping) break;
        if (!next) {
            pthread_cond_wait(&changed, &mutex);
            continue;
        }
        next->state = State::Reading;
        pthread_mutex_unlock(&mutex);
        std::unique_ptr<FolderListing> listing = read(next->folder);
        pthread_mutex_lock(&mutex);
        next->listing = std::move(listing);
        next->state = State::Done;
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&mutex);
}

std::unique_ptr<FolderListing> FolderReadAhead::read(std::string const& folder) noexcept {
    try {
        auto listing = std::make_unique<FolderListing>();
        listing->folder = folder;
        DIR* const dir = opendir(folder.c_str());
        if (!dir) {
            listing->openError = errno;
            return listing;
        }
        int const fd = dirfd(dir);
        try {
            for (;;) {
                errno = 0;
                dirent64 const* const record = readdir64(dir);
                if (!record) {
                    listing->readError = errno;
                    break;
                }
                FolderListing::Entry entry{record->d_name, {}, false};
                entry.ownRead = fstatat(fd, record->d_name, &entry.own, AT_SYMLINK_NOFOLLOW) == 0;
                listing->entries.push_back(std::move(entry));
            }
        } catch (...) {
            closedir(dir);
            return nullptr;
        }
        closedir(dir);
        return listing;
    } catch (...) {
        // No memory for it: the walk reads the folder itself.
        return nullptr;
    }
}

// Run locks: an advisory lock (flock) that marks a file as in use by this
// process for as long as it runs, so a second process cannot continue the
// same output sieve or take ranges from the same work file.
//
// The files locked are replaced by a rename at every save, so a lock held
// on the file itself would stay behind on the old inode after the first
// save and the next process would lock the new one unhindered.  The lock is
// therefore held on a companion file beside the final target of the name
// (symbolic links followed, so two names of one file share it): for
// `dir/out.txt' it is `dir/.out.txt.lock', which nothing renames.  The
// companion is created when the lock is taken and, still locked, removed
// when the process ends (exit, fatal error, or just before a stop signal is
// raised again).  A process that opened the companion just before its
// holder removed it gets the lock on a file no longer in the directory; it
// checks that the name still leads to the inode it locked and otherwise
// starts again, so two processes never both believe they hold the lock.  A
// companion left by a killed process is held by nobody and is taken over.
//
// A name that exists and is not a regular file (a device, a FIFO) is not
// locked: it is written in place and nothing is lost by sharing it.  Where
// the companion cannot be created (a directory the user may not write) the
// lock is taken on the file itself, which is then never renamed over.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace {

// The output sieve, the work file, and room to spare.
constexpr int lock_capacity = 4;
// Longest name of one directory entry.
constexpr size_t entry_name_limit = 255;
// Attempts to lock a companion that its holder keeps removing.
constexpr int attempt_limit = 100;

struct held_lock {
    int fd;
    char* companion; // heap; null when the lock is on the file itself
};

held_lock held[lock_capacity];
int held_count = 0;
bool release_registered = false;

// Name of the companion of target (an absolute, resolved name).  A name
// too long for the entry gets a shortened one that ends with its hash, the
// same in every process.
std::string companion_name(const std::string& target) {
    size_t slash = target.find_last_of('/');
    std::string name = target.substr(slash + 1);
    char tail[32] = ".lock";
    if (name.size() + 6 > entry_name_limit) {
        uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        std::snprintf(tail, sizeof tail, "-%016llx.lock", static_cast<unsigned long long>(hash));
        name.resize(entry_name_limit - 1 - std::strlen(tail));
    }
    std::string companion = target.substr(0, slash + 1);
    companion.append(1, '.').append(name).append(tail);
    return companion;
}

void remember(int fd, const std::string* companion) {
    char* copy = nullptr;
    if (companion != nullptr) {
        copy = static_cast<char*>(alloc_or_exit(companion->size() + 1, "file name"));
        std::memcpy(copy, companion->c_str(), companion->size() + 1);
    }
    held[held_count++] = {fd, copy};
    if (!release_registered) {
        std::atexit(release_run_locks);
        release_registered = true;
    }
}

// Locks the open file fd without waiting: run_lock_taken, run_lock_busy,
// or run_lock_not_needed when the file system has no such locks.
int lock_descriptor(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return run_lock_taken;
    return errno == EWOULDBLOCK ? run_lock_busy : run_lock_not_needed;
}

// The lock on the companion of target; run_lock_not_needed when the
// companion cannot be created.
int lock_companion(const std::string& companion) {
    for (int attempt = 0; attempt < attempt_limit; attempt++) {
        int fd = open(companion.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return run_lock_not_needed;
        int result = lock_descriptor(fd);
        if (result != run_lock_taken) {
            close(fd);
            return result;
        }
        struct stat locked, named;
        if (fstat(fd, &locked) == 0 && stat(companion.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            remember(fd, &companion);
            return run_lock_taken;
        }
        // Its holder removed it between the open and the lock.
        close(fd);
    }
    return run_lock_not_needed;
}

} // namespace

// Takes the run lock of the file named path for the rest of the process.
// run_lock_busy when another process holds it; run_lock_not_needed when
// the name is not a regular file or nothing can be locked.
int take_run_lock(const char* path) {
    if (held_count == lock_capacity) return run_lock_not_needed;
    char* resolved = resolve_file_name(path);
    std::string target = resolved;
    std::free(resolved);
    struct stat state;
    bool exists = stat(target.c_str(), &state) == 0;
    if (exists && !S_ISREG(state.st_mode)) return run_lock_not_needed;

    int result = lock_companion(companion_name(target));
    if (result != run_lock_not_needed || !exists) return result;
    int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return run_lock_not_needed;
    result = lock_descriptor(fd);
    if (result == run_lock_taken)
        remember(fd, nullptr);
    else
        close(fd);
    return result;
}

// Removes the companions this process created, each while still locked,
// and drops every run lock.  Safe to call more than once.
void release_run_locks() {
    for (int i = 0; i < held_count; i++) {
        if (held[i].companion != nullptr) {
            unlink(held[i].companion);
            std::free(held[i].companion);
        }
        close(held[i].fd);
    }
    held_count = 0;
}

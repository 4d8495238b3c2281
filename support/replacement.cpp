// Whole-file replacement: a file that must never be left cut (output sieve,
// checkpoint, work file) is written to a temporary file in its own
// directory, so the final rename stays inside one file system and is
// atomic.  Every stage is checked (stream error, flush, fsync, close,
// rename); on any failure the temporary file is removed and the previous
// target stays exactly as it was.
//
// What is replaced is the final target of any symbolic links, so a link
// keeps pointing at a file with the new content.  A target that is not a
// regular file (a device, a FIFO, a socket) cannot be replaced without
// destroying it and is written in place, as any program writes it.  Where
// no temporary file can be created beside an existing target that is
// itself writable (a directory the user may not add to), the target is
// written in place after one warning: a save that may be cut beats no save
// at all.  It is written over from its start and then cut to the new length
// (flushed, truncated, synced): the same result as truncating first, but a
// file that shrinks needs no free block on a full disk.  The new file keeps the
// mode of the one it replaces, and its owner and group when run as root.
// The 32-bit program needs the 64-bit file interfaces here: without them
// stat and readdir fail (EOVERFLOW) on file systems with large inode numbers.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace {

// Targets already warned about being written in place (one warning each).
constexpr int warned_capacity = 8;
char* warned_in_place[warned_capacity];
int warned_count = 0;

void warn_in_place_once(const char* path) {
    for (int i = 0; i < warned_count; i++)
        if (strcmp(warned_in_place[i], path) == 0) return;
    if (warned_count < warned_capacity) {
        size_t length = strlen(path) + 1;
        warned_in_place[warned_count] = static_cast<char*>(alloc_or_exit(length, "file name"));
        memcpy(warned_in_place[warned_count++], path, length);
    }
    warn("No temporary file can be created beside `%s'; it is written in place.", path);
}

// A stream on fd, or none (fd closed) when the stream cannot be made.
FILE* stream_on(int fd) {
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
    return file;
}

// Opens a target that is not a regular file for writing as it is.  A FIFO
// without a reader fails at once instead of blocking the run; the stream
// then blocks as usual.
FILE* open_special(const char* path) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            // A descriptor that stays non-blocking still takes the writes.
        }
    }
    return stream_on(fd);
}

// Creates the temporary file; an existing target's owner (as root) and
// mode carry over to it.
FILE* create_temporary(const char* temp_path, const struct stat* old_state) {
    int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (old_state != nullptr) {
        // The owner goes first: a change of owner may clear set-id bits.
        if (geteuid() == 0 && fchown(fd, old_state->st_uid, old_state->st_gid) != 0) {
            // The file stays root's; the content is what matters.
        }
        if (fchmod(fd, old_state->st_mode & 07777) != 0) {
            // The umask default is left; the content is what matters.
        }
    }
    return stream_on(fd);
}

bool same_file(const char* path, const struct stat* state) {
    struct stat other;
    return stat(path, &other) == 0 && other.st_dev == state->st_dev &&
           other.st_ino == state->st_ino;
}

void release_names(replacement_file* r) {
    free(r->temp_path);
    free(r->final_path);
    r->temp_path = nullptr;
    r->final_path = nullptr;
}

// Makes the rename itself durable; a failure here cannot be acted on.
void sync_directory_of(const char* path) {
    const char* slash = strrchr(path, '/');
    std::string directory = slash == nullptr ? std::string(".")
                            : slash == path  ? std::string("/")
                                             : std::string(path, static_cast<size_t>(slash - path));
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // Some file systems refuse to sync a directory; the rename stands.
    }
    close(fd);
}

} // namespace

// Opens the file to write for path: a temporary file beside its final
// target, or the target itself when it is not a regular file or when no
// temporary file can be made.  Temporary files of the target that dead
// processes left are removed first.  False (reported through reporter as a
// failed output file named by the target) when nothing can be opened.
bool begin_replacement(replacement_file* r, const char* path, failure_reporter reporter) {
    r->path = path;
    r->file = nullptr;
    r->temp_path = nullptr;
    r->final_path = final_link_target(path);
    r->kind = replace_by_rename;
    struct stat state;
    bool exists = stat(path, &state) == 0;
    if (!exists && errno != ENOENT) {
        // A loop of links, a component that is no directory, no permission:
        // nothing can be written there.
    } else if (exists && !S_ISREG(state.st_mode) && !S_ISDIR(state.st_mode)) {
        r->kind = write_special;
        r->file = open_special(path);
    } else {
        // A name whose links end elsewhere than the file it opens (a link of
        // /proc/self/fd to a deleted file) can only be written in place.
        bool resolved = !exists || S_ISDIR(state.st_mode) || same_file(r->final_path, &state);
        if (resolved) {
            remove_stale_temp_files(r->final_path);
            r->temp_path = temp_file_name(r->final_path, static_cast<long>(getpid()));
            r->file = create_temporary(r->temp_path, exists ? &state : nullptr);
        }
        if (r->file == nullptr && exists && S_ISREG(state.st_mode)) {
            r->file = stream_on(open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
            if (r->file != nullptr) {
                r->kind = write_in_place;
                warn_in_place_once(path);
            }
        }
    }
    if (r->file == nullptr) {
        release_names(r);
        if (reporter != nullptr) reporter("Failed to open %sput file `%s'.", "out", path);
        return false;
    }
    return true;
}

// Completes the write; false (temporary removed, target unchanged unless it
// was written in place) when any write, the flush, the fsync, the close or
// the rename failed.  Only a regular file is synced.
bool finish_replacement(replacement_file* r) {
    if (r->file == nullptr) return false;
    bool ok = ferror(r->file) == 0;
    if (fflush(r->file) != 0) ok = false;
    if (ok && r->kind == write_in_place) {
        off_t length = ftello(r->file);
        if (length < 0 || ftruncate(fileno(r->file), length) != 0) ok = false;
    }
    if (ok && r->kind != write_special && fsync(fileno(r->file)) != 0) ok = false;
    if (fclose(r->file) != 0) ok = false;
    r->file = nullptr;
    if (r->kind == replace_by_rename) {
        if (ok && rename(r->temp_path, r->final_path) != 0) ok = false;
        if (ok)
            sync_directory_of(r->final_path);
        else
            remove(r->temp_path);
    }
    release_names(r);
    return ok;
}

// Closes and removes the temporary file; a target written in place stays
// as far as it was written.
void abandon_replacement(replacement_file* r) {
    if (r->file != nullptr) fclose(r->file);
    r->file = nullptr;
    if (r->temp_path != nullptr && r->kind == replace_by_rename) remove(r->temp_path);
    release_names(r);
}

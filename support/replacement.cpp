// Whole-file replacement: a file that must never be left cut (output sieve,
// checkpoint, work file) is written to "<target>.tmp-<pid>" in the target's
// own directory, so the final rename stays inside one file system and is
// atomic.  Every stage is checked (stream error, flush, fsync, close,
// rename); on any failure the temporary file is removed and the previous
// target stays exactly as it was.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

// Opens the temporary file for path; false (reported through reporter as a
// failed output file named by the target) when it cannot be created.
bool begin_replacement(replacement_file* r, const char* path, failure_reporter reporter) {
    std::string name = std::string(path) + ".tmp-" + std::to_string(getpid());
    r->path = path;
    r->temp_path =
        static_cast<char*>(alloc_or_exit(uint64_t{name.size()} + 1, "temporary file name"));
    memcpy(r->temp_path, name.c_str(), name.size() + 1);
    r->file = fopen(r->temp_path, "w");
    if (r->file == nullptr) {
        free(r->temp_path);
        r->temp_path = nullptr;
        if (reporter != nullptr) reporter("Failed to open %sput file `%s'.", "out", path);
        return false;
    }
    // A rewritten file keeps the permissions of the one it replaces.
    struct stat old_state;
    if (stat(path, &old_state) == 0) {
        if (fchmod(fileno(r->file), old_state.st_mode & 07777) != 0) {
            // The umask default is left; the content is what matters.
        }
    }
    return true;
}

// Makes the rename itself durable; a failure here cannot be acted on.
static void sync_directory_of(const char* path) {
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

// Completes the replacement; false (temporary removed, target unchanged)
// when any write, the flush, the fsync, the close or the rename failed.
bool finish_replacement(replacement_file* r) {
    if (r->file == nullptr || r->temp_path == nullptr) return false;
    bool ok = ferror(r->file) == 0;
    if (fflush(r->file) != 0) ok = false;
    if (ok && fsync(fileno(r->file)) != 0) ok = false;
    if (fclose(r->file) != 0) ok = false;
    r->file = nullptr;
    if (ok && rename(r->temp_path, r->path) != 0) ok = false;
    if (ok)
        sync_directory_of(r->path);
    else
        remove(r->temp_path);
    free(r->temp_path);
    r->temp_path = nullptr;
    return ok;
}

// Closes and removes the temporary file; the target is not touched.
void abandon_replacement(replacement_file* r) {
    if (r->file != nullptr) fclose(r->file);
    r->file = nullptr;
    if (r->temp_path != nullptr) {
        remove(r->temp_path);
        free(r->temp_path);
    }
    r->temp_path = nullptr;
}

// Names behind whole-file replacement: the final target of a chain of
// symbolic links (the file a save must replace, so a link stays a link and
// its target gets the new content), the temporary file's name beside that
// target, and the clean-up of temporary files that killed processes left.
//
// A temporary file is "<name>.tmp-<pid>" in the target's directory, with
// <name> the target's last component cut short (never inside a UTF-8
// character) when the whole would pass the directory's name limit; so a
// temporary name fits wherever the target's fits.  A name of that form with
// a pid that no process holds any more is garbage and is removed at the next
// save of its target.
// The 32-bit program needs the 64-bit file interfaces here: without them
// stat and readdir fail (EOVERFLOW) on file systems with large inode numbers.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int link_limit = 40;

const char temp_marker[] = ".tmp-";
constexpr size_t temp_marker_length = sizeof temp_marker - 1;

char* heap_copy(const std::string& text) {
    char* copy = static_cast<char*>(alloc_or_exit(text.size() + 1, "file name"));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Directory part of path ("." when there is none) and its last component.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Longest name a directory entry in directory may have.
size_t name_limit(const std::string& directory) {
    long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// True when no process has the id pid (a zombie still counts as one).
bool process_is_gone(long pid) {
    if (pid <= 0 || pid > INT_MAX) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The pid of name when name is one of target's temporary names, else 0.
// The name part must be target's whole name, or a shortened prefix of it
// where the whole name with this suffix would not have fitted.
long temp_owner(const std::string& name, const std::string& target, size_t limit) {
    size_t marker = name.rfind(temp_marker);
    if (marker == std::string::npos || marker == 0) return 0;
    std::string digits = name.substr(marker + temp_marker_length);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    std::string stem = name.substr(0, marker);
    bool whole = stem == target;
    bool shortened = stem.size() < target.size() && target.compare(0, stem.size(), stem) == 0 &&
                     target.size() + temp_marker_length + digits.size() > limit;
    if (!whole && !shortened) return 0;
    return std::strtol(digits.c_str(), nullptr, 10);
}

} // namespace

// The file that path names once each symbolic link of its last component
// (and of every link it leads to) is followed; relative links are read from
// the link's own directory.  A dangling chain gives the missing name it ends
// in; a chain longer than the kernel follows is left at the link reached.
// Heap string; the caller frees it.
char* final_link_target(const char* path) {
    std::string current = path;
    for (int hops = 0; hops < link_limit; hops++) {
        struct stat state;
        if (lstat(current.c_str(), &state) != 0 || !S_ISLNK(state.st_mode)) break;
        char link[PATH_MAX];
        ssize_t length = readlink(current.c_str(), link, sizeof link - 1);
        if (length <= 0) break;
        std::string next(link, static_cast<size_t>(length));
        if (next[0] == '/' || current.find('/') == std::string::npos)
            current = next;
        else
            current = directory_of(current) + "/" + next;
    }
    return heap_copy(current);
}

// "<target>.tmp-<pid>" beside target, its name part shortened so that the
// whole stays within the directory's name limit.  Heap string.
char* temp_file_name(const char* target, long pid) {
    std::string directory = directory_of(target);
    std::string name = last_component(target);
    std::string suffix = temp_marker + std::to_string(pid);
    size_t limit = name_limit(directory);
    if (name.size() + suffix.size() > limit) {
        size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
        // A cut inside a multi-byte character would leave half of it.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            keep--;
        name.resize(keep);
    }
    std::string path = target;
    size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return heap_copy(prefix + name + suffix);
}

// Removes the temporary files of target whose process no longer exists,
// and any with this process's own id (which can only be a dead process's
// leftover, since a save removes its own before it returns).  A live
// process's temporary file is never touched.
void remove_stale_temp_files(const char* target) {
    std::string directory = directory_of(target);
    std::string name = last_component(target);
    size_t limit = name_limit(directory);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
        long owner = temp_owner(entry->d_name, name, limit);
        if (owner == 0) continue;
        if (owner != static_cast<long>(getpid()) && !process_is_gone(owner)) continue;
        std::string stale = directory + "/" + entry->d_name;
        if (unlink(stale.c_str()) != 0) {
            // Another process removed it first, or it is not ours to remove.
        }
    }
    closedir(listing);
}

// Removes the file path names (through its links) when that is a regular
// file; a device, a FIFO, a directory or a missing file is left alone.  The
// temporary files dead processes left beside it go too.
void remove_regular_file(const char* path) {
    char* target = final_link_target(path);
    struct stat state;
    if (lstat(target, &state) == 0 && S_ISREG(state.st_mode)) {
        if (unlink(target) != 0) {
            // A file that cannot be removed stays; nothing depends on it.
        }
    }
    remove_stale_temp_files(target);
    free(target);
}

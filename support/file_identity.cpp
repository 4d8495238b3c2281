// Identity of file names: whether two names reach one file, and the final
// target of a name.  Two existing files are one when they share device and
// inode (hard links, symbolic links, "./x" and "x" alike).  A name whose
// file does not exist yet is resolved to the absolute path it would be
// created at: symbolic links are followed as far as they lead, a dangling
// link to the name it points to, and the directory part is made canonical.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace {

// Links followed before a chain is taken to be a loop (as the kernel does).
constexpr int link_limit = 40;

// Absolute form of path without resolving anything: the working directory
// is put before a relative name.
std::string absolute_text(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return path;
    std::string whole = std::string(current) + "/" + path;
    std::free(current);
    return whole;
}

// The canonical absolute name of path, whether or not its file exists.
std::string resolve(const std::string& path, int links_left) {
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string whole = real;
        std::free(real);
        return whole;
    }
    size_t slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat state;
    if (links_left > 0 && lstat(path.c_str(), &state) == 0 && S_ISLNK(state.st_mode)) {
        // A dangling link: the file would be created where it points.
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0) {
            std::string next(target, static_cast<size_t>(length));
            if (next[0] != '/') next = directory + "/" + next;
            return resolve(next, links_left - 1);
        }
    }
    char* real_directory = realpath(directory.c_str(), nullptr);
    std::string base =
        real_directory != nullptr ? std::string(real_directory) : absolute_text(directory);
    std::free(real_directory);
    if (base.empty() || base.back() != '/') base += "/";
    return base + name;
}

} // namespace

// The final target of path as a heap string (free()): canonical and
// absolute, links followed, for an existing file and for one not yet made.
char* resolve_file_name(const char* path) {
    std::string whole = resolve(path, link_limit);
    char* copy = static_cast<char*>(alloc_or_exit(whole.size() + 1, "file name"));
    std::memcpy(copy, whole.c_str(), whole.size() + 1);
    return copy;
}

// True when the names a and b reach one file: the same device and inode
// when both exist, the same resolved name when neither does.
bool same_file(const char* a, const char* b) {
    struct stat state_a, state_b;
    bool exists_a = stat(a, &state_a) == 0;
    bool exists_b = stat(b, &state_b) == 0;
    if (exists_a && exists_b)
        return state_a.st_dev == state_b.st_dev && state_a.st_ino == state_b.st_ino;
    if (exists_a || exists_b) return false;
    return resolve(a, link_limit) == resolve(b, link_limit);
}

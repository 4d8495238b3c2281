// Whole-file replacement: the target is either the complete new file or the
// untouched old one, and no temporary file is left behind; links, devices,
// FIFOs and sockets are written through, never replaced; a writable file in
// a directory that takes no new file is written in place; names of any
// length that fits can be saved; dead processes' temporary files go.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "support/support.h"

namespace {

// A private character device node like the system's (major, minor); empty
// when it cannot be made or opened here (a nodev mount).
std::string device_node(const std::string& dir, const char* name, unsigned minor) {
    // On Linux, major 1 with minor 3 is the null device and with minor 7 the full device. The
    // trial open matters because mknod can succeed where opening the node is refused.
    std::string path = dir + "/" + name;
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return "";
    close(fd);
    return path;
}

bool is_device(const std::string& path, unsigned minor) {
    struct stat st;
    // lstat looks at the name itself, so a save that had put a regular file or a link in the
    // node's place is noticed.
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, minor);
}

std::string link_text(const std::string& path) {
    char text[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? "" : std::string(text, static_cast<size_t>(length));
}

mode_t file_type(const std::string& path) {
    struct stat st;
    // A missing path gives 0, which equals none of the file types the checks compare with.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

const char new_text[] = "new content\n";
// 255 bytes is the usual limit for one name on Linux, so a temporary name made by plainly adding a
// suffix to this one would not fit.
const std::string longest_name(255, 'x');
// Carries the read end from make_fifo_with_reader to check_fifo_with_reader, since the functions
// in the table are handed nothing but the directory. The check closes it.
int fifo_reader = -1;

std::string make_null(const std::string& dir) {
    return device_node(dir, "null", 3);
}
void check_null(const std::string& dir) {
    EXPECT_TRUE(is_device(dir + "/null", 3));
    // A single name in the listing also shows that no temporary file was left beside the node.
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"null"});
}

std::string make_full(const std::string& dir) {
    // Each write to this device fails for lack of space. As the stream is buffered, the error may
    // not show before the buffer is flushed, which is why the table expects the save to begin but
    // not to finish.
    return device_node(dir, "full", 7);
}
void check_full(const std::string& dir) {
    EXPECT_TRUE(is_device(dir + "/full", 7));
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"full"});
}

std::string make_fifo(const std::string& dir) {
    std::string path = dir + "/pipe";
    return mkfifo(path.c_str(), 0644) == 0 ? path : "";
}
std::string make_fifo_with_reader(const std::string& dir) {
    std::string path = make_fifo(dir);
    // Without O_NONBLOCK this open would wait for a writer, and the writer is this same process
    // later on, so the test would hang.
    fifo_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    return fifo_reader < 0 ? "" : path;
}
void check_fifo(const std::string& dir) {
    EXPECT_EQ(file_type(dir + "/pipe"), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"pipe"});
}
void check_fifo_with_reader(const std::string& dir) {
    // The save has ended by now and its text waits in the pipe, so one read is enough. A failed
    // read gives length -1 and is compared as an empty string.
    char text[64] = {};
    ssize_t length = read(fifo_reader, text, sizeof text - 1);
    close(fifo_reader);
    EXPECT_EQ(std::string(text, length > 0 ? static_cast<size_t>(length) : 0), new_text);
    check_fifo(dir);
}

std::string make_socket(const std::string& dir) {
    std::string path = dir + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit is refused, not cut. The strict limit leaves at least one byte of
    // the zeroed array as the terminator.
    if (path.size() >= sizeof address.sun_path) return "";
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the bound name, so the socket file stays in the
    // directory as the target.
    if (fd >= 0) close(fd);
    return bound ? path : "";
}
void check_socket(const std::string& dir) {
    EXPECT_EQ(file_type(dir + "/sock"), static_cast<mode_t>(S_IFSOCK));
}

std::string make_link(const std::string& dir) {
    write_file(dir + "/real.txt", "old\n");
    // The link text is relative to the directory of the link, not to the working directory of the
    // test.
    symlink("real.txt", (dir + "/link.txt").c_str());
    return dir + "/link.txt";
}
void check_link(const std::string& dir) {
    // Three things are checked together: the link still says the same, the new text went to the
    // file behind it, and no third name remains.
    EXPECT_EQ(link_text(dir + "/link.txt"), "real.txt");
    EXPECT_EQ(read_file(dir + "/real.txt"), new_text);
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"link.txt", "real.txt"}));
}

// a.txt -> sub/b.txt -> real.txt, the second link read from its own directory.
std::string make_chain(const std::string& dir) {
    mkdir((dir + "/sub").c_str(), 0755);
    write_file(dir + "/sub/real.txt", "old\n");
    symlink("sub/b.txt", (dir + "/a.txt").c_str());
    symlink("real.txt", (dir + "/sub/b.txt").c_str());
    return dir + "/a.txt";
}
void check_chain(const std::string& dir) {
    EXPECT_EQ(link_text(dir + "/a.txt"), "sub/b.txt");
    EXPECT_EQ(link_text(dir + "/sub/b.txt"), "real.txt");
    EXPECT_EQ(read_file(dir + "/sub/real.txt"), new_text);
    // Both directories are listed because a temporary file could have been left beside the first
    // link or beside the real file.
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(directory_names(dir + "/sub"), (std::vector<std::string>{"b.txt", "real.txt"}));
}

std::string make_dangling(const std::string& dir) {
    // made.txt does not exist yet: the save has to create it through the link and not put a file
    // where the link is.
    symlink("made.txt", (dir + "/link.txt").c_str());
    return dir + "/link.txt";
}
void check_dangling(const std::string& dir) {
    EXPECT_EQ(link_text(dir + "/link.txt"), "made.txt");
    EXPECT_EQ(read_file(dir + "/made.txt"), new_text);
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"link.txt", "made.txt"}));
}

std::string make_longest(const std::string& dir) {
    write_file(dir + "/" + longest_name, "old\n");
    return dir + "/" + longest_name;
}
void check_longest(const std::string& dir) {
    EXPECT_EQ(read_file(dir + "/" + longest_name), new_text);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{longest_name});
}

std::string make_nobodys(const std::string& dir) {
    std::string path = dir + "/sieve.txt";
    write_file(path, "old\n");
    // Giving a file to another owner takes root, hence the needs_root flag of this case. 65534 is
    // the customary number of nobody.
    if (chown(path.c_str(), 65534, 65534) != 0 || chmod(path.c_str(), 0640) != 0) return "";
    return path;
}
void check_nobodys(const std::string& dir) {
    struct stat st;
    // A failed ASSERT leaves only this function; the loop over the cases goes on with the next
    // one.
    ASSERT_EQ(stat((dir + "/sieve.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask takes in the set-id and sticky bits as well, so a save that added one of them would
    // fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir + "/sieve.txt"), new_text);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"sieve.txt"});
}

// A kind of target a save may meet: how it is made (empty when it cannot
// be made here), whether the save opens and completes, what must hold after.
struct target_case {
    const char* name;
    // The case is passed over, without a failure, when the test does not run as root.
    bool needs_root;
    std::string (*make)(const std::string& dir);
    // False also means that the open warning is expected on the screen; when true, the screen must
    // stay empty.
    bool begins;
    // Can be true only together with begins, since the test does not call finish_replacement after
    // a failed begin.
    bool finishes;
    // Runs after failed saves too, to show that the target is still what it was.
    void (*check)(const std::string& dir);
};

// Each row is one save in a directory of its own. The two FIFO rows differ only in the reader:
// with one open the save completes, without one it must fail at begin and not wait.
const target_case target_cases[] = {
    {"device node written through", true, make_null, true, true, check_null},
    {"device node whose writes fail", true, make_full, true, false, check_full},
    {"FIFO with a reader", false, make_fifo_with_reader, true, true, check_fifo_with_reader},
    {"FIFO without a reader fails at once", false, make_fifo, false, false, check_fifo},
    {"socket", false, make_socket, false, false, check_socket},
    {"symbolic link", false, make_link, true, true, check_link},
    {"chain of links across directories", false, make_chain, true, true, check_chain},
    {"dangling link", false, make_dangling, true, true, check_dangling},
    {"name of the longest length", false, make_longest, true, true, check_longest},
    {"owner and group kept as root", true, make_nobodys, true, true, check_nobodys},
};

class replacement_test : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        log_file_name = nullptr;
        status_line_length = 0;
        dir = make_temp_dir();
        // The target is only named here, not created, so each test decides whether an old file
        // exists.
        target = dir + "/sieve.txt";
    }
    void TearDown() override { remove_temp_dir(dir); }
    std::string dir, target;
};

TEST_F(replacement_test, finished_replacement_holds_new_content_and_old_mode) {
    write_file(target, "old content that is longer\n");
    // 0640 differs from the mode a new file commonly gets, so the final check can tell a mode that
    // was carried over from a default one.
    chmod(target.c_str(), 0640);
    replacement_file r;
    // The last argument is the function that reports a failure to open: warn prints and lets the
    // call return false, fatal ends in the exception, and nullptr keeps silent.
    ASSERT_TRUE(begin_replacement(&r, target.c_str(), warn));
    fputs("new\n", r.file);
    // Until the rename the old file stays as it was.
    EXPECT_EQ(read_file(target), "old content that is longer\n");
    ASSERT_TRUE(finish_replacement(&r));
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"sieve.txt"});
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(replacement_test, new_target_is_created) {
    replacement_file r;
    ASSERT_TRUE(begin_replacement(&r, target.c_str(), warn));
    fputs("first\n", r.file);
    ASSERT_TRUE(finish_replacement(&r));
    EXPECT_EQ(read_file(target), "first\n");
    EXPECT_EQ(directory_names(dir).size(), 1u);
}

TEST_F(replacement_test, abandoned_replacement_leaves_target_alone) {
    write_file(target, "old\n");
    replacement_file r;
    ASSERT_TRUE(begin_replacement(&r, target.c_str(), nullptr));
    fputs("half", r.file);
    // Takes the place of finish_replacement: the half-written text must vanish together with its
    // temporary file.
    abandon_replacement(&r);
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(directory_names(dir).size(), 1u);
}

TEST_F(replacement_test, unopenable_temporary_reports_the_target) {
    // The directory "none" does not exist, so no file can be opened there. The message has to name
    // the target the caller asked for, not a temporary name.
    std::string missing = dir + "/none/sieve.txt";
    replacement_file r;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(begin_replacement(&r, missing.c_str(), warn));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Failed to open output file `" + missing + "'.\n");
    testing::internal::CaptureStdout();
    // One capture spans both calls, and only the ERROR line is expected, which proves that the
    // call with nullptr printed nothing.
    EXPECT_FALSE(begin_replacement(&r, missing.c_str(), nullptr));
    EXPECT_THROW(begin_replacement(&r, missing.c_str(), fatal), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Failed to open output file `" + missing + "'.\n");
}

TEST_F(replacement_test, unwritable_directory_and_read_only_file_keep_old_target) {
    write_file(target, "old\n");
    // Root runs this case without the capabilities that pass over file and
    // directory permissions.
    if (!enforce_file_permissions())
        GTEST_SKIP() << "file permissions cannot be made to bind root here (no CAP_SETPCAP)";
    // Both modes are needed. The closed directory stops the temporary file, and the read-only file
    // stops the fallback of writing in place.
    chmod(target.c_str(), 0444);
    chmod(dir.c_str(), 0555);
    replacement_file r;
    testing::internal::CaptureStdout();
    bool begun = begin_replacement(&r, target.c_str(), warn);
    std::string out = testing::internal::GetCapturedStdout();
    // Write permission comes back before the checks, as the directory cannot be emptied in
    // TearDown without it.
    chmod(dir.c_str(), 0755);
    end_file_permissions();
    EXPECT_FALSE(begun);
    EXPECT_EQ(out, "WARNING: Failed to open output file `" + target + "'.\n");
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"sieve.txt"});
}

TEST_F(replacement_test, failed_rename_removes_temporary_and_keeps_target) {
    // A non-empty directory cannot be renamed over.
    mkdir(target.c_str(), 0755);
    write_file(target + "/inner", "kept\n");
    replacement_file r;
    // Beginning succeeds because the temporary file is made beside the target; that the target is
    // a directory only matters at the rename in finish_replacement.
    ASSERT_TRUE(begin_replacement(&r, target.c_str(), warn));
    fputs("new\n", r.file);
    EXPECT_FALSE(finish_replacement(&r));
    EXPECT_EQ(read_file(target + "/inner"), "kept\n");
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"sieve.txt"});
}

TEST_F(replacement_test, full_file_system_keeps_old_target) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string mount_point = dir + "/small";
    mkdir(mount_point.c_str(), 0755);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string full_target = mount_point + "/checkpoint.txt";
    write_file(full_target, "old\n");
    replacement_file r;
    bool begun = begin_replacement(&r, full_target.c_str(), warn);
    bool finished = false;
    if (begun) {
        // 64 blocks of 4096 bytes are 256 KiB, four times what the mount holds. The results of
        // fputs are not looked at: finish_replacement has to report the failure, wherever in the
        // stream it happened.
        std::string block(4096, 'x');
        for (int i = 0; i < 64; i++)
            fputs(block.c_str(), r.file);
        finished = finish_replacement(&r);
    }
    // Content and names are read while the file system is still mounted, since they vanish with
    // it. The unmount comes before the checks, so the mount point is an ordinary directory again
    // when TearDown removes it.
    std::string content = read_file(full_target);
    std::vector<std::string> names = directory_names(mount_point);
    umount(mount_point.c_str());
    EXPECT_TRUE(begun);
    EXPECT_FALSE(finished);
    EXPECT_EQ(content, "old\n");
    EXPECT_EQ(names, std::vector<std::string>{"checkpoint.txt"});
}

} // namespace

namespace {

// Runs the table: make the target, save new_text to it, compare both results and the screen text
// with the row, then let the row's check inspect the directory.
TEST_F(replacement_test, every_kind_of_target_is_written_through_and_kept) {
    int index = 0;
    for (const target_case& c : target_cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case lets the checks compare complete listings without seeing the
        // names of other cases.
        std::string sub = dir + "/case-" + std::to_string(index++);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        if (c.needs_root && geteuid() != 0) continue;
        std::string path = c.make(sub);
        if (path.empty()) {
            // An empty path counts as a failure of this case but does not end the loop, so the
            // remaining rows still run.
            ADD_FAILURE() << "cannot make the target here";
            continue;
        }
        replacement_file r;
        testing::internal::CaptureStdout();
        bool begun = begin_replacement(&r, path.c_str(), warn);
        bool finished = false;
        if (begun) {
            fputs(new_text, r.file);
            finished = finish_replacement(&r);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(begun, c.begins);
        EXPECT_EQ(finished, c.finishes);
        // The text depends on begins alone. The full device begins and then fails, yet the screen
        // must be empty: that failure is told only by the return value of finish_replacement.
        EXPECT_EQ(out, c.begins ? "" : "WARNING: Failed to open output file `" + path + "'.\n");
        c.check(sub);
    }
}

TEST_F(replacement_test, writable_file_in_a_closed_directory_is_written_in_place_warned_once) {
    // Root ignores the directory's mode, so the saves run in a child that
    // has become nobody.
    write_file(target, "old\n");
    // Anyone may write the file, but with mode 0555 on the directory nobody can look names up and
    // not add one. That leaves writing in place as the only way to save.
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    testing::internal::CaptureStdout();
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // The exit codes 2, 3 and 4 tell which step failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        // The second save is shorter: the file is cut to its length.
        for (const char* text : {"first save, the longer\n", "second\n"}) {
            replacement_file r;
            if (!begin_replacement(&r, target.c_str(), warn)) _exit(3);
            fputs(text, r.file);
            if (!finish_replacement(&r)) _exit(4);
        }
        // _exit does not flush stdio, so without this call the warning could be lost. _exit itself
        // is needed to keep the child out of the test framework's own ending.
        fflush(stdout);
        _exit(0);
    }
    // If waitpid fails, -1 stays in place; it does not read as a normal exit, so the check below
    // fails.
    int status = -1;
    waitpid(child, &status, 0);
    std::string out = testing::internal::GetCapturedStdout();
    chmod(dir.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, "WARNING: No temporary file can be created beside `" + target +
                       "'; it is written in place.\n");
    EXPECT_EQ(read_file(target), "second\n");
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The same inode number shows that the old file was written to and not replaced by a rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"sieve.txt"});
}

TEST_F(replacement_test, temporary_name_of_a_long_name_fits_and_keeps_whole_characters) {
    // 127 two-byte characters and one byte: 255 bytes, the limit.
    std::string name;
    for (int i = 0; i < 127; i++)
        name += "\xc3\xa9";
    name += "x";
    std::string path = dir + "/" + name;
    replacement_file r;
    ASSERT_TRUE(begin_replacement(&r, path.c_str(), warn));
    // The target does not exist before the finish, so the one name present now is the temporary
    // file.
    std::vector<std::string> names = directory_names(dir);
    ASSERT_EQ(names.size(), 1u);
    std::string temp = names[0];
    std::string suffix = ".tmp-" + std::to_string(getpid());
    EXPECT_LE(temp.size(), 255u);
    ASSERT_TRUE(ends_with(temp, suffix)) << temp;
    std::string stem = temp.substr(0, temp.size() - suffix.size());
    // Before the last byte the name has only two-byte characters, so an even length means whole
    // ones. With a five-digit process number the suffix takes 10 bytes and leaves 245, and the
    // stem must go down to 244, which is 122 characters.
    EXPECT_EQ(stem.size() % 2, 0u) << "a character was cut";
    EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
    fputs(new_text, r.file);
    ASSERT_TRUE(finish_replacement(&r));
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{name});
    EXPECT_EQ(read_file(path), new_text);
}

TEST_F(replacement_test, save_removes_the_temporary_files_of_dead_processes_only) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still occupies its process number. Only after this
    // call does the number belong to no process.
    waitpid(gone, nullptr, 0);
    std::string dead = std::to_string(gone);
    std::string own = std::to_string(getpid());
    std::string long_target = dir + "/" + longest_name;
    // The suffix is 5 characters and the digits: for a five-digit number 245 x's remain, and the
    // whole name has 255 bytes again.
    std::string cut_stale =
        longest_name.substr(0, 255 - (5 + dead.size())) + ".tmp-" + dead; // its dead temporary
    struct leftover {
        std::string name;
        bool removed;
    };
    // The rows marked false guard against removing too much: numbers of live processes, names that
    // belong to other targets, and endings that are not a plain number.
    const leftover leftovers[] = {
        {"sieve.txt.tmp-" + dead, true},
        {"sieve.txt.tmp-" + own, true}, // a dead process's: this one removes its own
        {"sieve.txt.tmp-1", false},     // init is alive
        {"sieve.txt.tmp-" + std::to_string(getppid()), false},
        {"other.txt.tmp-" + dead, false},
        {"sieve.tx.tmp-" + dead, false}, // another target's: "sieve.tx" would fit whole
        {"sieve.txt.tmp-12ab", false},
        {"sieve.txt.tmp-", false},
        {cut_stale, true},
    };
    for (const leftover& l : leftovers)
        write_file(dir + "/" + l.name, "leftover\n");
    // Each save clears up for its own target only, so the cut name of the long target needs the
    // second round.
    for (const std::string& path : {target, long_target}) {
        replacement_file r;
        ASSERT_TRUE(begin_replacement(&r, path.c_str(), warn));
        fputs(new_text, r.file);
        ASSERT_TRUE(finish_replacement(&r));
    }
    // Checked after both saves, so a file that either of them wrongly removed is noticed.
    for (const leftover& l : leftovers)
        EXPECT_EQ(file_exists(dir + "/" + l.name), !l.removed) << l.name;
    EXPECT_EQ(read_file(long_target), new_text);
}

} // namespace

// Write failures of the files a run keeps: the output sieve, the checkpoint,
// the factors file, the log file and the work-file rewrite.  Most cases put
// one file on a small tmpfs filled to its last block (or its last inode)
// and run the real program with that file named by an absolute path; they
// need root to mount and are skipped otherwise.  A failed save must leave
// the previous file whole and let the run go on, and a run whose last save
// of the output sieve failed ends with status 1; a factor line that cannot
// be appended must stop the run before a save drops its term; a log entry
// that cannot be written costs only the entry; a work file that cannot be
// rewritten stops the run and keeps every line.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

// Names in dir that are neither the expected files nor filler.
std::set<std::string> strays(const std::string& dir, const std::set<std::string>& expected) {
    std::set<std::string> found;
    for (const auto& name : directory_names(dir))
        if (expected.count(name) == 0 && name != "filler" && name.rfind("inode-", 0) != 0)
            found.insert(name);
    return found;
}

// The sieves the cases run on, made once, and what plain runs make of
// them: base holds about 1300 terms n*2^n+-1 sieved to 1000 (its factors
// over [1000, 2000] follow); sieve is base sieved on to 300000, about 450
// terms, so its first factor over [1000, 600000] comes only after several
// saves at -s 0 (its factors and final output sieve over that range follow).
struct fixture_sieve {
    std::string base;
    std::set<std::string> base_factor_lines;
    std::string sieve;
    std::set<std::string> factor_lines;
    uint64_t first_factor = 0;
    std::string final_sieve;
};

const std::vector<std::string> short_range = {"-q", "-p", "1000", "-P", "600000"};

std::vector<std::string> args_with(std::vector<std::string> args,
                                   const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const fixture_sieve& sieve() {
    static const fixture_sieve f = [] {
        fixture_sieve s;
        std::string dir = make_temp_dir();
        run_result made =
            run_program(dir, {"-B", "-b", "2", "-n", "10000", "-N", "14000", "-P", "1000", "-q",
                              "-o", "base.txt", "-f", "base-factors.txt"});
        EXPECT_EQ(made.exit_status, 0) << made.out;
        s.base = read_file(dir + "/base.txt");
        run_result short_run = run_program(
            dir, {"-i", "base.txt", "-q", "-p", "1000", "-P", "2000", "-f", "short-factors.txt"});
        EXPECT_EQ(short_run.exit_status, 0) << short_run.out;
        s.base_factor_lines = line_set(read_file(dir + "/short-factors.txt"));
        run_result mid = run_program(dir, {"-i", "base.txt", "-o", "mid.txt", "-q", "-p", "1000",
                                           "-P", "300000", "-f", "mid-factors.txt"});
        EXPECT_EQ(mid.exit_status, 0) << mid.out;
        s.sieve = read_file(dir + "/mid.txt");
        run_result plain =
            run_program(dir, args_with({"-i", "mid.txt", "-o", "out.txt", "-s", "0"}, short_range));
        EXPECT_EQ(plain.exit_status, 0) << plain.out;
        s.factor_lines = line_set(read_file(dir + "/factors.txt"));
        for (const auto& line : s.factor_lines) {
            uint64_t p = std::stoull(line);
            if (s.first_factor == 0 || p < s.first_factor) s.first_factor = p;
        }
        s.final_sieve = read_file(dir + "/out.txt");
        remove_temp_dir(dir);
        return s;
    }();
    return f;
}

// The term lines of an ABC file, without its header.
std::string term_lines(const std::string& abc) {
    size_t end = abc.find('\n');
    return end == std::string::npos ? "" : abc.substr(end + 1);
}

// The prime of a "Sieved to" header, or of a "pmin=" checkpoint line.
uint64_t number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

// Every free block taken: one file grown until writes fail.
void take_every_block(const std::string& fs) {
    int fd = open((fs + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char block[4096];
    memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
}

// Every free block but one taken: room for the start of a file only.
void take_all_but_one_block(const std::string& fs) {
    take_every_block(fs);
    std::string filler = fs + "/filler";
    struct stat st;
    if (stat(filler.c_str(), &st) == 0 && truncate(filler.c_str(), st.st_size - 4096) != 0) {
        // The fullness check of the test reports it.
    }
}

// Every free inode taken: empty files until none can be created.
void take_every_inode(const std::string& fs) {
    for (int i = 0; i < 100000; i++) {
        int fd = open((fs + "/inode-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return;
        close(fd);
    }
}

// How the small file system is full, and what a write of a whole file
// (temporary file, then rename) then meets.
struct full_kind {
    const char* name;
    const char* options;
    void (*fill)(const std::string& fs);
    bool no_inode;      // the temporary file cannot even be created
    unsigned long left; // blocks (inodes with no_inode) still free
};

const full_kind full_kinds[] = {
    {"no free block", "size=256k", take_every_block, false, 0},
    {"no free inode", "size=256k,nr_inodes=16", take_every_inode, true, 0},
};

// The one warning of a target written in place for want of a temporary file.
std::string in_place_warning(const std::string& target) {
    return "WARNING: No temporary file can be created beside `" + target +
           "'; it is written in place.\n";
}

// A tmpfs mounted at a directory for one scope, unmounted (lazily, so a
// file still open cannot keep it) when the scope ends, however it ends.
struct small_fs {
    std::string point;
    std::string failure; // empty when mounted
    bool mounted = false;

    small_fs(const std::string& at, const char* options) : point(at) {
        mkdir(at.c_str(), 0755);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0)
            mounted = true;
        else
            failure = std::strerror(errno);
    }
    void unmount() {
        if (mounted) umount2(point.c_str(), MNT_DETACH);
        mounted = false;
    }
    ~small_fs() { unmount(); }
    small_fs(const small_fs&) = delete;
    small_fs& operator=(const small_fs&) = delete;
};

// Free blocks, or free inodes, of the file system at fs.
unsigned long free_units(const std::string& fs, bool inodes) {
    struct statvfs st;
    if (statvfs(fs.c_str(), &st) != 0) return ~0ul;
    return inodes ? st.f_favail : st.f_bavail;
}

class faults_test : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }

    // A fresh working directory for one case.
    std::string work_dir(const std::string& name) {
        std::string at = dir + "/" + name;
        mkdir(at.c_str(), 0755);
        return at;
    }
};

#define SKIP_UNLESS_ROOT()                                                                         \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system"

#define MOUNT_OR_SKIP(fs)                                                                          \
    if (!(fs).mounted) GTEST_SKIP() << "could not mount a small file system: " << (fs).failure

} // namespace

TEST_F(faults_test, output_sieve_on_a_full_file_system_keeps_the_previous_sieve) {
    SKIP_UNLESS_ROOT();
    const fixture_sieve& s = sieve();
    // The sieve written is about 10 KiB, so one free block takes its start
    // and a later write fails.  Without a free inode no temporary file can
    // be made, but the existing file has room: it is written in place.
    const full_kind kinds[] = {
        full_kinds[0],
        full_kinds[1],
        {"room for part of the file", "size=256k", take_all_but_one_block, false, 1}};
    int index = 0;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::string work = work_dir("run-" + std::to_string(index++));
        write_file(work + "/in.txt", s.base);
        small_fs fs(work + "/full", kind.options);
        MOUNT_OR_SKIP(fs);
        std::string target = fs.point + "/out.txt";
        std::string previous =
            "ABC $a*2^$a$b // Sieved to 1000 with kelvadra\n10023 -1\n10023 +1\n";
        write_file(target, previous);
        kind.fill(fs.point);
        ASSERT_EQ(free_units(fs.point, kind.no_inode), kind.left);

        run_result r = run_program(
            work, {"-i", "in.txt", "-o", target, "-s", "0", "-q", "-p", "1000", "-P", "2000"});
        EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
        EXPECT_EQ(strays(fs.point, {"out.txt"}), std::set<std::string>{});
        EXPECT_EQ(line_set(read_file(work + "/factors.txt")), s.base_factor_lines);
        if (kind.no_inode) {
            EXPECT_EQ(r.exit_status, 0) << r.out;
            EXPECT_EQ(count_of(r.out, in_place_warning(target)), 1u) << r.out;
            EXPECT_EQ(number_after(read_file(target), "Sieved to "), 2000u);
            continue;
        }
        // Every save failed, the last one at the end of the range included,
        // and the run says so in its exit status.
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_GE(count_of(r.out, "WARNING: Could not write to output file `" + target + "'.\n"),
                  1u)
            << r.out;
        EXPECT_TRUE(ends_with(r.out, "ERROR: The output sieve `" + target + "' was not saved.\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "to ABC file")) << r.out;
        EXPECT_EQ(read_file(target), previous);
    }
}

TEST_F(faults_test, checkpoint_on_a_full_file_system_keeps_the_previous_checkpoint) {
    SKIP_UNLESS_ROOT();
    const fixture_sieve& s = sieve();
    for (const auto& kind : full_kinds) {
        SCOPED_TRACE(kind.name);
        std::string work = work_dir(std::string("run-") + (kind.no_inode ? "inodes" : "blocks"));
        write_file(work + "/in.txt", s.sieve);
        small_fs fs(work + "/full", kind.options);
        MOUNT_OR_SKIP(fs);
        std::string target = fs.point + "/checkpoint.txt";
        std::string previous =
            "pmin=5003,factor_count=0,cpu_secs=1.000,frac_done=0.000801,elapsed_secs=2.000\n";
        write_file(target, previous);
        kind.fill(fs.point);
        ASSERT_EQ(free_units(fs.point, kind.no_inode), kind.left);

        // A range long enough to be stopped after its first save.
        running_program program =
            start_program(work, {"-i", "in.txt", "-o", "out.txt", "-c", target, "-s", "0", "-q",
                                 "-p", "1000", "-P", "5000000"});
        for (int i = 0; i < 3000 && !file_exists(work + "/out.txt"); i++)
            usleep(10000);
        kill(program.pid, SIGINT);
        run_result r = wait_program(program, 60);
        EXPECT_EQ(r.term_signal, SIGINT) << r.out;
        EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=5003 in `" + target + "'."))
            << r.out;
        EXPECT_TRUE(contains(r.out, "because SIGINT was received.")) << r.out;
        EXPECT_EQ(strays(fs.point, {"checkpoint.txt"}), std::set<std::string>{});
        if (kind.no_inode) {
            // No temporary file, but room in the file: written in place.
            EXPECT_EQ(count_of(r.out, in_place_warning(target)), 1u) << r.out;
            EXPECT_GT(number_after(read_file(target), "pmin="), 5003u);
            continue;
        }
        // At least the save that wrote out.txt and the stop.
        EXPECT_GE(
            count_of(r.out, "WARNING: Could not write to checkpoint file `" + target + "'.\n"), 2u)
            << r.out;
        EXPECT_EQ(read_file(target), previous);
    }
}

TEST_F(faults_test, factor_line_that_cannot_be_appended_stops_the_run_before_the_next_save) {
    SKIP_UNLESS_ROOT();
    const fixture_sieve& s = sieve();
    ASSERT_GT(s.first_factor, 300000u);
    for (const auto& kind : full_kinds) {
        SCOPED_TRACE(kind.name);
        std::string work = work_dir(std::string("run-") + (kind.no_inode ? "inodes" : "blocks"));
        write_file(work + "/in.txt", s.sieve);
        small_fs fs(work + "/full", kind.options);
        MOUNT_OR_SKIP(fs);
        std::string target = fs.point + "/factors.txt";
        kind.fill(fs.point);
        ASSERT_EQ(free_units(fs.point, kind.no_inode), kind.left);

        std::vector<std::string> args =
            args_with({"-i", "in.txt", "-o", "out.txt", "-f", target, "-s", "0"}, short_range);
        run_result r = run_program(work, args);
        std::string error = kind.no_inode
                                ? "ERROR: Failed to open output file `" + target + "'.\n"
                                : "ERROR: Could not write to factors file `" + target + "'.\n";
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, error)) << r.out;
        EXPECT_FALSE(contains(r.out, "stopped:")) << r.out;
        EXPECT_EQ(read_file(target), "");

        // Whatever was saved still holds every term, the one of the lost
        // factor line included, and resumes at or below its prime.
        if (file_exists(work + "/out.txt")) {
            std::string saved = read_file(work + "/out.txt");
            EXPECT_EQ(term_lines(saved), term_lines(s.sieve));
            EXPECT_LE(number_after(saved, "Sieved to "), s.first_factor);
        }
        if (file_exists(work + "/checkpoint.txt")) {
            EXPECT_LE(number_after(read_file(work + "/checkpoint.txt"), "pmin="), s.first_factor);
        }

        // With room again the same command ends as a run that never failed.
        fs.unmount();
        run_result again = run_program(work, args);
        EXPECT_EQ(again.exit_status, 0) << again.out;
        EXPECT_EQ(line_set(read_file(target)), s.factor_lines);
        EXPECT_EQ(read_file(work + "/out.txt"), s.final_sieve);
    }
}

TEST_F(faults_test, log_file_on_a_full_file_system_costs_only_its_entries) {
    SKIP_UNLESS_ROOT();
    const fixture_sieve& s = sieve();
    std::string work = work_dir("run");
    write_file(work + "/in.txt", s.sieve);
    small_fs fs(work + "/full", "size=256k");
    MOUNT_OR_SKIP(fs);
    // The log file is always kelvadra.log in the working directory; a link
    // puts it on the full file system.
    ASSERT_EQ(symlink((fs.point + "/kelvadra.log").c_str(), (work + "/kelvadra.log").c_str()), 0);
    take_every_block(fs.point);
    ASSERT_EQ(free_units(fs.point, false), 0u);

    run_result r =
        run_program(work, args_with({"-i", "in.txt", "-o", "out.txt", "-s", "0"}, short_range));
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
    EXPECT_EQ(read_file(work + "/kelvadra.log"), "");
    EXPECT_EQ(line_set(read_file(work + "/factors.txt")), s.factor_lines);
    EXPECT_EQ(read_file(work + "/out.txt"), s.final_sieve);
}

TEST_F(faults_test, work_file_that_cannot_be_rewritten_stops_the_run_and_keeps_every_line) {
    SKIP_UNLESS_ROOT();
    const fixture_sieve& s = sieve();
    // Lines after the first: many, one long, the last without a line feed.
    std::string content = "1 2\n";
    for (int i = 0; i < 120; i++)
        content += "later range " + std::to_string(i) + "\n";
    content += std::string(300, '#') + "\nlast";
    for (const auto& kind : full_kinds) {
        SCOPED_TRACE(kind.name);
        std::string work = work_dir(std::string("run-") + (kind.no_inode ? "inodes" : "blocks"));
        write_file(work + "/in.txt", s.sieve);
        // The range resumes near its end, so it takes moments.
        write_file(work + "/checkpoint.txt", "pmin=1999000001,factor_count=0,cpu_secs=0.000,frac_"
                                             "done=0.999000,elapsed_secs=0.000\n");
        small_fs fs(work + "/full", kind.options);
        MOUNT_OR_SKIP(fs);
        std::string target = fs.point + "/work.txt";
        write_file(target, content);
        kind.fill(fs.point);
        ASSERT_EQ(free_units(fs.point, kind.no_inode), kind.left);

        run_result r = run_program(work, {"-i", "in.txt", "-o", "out.txt", "-w", target, "-q"});
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "stopped: at p=2000000000 because range is complete."))
            << r.out;
        size_t error = r.out.find("ERROR: ");
        ASSERT_NE(error, std::string::npos) << r.out;
        EXPECT_TRUE(
            contains(r.out.substr(error, r.out.find('\n', error) - error), "`" + target + "'"))
            << r.out;
        EXPECT_EQ(strays(fs.point, {"work.txt"}), std::set<std::string>{});
        // Without a free inode the file itself still has room: it is
        // rewritten in place, and the next line is then the one rejected.
        if (kind.no_inode) {
            EXPECT_EQ(read_file(target), content.substr(4));
            EXPECT_TRUE(contains(r.out, "ERROR: Malformed first line in `" + target + "'."))
                << r.out;
            continue;
        }
        EXPECT_EQ(read_file(target), content);
    }
}

TEST_F(faults_test, unopenable_log_file_warns_at_every_entry_and_the_run_goes_on) {
    const fixture_sieve& s = sieve();
    write_file(dir + "/in.txt", s.sieve);
    // A directory in place of the log file: every open for appending fails.
    ASSERT_EQ(mkdir((dir + "/kelvadra.log").c_str(), 0755), 0);
    run_result r =
        run_program(dir, args_with({"-i", "in.txt", "-o", "out.txt", "-s", "0"}, short_range));
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
    const std::string warning = "WARNING: could not open log file `kelvadra.log'\n";
    // The start and stop lines are shown right after their warning; the
    // found-factors line is only logged, so its warning stands alone at the
    // end.
    EXPECT_TRUE(contains(r.out, warning + "kelvadra 1.3.5 started:")) << r.out;
    EXPECT_TRUE(contains(r.out, warning + "kelvadra 1.3.5 stopped:")) << r.out;
    EXPECT_GE(count_of(r.out, warning), 3u) << r.out;
    EXPECT_TRUE(r.out.size() >= warning.size() &&
                r.out.compare(r.out.size() - warning.size(), warning.size(), warning) == 0)
        << r.out;
    EXPECT_EQ(line_set(read_file(dir + "/factors.txt")), s.factor_lines);
    EXPECT_EQ(read_file(dir + "/out.txt"), s.final_sieve);
}

TEST_F(faults_test, output_sieve_and_checkpoint_that_cannot_be_created_warn_and_the_run_goes_on) {
    const fixture_sieve& s = sieve();
    write_file(dir + "/in.txt", s.sieve);
    // An output sieve that cannot be created warns at every save and at the
    // end of the range; the checkpoint is then not attempted (it must not
    // run ahead of the saved sieve), and each save says so.  The run ends
    // with status 1, as the range's final save failed too.
    run_result r = run_program(dir, args_with({"-i", "in.txt", "-o", "missing/out.txt", "-c",
                                               "missing/checkpoint.txt", "-s", "0"},
                                              short_range));
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
    size_t failed_saves =
        count_of(r.out, "WARNING: Failed to open output file `missing/out.txt'.\n");
    EXPECT_GE(failed_saves, 2u) << r.out;
    // Every save but the last (which completes the range) skips the checkpoint.
    EXPECT_EQ(count_of(r.out, "WARNING: The checkpoint `missing/checkpoint.txt' was not advanced "
                              "to p="),
              failed_saves - 1)
        << r.out;
    EXPECT_EQ(count_of(r.out, "missing/checkpoint.txt"), failed_saves - 1) << r.out;
    EXPECT_TRUE(ends_with(r.out, "ERROR: The output sieve `missing/out.txt' was not saved.\n"))
        << r.out;
    EXPECT_EQ(line_set(read_file(dir + "/factors.txt")), s.factor_lines);
    EXPECT_EQ(directory_names(dir),
              (std::vector<std::string>{"factors.txt", "in.txt", "kelvadra.log"}));

    // A checkpoint that cannot be created beside a good sieve warns at every save.
    std::remove((dir + "/factors.txt").c_str());
    r = run_program(
        dir, args_with({"-i", "in.txt", "-o", "out.txt", "-c", "missing/checkpoint.txt", "-s", "0"},
                       short_range));
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_GE(count_of(r.out, "WARNING: Failed to open output file `missing/checkpoint.txt'.\n"),
              1u)
        << r.out;
    EXPECT_EQ(read_file(dir + "/out.txt"), s.final_sieve);
}

namespace {

// Targets of -o whose every save fails; each prepares the working
// directory and gives the name to pass, or an empty name to skip the row.
std::string output_directory(const std::string& work) {
    mkdir((work + "/out.d").c_str(), 0755);
    return "out.d";
}
std::string output_in_missing_directory(const std::string&) {
    return "missing/out.txt";
}
// A read-only file system as root (modes do not bind root), else a
// directory and file without write permission.
std::string output_in_read_only_directory(const std::string& work) {
    std::string ro = work + "/ro";
    mkdir(ro.c_str(), 0755);
    write_file(ro + "/out.txt", "old\n");
    if (geteuid() != 0) {
        chmod((ro + "/out.txt").c_str(), 0444);
        chmod(ro.c_str(), 0555);
        return "ro/out.txt";
    }
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k") != 0) return "";
    write_file(ro + "/out.txt", "old\n");
    if (mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(ro.c_str(), MNT_DETACH);
        return "";
    }
    return "ro/out.txt";
}
// A private node of the system's /dev/full as root, else /dev/full itself
// (which a run that is not root cannot replace).
std::string output_device_that_fails_writes(const std::string& work) {
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) return "";
    if (geteuid() != 0) return "/dev/full";
    std::string node = work + "/full";
    if (mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) return "";
    int fd = open(node.c_str(), O_WRONLY);
    if (fd < 0) return ""; // a file system mounted nodev
    close(fd);
    return "full";
}

struct unsaved_case {
    const char* name;
    std::string (*prepare)(const std::string& work);
    const char* warning; // "%s" stands for the output's name
    bool work_file;      // the range comes from a work file
};

const unsaved_case unsaved_cases[] = {
    {"directory", output_directory, "WARNING: Could not write to output file `%s'.", false},
    {"missing directory", output_in_missing_directory, "WARNING: Failed to open output file `%s'.",
     false},
    {"read-only directory", output_in_read_only_directory,
     "WARNING: Failed to open output file `%s'.", false},
    {"device whose writes fail", output_device_that_fails_writes,
     "WARNING: Could not write to output file `%s'.", false},
    {"directory, range from the work file", output_directory,
     "WARNING: Could not write to output file `%s'.", true},
};

std::string with_name(const char* format, const std::string& name) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, name);
}

} // namespace

TEST_F(faults_test, run_whose_last_save_of_the_output_sieve_failed_ends_with_status_1) {
    const fixture_sieve& s = sieve();
    int index = 0;
    for (const auto& c : unsaved_cases) {
        SCOPED_TRACE(c.name);
        std::string work = work_dir("run-" + std::to_string(index++));
        write_file(work + "/in.txt", s.base);
        std::string output = c.prepare(work);
        if (output.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
            continue;
        }
        std::vector<std::string> args = {"-i", "in.txt", "-o", output, "-q"};
        if (c.work_file) {
            // The work range resumes near its end, so it takes moments.
            write_file(work + "/work.txt", "1 2\n");
            write_file(work + "/checkpoint.txt",
                       "pmin=1999990001,factor_count=0,cpu_secs=0.000,frac_done=0.999990,"
                       "elapsed_secs=0.000\n");
        } else {
            args = args_with(args, {"-p", "1000", "-P", "2000"});
        }
        run_result r = run_program(work, args);
        if (output == "ro/out.txt") {
            if (geteuid() == 0) umount2((work + "/ro").c_str(), MNT_DETACH);
            chmod((work + "/ro").c_str(), 0755);
        }
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
        EXPECT_TRUE(contains(r.out, with_name(c.warning, output) + "\n")) << r.out;
        EXPECT_TRUE(ends_with(r.out, "ERROR: The output sieve `" + output + "' was not saved.\n"))
            << r.out;
        EXPECT_TRUE(contains(read_file(work + "/kelvadra.log"),
                             "ERROR: The output sieve `" + output + "' was not saved.\n"));
        if (!c.work_file)
            EXPECT_EQ(line_set(read_file(work + "/factors.txt")), s.base_factor_lines);
        else
            EXPECT_EQ(read_file(work + "/work.txt"), "");
    }
}

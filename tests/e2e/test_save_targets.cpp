// Saves of the output sieve and the checkpoint to names that are not plain
// files: a device node is written through and never replaced or removed, a
// symbolic link keeps pointing at a target that gets the content, and the
// temporary files that killed runs left beside a target are cleared by the
// next save unless their process still lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

// About 100 terms n*2^n+-1 sieved to 1000, made once.
const std::string& small_sieve() {
    static const std::string text = [] {
        std::string dir = make_temp_dir();
        run_result made = run_program(
            dir, {"-B", "-b", "2", "-n", "1000", "-N", "1400", "-P", "1000", "-q", "-o", "s.txt"});
        EXPECT_EQ(made.exit_status, 0) << made.out;
        std::string sieve = read_file(dir + "/s.txt");
        remove_temp_dir(dir);
        return sieve;
    }();
    return text;
}

const std::vector<std::string> range = {"-i", "s.txt", "-q", "-s", "0", "-P", "1200"};
// A new sieve, which reads no checkpoint (an empty device is no checkpoint
// to resume from) but removes it at the end.
const std::vector<std::string> new_sieve = {"-B", "-b", "2", "-n", "1000", "-N", "1200", "-q"};

// A private node of /dev/null in work; false when none can be made or
// opened there.
bool make_null(const std::string& work) {
    std::string node = work + "/null";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
    int fd = open(node.c_str(), O_WRONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool is_null_node(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct target_case {
    const char* name;
    bool needs_root;
    bool new_sieve; // a new sieve instead of the range over s.txt
    // Makes the files of the case in work and gives the options naming them;
    // empty when the case cannot be made here.
    std::vector<std::string> (*prepare)(const std::string& work);
    void (*check)(const std::string& work, const run_result& r);
};

std::vector<std::string> output_device(const std::string& work) {
    if (!make_null(work)) return {};
    return {"-o", "null"};
}
void check_output_device(const std::string& work, const run_result& r) {
    EXPECT_TRUE(contains(r.out, "to ABC file `null'.")) << r.out;
    EXPECT_TRUE(is_null_node(work + "/null"));
}

std::vector<std::string> output_link(const std::string& work) {
    write_file(work + "/real.txt", "old\n");
    symlink("real.txt", (work + "/link.txt").c_str());
    return {"-o", "link.txt"};
}
void check_output_link(const std::string& work, const run_result&) {
    EXPECT_TRUE(is_link(work + "/link.txt"));
    EXPECT_TRUE(contains(read_file(work + "/real.txt"), "// Sieved to 1200 with kelvadra\n"));
}

std::vector<std::string> checkpoint_device(const std::string& work) {
    if (!make_null(work)) return {};
    return {"-o", "out.txt", "-c", "null"};
}
void check_checkpoint_device(const std::string& work, const run_result&) {
    EXPECT_TRUE(is_null_node(work + "/null"));
}

// A checkpoint reached through a link is resumed from, and a completed range
// removes the file it names, not the link.
std::vector<std::string> checkpoint_link(const std::string& work) {
    mkdir((work + "/keep").c_str(), 0755);
    write_file(work + "/keep/ck.txt", "pmin=1100,factor_count=0,cpu_secs=0.000,frac_done=0.500000,"
                                      "elapsed_secs=0.000\n");
    symlink("keep/ck.txt", (work + "/ck.txt").c_str());
    return {"-o", "out.txt", "-c", "ck.txt"};
}
void check_checkpoint_link(const std::string& work, const run_result& r) {
    EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=1100 in `ck.txt'.")) << r.out;
    EXPECT_TRUE(is_link(work + "/ck.txt"));
    EXPECT_EQ(directory_names(work + "/keep"), std::vector<std::string>{});
}

const target_case target_cases[] = {
    {"-o names a device node", true, false, output_device, check_output_device},
    {"-o names a symbolic link", false, false, output_link, check_output_link},
    {"-c names a device node", true, true, checkpoint_device, check_checkpoint_device},
    {"-c names a symbolic link", false, false, checkpoint_link, check_checkpoint_link},
};

} // namespace

TEST(save_targets, devices_and_links_are_written_through_and_kept) {
    for (const target_case& c : target_cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        std::string work = make_temp_dir();
        write_file(work + "/s.txt", small_sieve());
        std::vector<std::string> args = c.prepare(work);
        if (args.empty()) {
            ADD_FAILURE() << "cannot make the case here";
            remove_temp_dir(work);
            continue;
        }
        const std::vector<std::string>& run = c.new_sieve ? new_sieve : range;
        args.insert(args.end(), run.begin(), run.end());
        run_result r = run_program(work, args);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
        c.check(work, r);
        remove_temp_dir(work);
    }
}

TEST(save_targets, save_clears_temporary_files_of_killed_runs_but_not_of_live_ones) {
    std::string work = make_temp_dir();
    write_file(work + "/s.txt", small_sieve());
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    std::string stale = "out.txt.tmp-" + std::to_string(gone);
    std::string live = "out.txt.tmp-" + std::to_string(getpid());
    write_file(work + "/" + stale, "ABC cut sho");
    write_file(work + "/" + live, "ABC being writ");
    std::vector<std::string> args = {"-o", "out.txt"};
    args.insert(args.end(), range.begin(), range.end());
    run_result r = run_program(work, args);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_FALSE(file_exists(work + "/" + stale));
    EXPECT_TRUE(file_exists(work + "/" + live));
    EXPECT_TRUE(contains(read_file(work + "/out.txt"), "// Sieved to 1200 with kelvadra\n"));
    remove_temp_dir(work);
}

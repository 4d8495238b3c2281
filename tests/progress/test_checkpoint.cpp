// Checkpoint file: the written line, which checkpoints a range accepts, and
// that a failed save keeps the previous checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

// Each test gets a temporary working directory and reset settings, puts the run's state into
// globals (the range ends, factor_count, the clocks), calls the save, read or remove function, and
// compares the file and the captured screen text. Those globals outlive a test: SetUp resets the
// settings and TearDown zeroes the clocks, but range_start and factor_count keep their last value,
// so a test that depends on one must set it first.
class checkpoint : public ::testing::Test {
  protected:
    temp_cwd cwd;

    void SetUp() override {
        // Turns a fatal error into a fatal_error exception, which unreadable_content_is_fatal
        // catches.
        install_fatal_throw();
        reset_settings();
        status_line_length = 0;
        log_file_name = nullptr;
        // A fatal failure here makes gtest skip the test body, so the relative file names below
        // are never used in the wrong directory.
        ASSERT_TRUE(enter_temp_dir(cwd));
        settings.checkpoint_file = "checkpoint.txt";
    }
    void TearDown() override {
        // ADD_FAILURE does not return, so the clocks are zeroed even when the way back fails.
        if (!leave_temp_dir(cwd)) ADD_FAILURE() << "cannot return to " << cwd.saved;
        set_cpu_secs(0);
        set_elapsed_secs(0);
    }
};

} // namespace

TEST_F(checkpoint, written_line) {
    settings.pmin = 3;
    settings.pmax = 1000;
    range_start = 3;
    factor_count = 3;
    // The clocks can advance between being set and being written, so the pattern leaves their low
    // digits open: 12.500 to 12.599 and 7200.250 to 7200.299. A delay of about 50 ms before the
    // save would already fail the elapsed part.
    set_cpu_secs(12.5);
    set_elapsed_secs(7200.25);
    write_checkpoint(101);
    std::string text = read_file("checkpoint.txt");
    // frac_done = (101 - 3) / (1000 - 3).
    EXPECT_TRUE(std::regex_match(
        text, std::regex("pmin=101,factor_count=3,cpu_secs=12\\.5[0-9]{2},frac_done=0\\.098295,"
                         "elapsed_secs=7200\\.2[5-9][0-9]\n")))
        << text;
    // Written through a temporary that is gone once the checkpoint is in place.
    EXPECT_EQ(directory_names("."), std::vector<std::string>{"checkpoint.txt"});
}

TEST_F(checkpoint, reading_decides_where_the_range_starts) {
    struct row {
        const char* content;
        uint64_t start;   // what read_checkpoint returns for the range 100..1000
        uint32_t factors; // factor_count afterwards (42 before)
        double cpu;       // clocks afterwards (0 before, or the restored values)
        double elapsed;
        const char* screen;
    };
    // A checkpoint counts only strictly inside the range: 101 and 999 are taken, 100 and 1000 are
    // not. An accepted line overwrites the count and clocks, with 0 for fields it lacks; an
    // ignored one leaves all three alone. The fraction does not decide: the second row has
    // frac_done=0 at pmin=101 and is still accepted.
    const row rows[] = {
        {"pmin=500,factor_count=5,cpu_secs=1.500,frac_done=0.444444,elapsed_secs=2.500\n", 500, 5,
         1.5, 2.5, "Resuming from checkpoint pmin=500 in `checkpoint.txt'.\n"},
        {"pmin=101,factor_count=7,cpu_secs=9,frac_done=0,elapsed_secs=8\n", 101, 7, 9, 8,
         "Resuming from checkpoint pmin=101 in `checkpoint.txt'.\n"},
        {"pmin=999,factor_count=1\n", 999, 1, 0, 0,
         "Resuming from checkpoint pmin=999 in `checkpoint.txt'.\n"},
        // Only the prime: accepted, the count and clocks start from 0.
        {"pmin=500\n", 500, 0, 0, 0, "Resuming from checkpoint pmin=500 in `checkpoint.txt'.\n"},
        // At or outside the ends of the range: ignored without a word.
        {"pmin=100,factor_count=5,cpu_secs=1.5,frac_done=0.0,elapsed_secs=2.5\n", 100, 42, 0, 0,
         ""},
        {"pmin=1000,factor_count=5,cpu_secs=1.5,frac_done=1.0,elapsed_secs=2.5\n", 100, 42, 0, 0,
         ""},
        {"pmin=50,factor_count=5\n", 100, 42, 0, 0, ""},
        {"pmin=0\n", 100, 42, 0, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.content);
        settings.pmin = 100;
        settings.pmax = 1000;
        // No row holds 42, so finding it afterwards proves that the count was not touched.
        factor_count = 42;
        set_cpu_secs(0);
        set_elapsed_secs(0);
        write_file("checkpoint.txt", r.content);
        testing::internal::CaptureStdout();
        uint64_t start = read_checkpoint();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.screen);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(factor_count, r.factors);
        // Half a second allows for running clocks, yet still tells a restored 1.5 or 2.5 from an
        // untouched 0.
        EXPECT_NEAR(read_cpu_secs(), r.cpu, 0.5);
        EXPECT_NEAR(read_elapsed_secs(), r.elapsed, 0.5);
        // The file is left for the next save to overwrite.
        EXPECT_EQ(read_file("checkpoint.txt"), r.content);
    }
}

TEST_F(checkpoint, unreadable_content_is_fatal) {
    // The line must start with pmin= and a number, so a leading space or another field in front is
    // fatal. That differs from a readable prime outside the range, such as pmin=0, which is merely
    // ignored.
    const char* contents[] = {
        "", "garbage\n", "pmin=x\n", "\n\n", "factor_count=3,pmin=500\n", " pmin=500\n"};
    settings.pmin = 100;
    settings.pmax = 1000;
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        write_file("checkpoint.txt", content);
        testing::internal::CaptureStdout();
        EXPECT_THROW(read_checkpoint(), fatal_error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ERROR: Cannot read checkpoint from `checkpoint.txt'.\n");
    }
}

TEST_F(checkpoint, missing_file_starts_silently_and_removal_ignores_absence) {
    settings.pmin = 100;
    settings.pmax = 1000;
    factor_count = 42;
    // One capture spans the read and the removal, so neither may print anything about the absent
    // file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_checkpoint(), 100u);
    remove_checkpoint();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(factor_count, 42u);
    write_file("checkpoint.txt", "pmin=500\n");
    remove_checkpoint();
    EXPECT_FALSE(file_exists("checkpoint.txt"));
}

TEST_F(checkpoint, round_trip_restores_the_run) {
    settings.pmin = 100;
    settings.pmax = 1000;
    range_start = 100;
    factor_count = 17;
    set_cpu_secs(3600.5);
    set_elapsed_secs(86400.5);
    write_checkpoint(777);
    // Cleared so that the values checked below can only have come from the file.
    factor_count = 0;
    set_cpu_secs(0);
    set_elapsed_secs(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_checkpoint(), 777u);
    // Ends the capture and discards the resume message, whose text the table test above checks.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(factor_count, 17u);
    EXPECT_NEAR(read_cpu_secs(), 3600.5, 0.5);
    EXPECT_NEAR(read_elapsed_secs(), 86400.5, 0.5);
}

TEST_F(checkpoint, unopenable_checkpoint_warns_and_goes_on) {
    settings.pmax = 1000;
    range_start = 100;
    // The missing directory makes the open itself fail; the warning must name the checkpoint, and
    // the call must return normally.
    settings.checkpoint_file = "no-such-directory/checkpoint.txt";
    testing::internal::CaptureStdout();
    write_checkpoint(500);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Failed to open output file `no-such-directory/checkpoint.txt'.\n");
}

// A save on a full disk must keep the checkpoint that was there: the next
// start resumes from it instead of failing on a cut file.
TEST_F(checkpoint, full_disk_keeps_previous_checkpoint) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string mount_point = cwd.dir + "/full";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::string path = mount_point + "/checkpoint.txt";
    const std::string old_text =
        "pmin=500,factor_count=2,cpu_secs=1.000,frac_done=0.444444,elapsed_secs=2.000\n";
    // Written before the filler, while the small file system still has room for it.
    write_file(path, old_text);
    // Fill every remaining block.
    int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    char block[512] = {};
    // Stops when write reports an error, which is how the full disk shows itself.
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);

    settings.checkpoint_file = path.c_str();
    settings.pmax = 1000;
    range_start = 100;
    factor_count = 9;
    testing::internal::CaptureStdout();
    write_checkpoint(700);
    // Output, content and names are all collected before the unmount, which takes the files away;
    // the checks follow it, so a failed one cannot leave the mount behind.
    std::string out = testing::internal::GetCapturedStdout();
    std::string text = read_file(path);
    std::vector<std::string> names = directory_names(mount_point);
    umount(mount_point.c_str());

    EXPECT_EQ(out, "WARNING: Could not write to checkpoint file `" + path + "'.\n");
    EXPECT_EQ(text, old_text);
    // Sorted so that the listing order does not matter; a leftover temporary would show up as a
    // third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"checkpoint.txt", "filler"}));
}

TEST_F(checkpoint, completed_range_removes_only_a_regular_file) {
    // An empty directory and a FIFO named by -c stay; a link's file goes,
    // the link stays.
    ASSERT_EQ(mkdir("dir.txt", 0755), 0);
    ASSERT_EQ(mkfifo("fifo.txt", 0644), 0);
    write_file("real.txt", "pmin=500\n");
    ASSERT_EQ(symlink("real.txt", "link.txt"), 0);
    // A plain remove() would delete the empty directory, the FIFO and the link itself, so these
    // names show that the file type is checked and the link followed to real.txt.
    for (const char* name : {"dir.txt", "fifo.txt", "link.txt"}) {
        settings.checkpoint_file = name;
        remove_checkpoint();
    }
    EXPECT_EQ(directory_names("."), (std::vector<std::string>{"dir.txt", "fifo.txt", "link.txt"}));
    struct stat st;
    // The link now dangles, so stat would fail on its missing target; lstat looks at the link
    // itself.
    EXPECT_EQ(lstat("link.txt", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

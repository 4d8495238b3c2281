// Run locks: a lock holds across a rename over its file (every save of the
// output sieve is one), reaches the file under any of its names, fits a
// target whose name fills the name limit, leaves devices alone, and goes
// with its companion file when released.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "support/support.h"

namespace {

class file_lock_test : public testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        release_run_locks();
        remove_temp_dir(dir);
    }
    std::string dir;
};

} // namespace

TEST_F(file_lock_test, lock_holds_across_a_rename_and_under_every_name) {
    std::string target = dir + "/out.txt";
    write_file(target, "old\n");
    ASSERT_EQ(symlink("out.txt", (dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(take_run_lock(target.c_str()), run_lock_taken);
    // A save: a new file renamed over the old one.
    write_file(dir + "/out.txt.tmp", "new\n");
    ASSERT_EQ(std::rename((dir + "/out.txt.tmp").c_str(), target.c_str()), 0);
    EXPECT_EQ(take_run_lock(target.c_str()), run_lock_busy);
    EXPECT_EQ(take_run_lock((dir + "/link.txt").c_str()), run_lock_busy);
    EXPECT_EQ(take_run_lock((dir + "/./out.txt").c_str()), run_lock_busy);
    EXPECT_EQ(directory_names(dir),
              (std::vector<std::string>{".out.txt.lock", "link.txt", "out.txt"}));
    release_run_locks();
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"link.txt", "out.txt"}));
    // Free again, also for a file not yet made.
    EXPECT_EQ(take_run_lock(target.c_str()), run_lock_taken);
    EXPECT_EQ(take_run_lock((dir + "/new.txt").c_str()), run_lock_taken);
    EXPECT_EQ(take_run_lock((dir + "/new.txt").c_str()), run_lock_busy);
}

TEST_F(file_lock_test, long_names_get_a_companion_that_fits_and_devices_none) {
    std::string name(255, 'a');
    std::string other = std::string(254, 'a') + "b";
    ASSERT_EQ(take_run_lock((dir + "/" + name).c_str()), run_lock_taken);
    // Names alike but for their end have companions of their own.
    ASSERT_EQ(take_run_lock((dir + "/" + other).c_str()), run_lock_taken);
    EXPECT_EQ(take_run_lock((dir + "/" + name).c_str()), run_lock_busy);
    std::vector<std::string> names = directory_names(dir);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& companion : names)
        EXPECT_LE(companion.size(), 255u) << companion;
    EXPECT_EQ(take_run_lock("/dev/null"), run_lock_not_needed);
}

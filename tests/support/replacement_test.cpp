// Whole-file replacement: the target is either the complete new file or the
// untouched old one, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "support/support.h"

namespace {

class replacement_test : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        log_file_name = nullptr;
        status_line_length = 0;
        dir = make_temp_dir();
        target = dir + "/sieve.txt";
    }
    void TearDown() override { remove_temp_dir(dir); }
    std::string dir, target;
};

TEST_F(replacement_test, finished_replacement_holds_new_content_and_old_mode) {
    write_file(target, "old content that is longer\n");
    chmod(target.c_str(), 0640);
    replacement_file r;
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
    abandon_replacement(&r);
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(directory_names(dir).size(), 1u);
}

TEST_F(replacement_test, unopenable_temporary_reports_the_target) {
    std::string missing = dir + "/none/sieve.txt";
    replacement_file r;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(begin_replacement(&r, missing.c_str(), warn));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Failed to open output file `" + missing + "'.\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(begin_replacement(&r, missing.c_str(), nullptr));
    EXPECT_THROW(begin_replacement(&r, missing.c_str(), fatal), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Failed to open output file `" + missing + "'.\n");
}

TEST_F(replacement_test, unwritable_directory_keeps_old_target) {
    write_file(target, "old\n");
    // Root runs this case without the capabilities that pass over
    // directory permissions.
    if (!enforce_file_permissions())
        GTEST_SKIP() << "file permissions cannot be made to bind root here (no CAP_SETPCAP)";
    chmod(dir.c_str(), 0555);
    replacement_file r;
    testing::internal::CaptureStdout();
    bool begun = begin_replacement(&r, target.c_str(), warn);
    std::string out = testing::internal::GetCapturedStdout();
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
        std::string block(4096, 'x');
        for (int i = 0; i < 64; i++)
            fputs(block.c_str(), r.file);
        finished = finish_replacement(&r);
    }
    std::string content = read_file(full_target);
    std::vector<std::string> names = directory_names(mount_point);
    umount(mount_point.c_str());
    EXPECT_TRUE(begun);
    EXPECT_FALSE(finished);
    EXPECT_EQ(content, "old\n");
    EXPECT_EQ(names, std::vector<std::string>{"checkpoint.txt"});
}

} // namespace

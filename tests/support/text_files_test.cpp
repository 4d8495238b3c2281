// The shared text-file functions: significant lines, line counting, and the
// failure messages of open, close and line errors.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "support/support.h"

namespace {

class text_files_test : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        log_file_name = nullptr;
        status_line_length = 0;
        dir = make_temp_dir();
        path = dir + "/data.txt";
    }
    void TearDown() override { remove_temp_dir(dir); }
    std::string dir, path;
};

TEST_F(text_files_test, skips_blank_and_comment_lines_and_counts_them) {
    write_file(path, "\n# comment\n  \t3*2^5+1\r\n \f\n#x\nlast");
    FILE* file = open_data_file(path.c_str(), "r", fatal);
    ASSERT_NE(file, nullptr);
    char* line = read_data_line(file);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "3*2^5+1\r\n");
    EXPECT_EQ(line_counter, 3);
    line = read_data_line(file);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(line_counter, 6);
    EXPECT_EQ(read_data_line(file), nullptr);
    EXPECT_EQ(line_counter, 6);
    close_data_file(file, path.c_str());
}

// A long line yields its first 255 characters; its rest is counted in
// pieces but never returned, so the tail of a long comment cannot pass for
// a line of its own.
TEST_F(text_files_test, long_line_rest_is_counted_and_skipped) {
    std::string text(300, 'a');
    std::string comment = "#" + std::string(254, 'x') + "7 +1";
    write_file(path, text + "\n" + comment + "\nlast\n");
    FILE* file = open_data_file(path.c_str(), "r", nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(read_data_line(file)), text.substr(0, 255));
    EXPECT_EQ(line_counter, 1);
    EXPECT_EQ(std::string(read_data_line(file)), "last\n");
    EXPECT_EQ(line_counter, 5);
    EXPECT_EQ(read_data_line(file), nullptr);
    close_data_file(file, path.c_str());
}

// A NUL byte reads as '?', so the line it sits in is seen (and rejected by
// its format) instead of looking blank.
TEST_F(text_files_test, nul_byte_reads_as_question_mark) {
    write_file(path, std::string("\0"
                                 "12 +1\n",
                                 7) +
                         std::string(600, '\0'));
    FILE* file = open_data_file(path.c_str(), "r", nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(read_data_line(file)), "?12 +1\n");
    EXPECT_EQ(std::string(read_data_line(file)), std::string(255, '?'));
    EXPECT_EQ(read_data_line(file), nullptr);
    close_data_file(file, path.c_str());
}

TEST_F(text_files_test, open_failure_reports_input_or_output_and_resets_counter) {
    std::string missing = dir + "/none/file.txt";
    for (auto [mode, kind] : {std::pair{"r", "in"}, std::pair{"w", "out"}, std::pair{"a", "out"}}) {
        line_counter = 5;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_data_file(missing.c_str(), mode, warn), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("WARNING: Failed to open ") + kind + "put file `" + missing + "'.\n");
        EXPECT_EQ(line_counter, 0);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_data_file(missing.c_str(), "r", nullptr), nullptr);
    EXPECT_THROW(open_data_file(missing.c_str(), "r", fatal), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Failed to open input file `" + missing + "'.\n");
}

TEST_F(text_files_test, failing_close_is_a_warning) {
    close_data_file(nullptr, "ignored");
    FILE* file = open_data_file("/dev/full", "w", nullptr);
    if (file == nullptr) GTEST_SKIP() << "/dev/full not available";
    testing::internal::CaptureStdout();
    fputs("lost", file);
    close_data_file(file, "/dev/full");
    // A write error already met by an earlier flush is reported as well.
    file = open_data_file("/dev/full", "w", nullptr);
    ASSERT_NE(file, nullptr);
    fputs("lost", file);
    fflush(file);
    close_data_file(file, "/dev/full");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Problem closing file `/dev/full'.\n"
              "WARNING: Problem closing file `/dev/full'.\n");
}

TEST_F(text_files_test, line_error_names_line_counter_and_file) {
    write_file(path, "#\n\nbad\n");
    FILE* file = open_data_file(path.c_str(), "r", fatal);
    ASSERT_NE(read_data_line(file), nullptr);
    close_data_file(file, path.c_str());
    testing::internal::CaptureStdout();
    EXPECT_THROW(report_line_error("Invalid term", path.c_str()), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Line 3: Invalid term in input file `" + path + "'.\n");
}

} // namespace

// Command-line file: the words of its first line as the argument vector,
// the kept line that counts them, the 1022-character limit, the growing
// word table, and the silent cases (missing, empty, blank).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

const char* const file_name = "kelvadra-command-line.txt";

class command_line_file_test : public ::testing::Test {
  protected:
    temp_cwd cwd;
    int argc = 1;
    char program[9] = "kelvadra";
    char* original[2] = {program, nullptr};
    char** argv = original;

    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        log_file_name = nullptr;
        status_line_length = 0;
        ASSERT_TRUE(enter_temp_dir(cwd));
    }
    void TearDown() override { EXPECT_TRUE(leave_temp_dir(cwd)); }
    // Reads the file; returns the screen output.
    std::string read_it() {
        testing::internal::CaptureStdout();
        read_command_line_file(&argc, &argv, file_name);
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(command_line_file_test, words_of_the_first_line_replace_the_arguments) {
    write_file(file_name, "run -p 5\t-P  100\r\nsecond line -v\n");
    EXPECT_EQ(read_it(),
              "(Read 4 command line arguments from file `kelvadra-command-line.txt').\n");
    ASSERT_EQ(argc, 5);
    EXPECT_STREQ(argv[0], "run");
    EXPECT_STREQ(argv[4], "100");
    EXPECT_EQ(argv[5], nullptr);
    parse_options(argc, argv);
    EXPECT_EQ(settings.pmin, 5u);
    EXPECT_EQ(settings.pmax, 100u);
    EXPECT_EQ(settings.verbose, 0); // only the first line counts
    EXPECT_EQ(settings.first_operand, 5);
}

TEST_F(command_line_file_test, first_word_stands_for_the_program_name) {
    write_file(file_name, "-p 5\n");
    EXPECT_EQ(read_it(),
              "(Read 1 command line arguments from file `kelvadra-command-line.txt').\n");
    ASSERT_EQ(argc, 2);
    parse_options(argc, argv);
    EXPECT_EQ(settings.pmin, 0u);
    ASSERT_EQ(settings.first_operand, 1); // "5" is left as an operand
    EXPECT_STREQ(argv[settings.first_operand], "5");
}

TEST_F(command_line_file_test, long_line_is_cut_at_1022_characters_and_table_grows) {
    // 600 one-letter words: only the first 1022 characters (511 words) are read.
    std::string line;
    for (int i = 0; i < 600; i++)
        line += (i % 2) ? "b " : "a ";
    write_file(file_name, line + "\n");
    EXPECT_EQ(read_it(),
              "(Read 510 command line arguments from file `kelvadra-command-line.txt').\n");
    ASSERT_EQ(argc, 511);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[509], "b");
    EXPECT_STREQ(argv[510], "a");
    EXPECT_EQ(argv[511], nullptr);

    // Exactly 16 words: the table grows when it fills and still ends in null.
    argc = 1;
    argv = original;
    write_file(file_name, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    read_it();
    ASSERT_EQ(argc, 16);
    EXPECT_STREQ(argv[15], "15");
    EXPECT_EQ(argv[16], nullptr);
}

TEST_F(command_line_file_test, missing_empty_or_blank_file_changes_nothing) {
    const char* const contents[] = {nullptr, "", " \t \r\n-p 5\n", "\n"};
    for (const char* content : contents) {
        SCOPED_TRACE(content ? content : "(missing)");
        unlink(file_name);
        if (content) write_file(file_name, content);
        EXPECT_EQ(read_it(), "");
        EXPECT_EQ(argc, 1);
        EXPECT_EQ(argv, original);
    }
}

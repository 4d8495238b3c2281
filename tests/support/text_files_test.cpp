// The shared text-file functions: significant lines, line counting, and the
// failure messages of open, close and line errors.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// What read_data_line returns from a file, line after line, the line count
// at the end, and whether the file's last line lacks its line feed.  Lines
// are read in pieces of at most 255 characters, each counted as a line.
struct line_reader_case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
    uint64_t lines_counted;
    bool cut_last_line;
};

std::vector<line_reader_case> line_reader_cases() {
    const std::string blanks(300, ' ');
    const std::string mixed_blanks = std::string(200, '\t') + std::string(200, ' ');
    return {
        {"blank and comment lines are skipped and counted",
         "\n# comment\n  \t3*2^5+1\r\n \f\n#x\nlast\n",
         {"3*2^5+1\r\n", "last\n"},
         6,
         false},
        // The blanks that begin a line are skipped across its pieces.
        {"300 blanks before a term",
         "ABC\n" + blanks + "12\n13\n",
         {"ABC\n", "12\n", "13\n"},
         4,
         false},
        {"255 blanks, the term in the next piece",
         std::string(255, ' ') + "12\n",
         {"12\n"},
         2,
         false},
        {"a number across the end of the first piece",
         std::string(253, ' ') + "12345 +1\n",
         {"12345 +1\n"},
         1,
         false},
        {"tabs and blanks before a term", mixed_blanks + "7 -1\n", {"7 -1\n"}, 2, false},
        {"blanks before a comment", blanks + "# 99\n8\n", {"8\n"}, 3, false},
        {"a line of blanks only", blanks + "\n8\n", {"8\n"}, 3, false},
        // The rest of a long line is trailing text, never a line of its own.
        {"a long line yields its first 255 characters",
         std::string(300, 'a') + "\nlast\n",
         {std::string(255, 'a'), "last\n"},
         3,
         false},
        {"the tail of a long comment",
         "#" + std::string(254, 'x') + "7 +1\nlast\n",
         {"last\n"},
         3,
         false},
        // The end of the buffer never cuts a number into a shorter one.
        {"a word cut by the buffer is left out",
         "5" + std::string(250, ' ') + "1234567 +1\n",
         {"5" + std::string(250, ' ')},
         2,
         false},
        // A NUL byte reads as '?', so its line is seen and rejected by its
        // format instead of looking blank.
        {"NUL bytes",
         std::string("\0"
                     "12 +1\n",
                     7) +
             std::string(600, '\0') + "\n",
         {"?12 +1\n", std::string(255, '?')},
         4,
         false},
        // A file copied while it was written: its last number may be cut.
        {"no line feed after the last line", "ABC\n123", {"ABC\n", "123"}, 2, true},
        {"no line feed after a long last line",
         "ABC\n" + std::string(300, '9'),
         {"ABC\n", std::string(255, '9')},
         3,
         true},
        {"no line feed after a last comment", "ABC\n# end", {"ABC\n"}, 2, true},
        {"empty file", "", {}, 0, false},
    };
}

TEST_F(text_files_test, line_reader_cases) {
    for (const line_reader_case& c : line_reader_cases()) {
        SCOPED_TRACE(c.what);
        write_file(path, c.content);
        testing::internal::CaptureStdout();
        FILE* file = open_data_file(path.c_str(), "r", fatal);
        ASSERT_NE(file, nullptr);
        std::vector<std::string> lines;
        while (char* line = read_data_line(file))
            lines.push_back(line);
        // Reading on at the end neither counts nor warns again.
        EXPECT_EQ(read_data_line(file), nullptr);
        close_data_file(file, path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(line_counter, c.lines_counted);
        EXPECT_EQ(out, c.cut_last_line ? "WARNING: Last line of `" + path +
                                             "' has no line feed: the file may have been cut "
                                             "short.\n"
                                       : "");
    }
}

// read_data_piece returns the further pieces of a long line too, marked, so
// that a reader can give up on a line that never ends.
TEST_F(text_files_test, pieces_of_a_long_line_are_returned_marked) {
    write_file(path, "#" + std::string(300, 'x') + "\n" + std::string(300, ' ') + "ab" +
                         std::string(600, 'c') + "\nlast\n");
    FILE* file = open_data_file(path.c_str(), "r", fatal);
    ASSERT_NE(file, nullptr);
    std::vector<std::pair<std::string, bool>> pieces;
    while (char* piece = read_data_piece(file))
        pieces.push_back({piece, data_piece_continues});
    close_data_file(file, path.c_str());
    const std::string text = "ab" + std::string(600, 'c') + "\n";
    std::vector<std::pair<std::string, bool>> expected = {
        {std::string(46, 'x') + "\n", true}, // the tail of the comment
        {text.substr(0, 255), false},
        {text.substr(255, 255), true},
        {text.substr(510), true},
        {"last\n", false},
    };
    EXPECT_EQ(pieces, expected);
}

// A sieve file may hold more than 2^31 lines: the count and the line
// number of an error go on in 64 bits.
TEST_F(text_files_test, line_count_passes_two_to_the_31) {
    write_file(path, "1\n\n3\n");
    FILE* file = open_data_file(path.c_str(), "r", fatal);
    ASSERT_NE(file, nullptr);
    line_counter = 2147483646;
    ASSERT_NE(read_data_line(file), nullptr);
    ASSERT_NE(read_data_line(file), nullptr);
    close_data_file(file, path.c_str());
    EXPECT_EQ(line_counter, 2147483649u);
    testing::internal::CaptureStdout();
    EXPECT_THROW(report_line_error("Malformed line", path.c_str()), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Line 2147483649: Malformed line in input file `" + path + "'.\n");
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
    // Where /dev/full is a plain file, writing to it would succeed.
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "/dev/full is not a character device";
    FILE* file = open_data_file("/dev/full", "w", nullptr);
    ASSERT_NE(file, nullptr);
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

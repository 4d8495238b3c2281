// Work file: the first-line scan and its checks, and the rewrite without
// the first range (every later line kept byte for byte, no temporary file
// left behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

class work_file_test : public ::testing::Test {
  protected:
    temp_cwd cwd;

    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        log_file_name = nullptr;
        status_line_length = 0;
        ASSERT_TRUE(enter_temp_dir(cwd));
    }
    void TearDown() override {
        status_line_length = 0;
        EXPECT_TRUE(leave_temp_dir(cwd));
    }
};

struct range_outcome {
    bool fatal;
    bool more_work;
    std::string out;
};

range_outcome next_range(const char* path) {
    range_outcome r{false, false, ""};
    status_line_length = 0;
    testing::internal::CaptureStdout();
    try {
        r.more_work = next_work_range(path);
    } catch (const fatal_error&) {
        r.fatal = true;
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

const char* const range_error = "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.\n";

} // namespace

TEST_F(work_file_test, first_line_outcomes) {
    struct {
        const char* content;
        const char* message; // expected in the output; null for the usable range
    } cases[] = {
        {"1 2\n", nullptr},
        {"1,2\n", nullptr},
        {"1-2\n", nullptr},
        {"1 , 2\n", nullptr},
        {"  \n\n 1\t2 anything after\nnext\n", nullptr},
        {"1 2", nullptr},
        {"2 1\n", "ERROR: Bad range 2,1 in `work.txt'.\n"},
        {"1 1\n", "ERROR: Bad range 1,1 in `work.txt'.\n"},
        {"1\n", "ERROR: Malformed first line in `work.txt'.\n"},
        {"1\n2\n", "ERROR: Malformed first line in `work.txt'.\n"},
        {"x 1 2\n", "ERROR: Malformed first line in `work.txt'.\n"},
        {"1;2\n", "ERROR: Malformed first line in `work.txt'.\n"},
        {"0 2\n", range_error},
        {"1 3\n", range_error},
        {"1 18446744073\n", range_error}, // passes the line checks
        {"1 18446744074\n", "ERROR: Range end 18446744074 too high in `work.txt'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        reset_settings();
        write_file("work.txt", c.content);
        range_outcome r = next_range("work.txt");
        EXPECT_NE(r.out.find("Reading work file `work.txt' ...\r"), std::string::npos) << r.out;
        if (!c.message) {
            EXPECT_FALSE(r.fatal) << r.out;
            EXPECT_TRUE(r.more_work);
            EXPECT_EQ(settings.pmin, 1000000000u);
            EXPECT_EQ(settings.pmax, 2000000000u);
            EXPECT_NE(r.out.find("Using range 1*10^9 <= p <= 2*10^9 from `work.txt'.\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_TRUE(r.fatal);
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        }
    }
    // The line checks come before the range is taken: 1 18446744073 sets the
    // largest range whose product fits, then fails only the range check.
    write_file("work.txt", "1 18446744073\n");
    next_range("work.txt");
    EXPECT_EQ(settings.pmax, 18446744073000000000ull);
    EXPECT_EQ(read_file("work.txt"), "1 18446744073\n"); // reading never changes the file
}

TEST_F(work_file_test, no_more_work_and_missing_file) {
    for (const char* content : {"", "\n \n\t\n"}) {
        write_file("work.txt", content);
        range_outcome r = next_range("work.txt");
        EXPECT_FALSE(r.fatal);
        EXPECT_FALSE(r.more_work);
        // The kept line covers the transient "Reading" line before it.
        EXPECT_NE(r.out.find("\rNo more work in `work.txt'."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
    range_outcome missing = next_range("absent.txt");
    EXPECT_TRUE(missing.fatal);
    EXPECT_NE(missing.out.find("ERROR: Failed to open input file `absent.txt'.\n"),
              std::string::npos)
        << missing.out;
}

TEST_F(work_file_test, drop_first_range_keeps_every_later_line) {
    // 150 lines: more than any fixed number of pieces would hold.
    std::string many;
    for (int i = 1; i <= 150; i++)
        many += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
    // A first line of 80 characters, then one of 200, then a last line
    // without a line feed.
    std::string long_lines = std::string(80, '1') + "\n" + std::string(200, '7') + "\n" + "tail";

    struct {
        std::string content;
        std::string expected;
    } cases[] = {
        {many, many.substr(many.find('\n') + 1)},
        {long_lines, long_lines.substr(81)},
        {"1 2\nx\ny\n", "x\ny\n"},
        {"1 2\n", ""},
        {"1 2", ""}, // a first line without a line feed: all of it
        // The range goes with the blank lines the scan passed over before
        // it; what follows its line stays.
        {"\n1 2", ""},
        {"  \n1 2", ""},
        {"\n\t\n 1 ,\t2 rest\nnext\n", "next\n"},
        {"1 2\n\n1 3", "\n1 3"},
        {"1 \n2\nnext\n", "next\n"},   // the scan reads the second number on line 2
        {"x\n1 2\n", "1 2\n"},         // no range to read: the first line goes
        {"1 2\r\n3 4\r\n", "3 4\r\n"}, // bytes after the first line feed are kept as they are
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 20));
        write_file("work.txt", c.content);
        drop_first_work_line("work.txt");
        EXPECT_EQ(read_file("work.txt"), c.expected);
        EXPECT_EQ(directory_names("."), std::vector<std::string>{"work.txt"});
    }
}

TEST_F(work_file_test, after_the_drop_the_next_line_is_read) {
    write_file("work.txt", "1 2\nx\ny\n");
    ASSERT_TRUE(next_range("work.txt").more_work);
    drop_first_work_line("work.txt");
    range_outcome r = next_range("work.txt");
    EXPECT_TRUE(r.fatal);
    EXPECT_NE(r.out.find("ERROR: Malformed first line in `work.txt'.\n"), std::string::npos);

    write_file("work.txt", "1 2\n");
    drop_first_work_line("work.txt");
    EXPECT_FALSE(next_range("work.txt").more_work);
}

TEST_F(work_file_test, drop_failures_are_fatal) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(drop_first_work_line("absent.txt"), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Failed to open input file `absent.txt'.\n");
}

TEST_F(work_file_test, work_file_of_the_longest_name_is_rewritten) {
    // The temporary file's name is shortened to fit beside it.
    std::string longest(255, 'w');
    write_file(longest, "1 2\n3 4\n");
    testing::internal::CaptureStdout();
    drop_first_work_line(longest.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file(longest), "3 4\n");
    EXPECT_EQ(directory_names("."), std::vector<std::string>{longest});
}

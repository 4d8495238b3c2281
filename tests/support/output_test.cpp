// Screen lines, log entries, warnings and fatal errors.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "support/support.h"

namespace {

// Checks the exact bytes that the reporting functions put on the screen and in the log. The
// functions share two globals, status_line_length and log_file_name, which the fixture resets
// around each test so that no padding or log target carries over. Logging is off at the start; a
// test turns it on by pointing log_file_name at a path before it reports anything. Screen text is
// captured and compared whole, while log entries are compared from their end, because their stamp
// varies.
class output_test : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        status_line_length = 0;
        log_file_name = nullptr;
        dir = make_temp_dir();
        log_path = dir + "/kelvadra.log";
    }
    void TearDown() override {
        // The global only borrows the characters of a string owned by the fixture or by the test
        // body, so it must not outlive them into the next test.
        log_file_name = nullptr;
        status_line_length = 0;
        remove_temp_dir(dir);
    }
    std::string dir, log_path;
};

TEST_F(output_test, transient_lines_pad_over_longer_ones_and_are_cut_at_80) {
    testing::internal::CaptureStdout();
    report_line(0, "%s", "123456789012");
    report_line(0, "%s", "abcdefghi");
    // The recorded length is that of the text without its padding: 9, although 12 characters were
    // written to cover the longer line before.
    EXPECT_EQ(status_line_length, 9);
    // Padding reaches only to the last recorded length: "kept 7" has 6 characters and gets 3
    // blanks, to 9 and not to 12. The newline then sets the length back to 0.
    report_line(1, "kept %d", 7);
    EXPECT_EQ(status_line_length, 0);
    report_line(0, "%s", std::string(100, 'x').c_str());
    EXPECT_EQ(status_line_length, 80);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "123456789012\r"
                                                      "abcdefghi   \r"
                                                      "kept 7   \n" +
                                                          std::string(80, 'x') + "\r");
}

TEST_F(output_test, warning_after_status_line_starts_a_fresh_line) {
    testing::internal::CaptureStdout();
    report_line(0, "status");
    warn("disk %s", "slow");
    EXPECT_EQ(status_line_length, 0);
    log_line(0, "quiet entry");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "status\r\nWARNING: disk slow\n");
}

TEST_F(output_test, unechoed_entry_keeps_the_status_line) {
    testing::internal::CaptureStdout();
    report_line(0, "status");
    log_line(0, "only logged");
    EXPECT_EQ(status_line_length, 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "status\r");
}

TEST_F(output_test, log_entries_are_stamped_lines_and_messages_cut_at_200) {
    log_file_name = log_path.c_str();
    std::string long_text(250, 'w');
    // The marker is the last character that survives the cut at 200, so a cut one character early
    // or late would show. The "WARNING: " prefix is not counted in the 200.
    long_text[199] = 'E';
    testing::internal::CaptureStdout();
    warn("%s", long_text.c_str());
    log_line(0, "found %u", 3u);
    std::string screen = testing::internal::GetCapturedStdout();
    std::string cut = long_text.substr(0, 200);
    EXPECT_EQ(screen, "WARNING: " + cut + "\n");

    std::string log = read_file(log_path);
    size_t first_end = log.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string first = log.substr(0, first_end + 1);
    std::string second = log.substr(first_end + 1);
    for (const auto& [line, tail] : {std::pair{first, "WARNING: " + cut + "\n"},
                                     std::pair{second, std::string("found 3\n")}}) {
        // At least one stamp character must stand before the separating space; this also keeps the
        // index arithmetic below from wrapping.
        ASSERT_GT(line.size(), tail.size() + 1) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        // The stamp is "%c" and one space, then the prefix.
        EXPECT_EQ(line[line.size() - tail.size() - 1], ' ');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

TEST_F(output_test, unopenable_log_file_warns_on_screen_and_goes_on) {
    std::string bad = dir + "/missing/kelvadra.log";
    log_file_name = bad.c_str();
    testing::internal::CaptureStdout();
    log_line(1, "hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: could not open log file `" + bad + "'\nhello\n");
}

TEST_F(output_test, fatal_logs_error_and_ends_with_status_1) {
    log_file_name = log_path.c_str();
    testing::internal::CaptureStdout();
    int status = 0;
    try {
        fatal("bad %s", std::string(300, 'z').c_str());
    } catch (const fatal_error& e) {
        status = e.status;
    }
    // The limit applies to the formatted message: "bad " takes 4 of the 200 characters, which
    // leaves 196 of the 300 z's.
    std::string expected = "ERROR: bad " + std::string(196, 'z') + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(status, 1);
    std::string log = read_file(log_path);
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

} // namespace

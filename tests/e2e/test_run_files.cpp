// The files of a run: a run that names one file in two roles is refused
// at its start, with both options in the message and every file left as it
// was; a second process that would write the same output sieve or take
// lines from the same work file is refused while the first one runs, also
// after the first one has replaced the sieve by its saves.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/test_util.h"

namespace {

// 600 terms n*3^n+-1, sieved for minutes over the long ranges below.
void write_run_sieve(const std::string& dir, const std::string& name) {
    write_file(dir + "/" + name,
               two_sign_sieve(3, 2000, 2300, " // Sieved to 1000000 with kelvadra"));
}

} // namespace

TEST(run_files, one_file_in_two_roles_is_refused_at_the_start) {
    struct row {
        std::vector<std::string> args;
        const char* message;
        bool work_mode = false; // no -P: the range comes from the work file
    };
    const row rows[] = {
        {{"-o", "out.txt", "-f", "out.txt"},
         "-o --output `out.txt' and -f --factors `out.txt' are the same file."},
        {{"-o", "out.txt", "-c", "out.txt"},
         "-o --output `out.txt' and -c --checkpoint `out.txt' are the same file."},
        {{"-f", "sieve.txt"},
         "-i --input `sieve.txt' and -f --factors `sieve.txt' are the same file."},
        {{"-o", "out.txt", "-k", "out.txt"},
         "-o --output `out.txt' and -k --known `out.txt' are the same file."},
        // Another name of one file: a symbolic link, a hard link, a file not
        // yet made spelled two ways.
        {{"-o", "link.txt", "-f", "out.txt"},
         "-o --output `link.txt' and -f --factors `out.txt' are the same file."},
        {{"-c", "hard.txt", "-f", "out.txt"},
         "-f --factors `out.txt' and -c --checkpoint `hard.txt' are the same file."},
        {{"-o", "./new.txt", "-c", "sub/../new.txt"},
         "-o --output `./new.txt' and -c --checkpoint `sub/../new.txt' are the same file."},
        {{"-o", "dangling.txt", "-c", "new.txt"},
         "-o --output `dangling.txt' and -c --checkpoint `new.txt' are the same file."},
        // The log: it is not appended to, so the other file stays as it was.
        {{"-c", "kelvadra.log"},
         "-c --checkpoint `kelvadra.log' and the log file `kelvadra.log' are the same file."},
        // The work file counts only in work-file mode (no -P).
        {{"-o", "work.txt"},
         "-o --output `work.txt' and -w --work `work.txt' are the same file.",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        std::string dir = make_temp_dir();
        write_run_sieve(dir, "sieve.txt");
        write_file(dir + "/out.txt", "ABC $a*3^$a$b // Sieved to 5 with kelvadra\n2001 +1\n");
        write_file(dir + "/work.txt", "1 2\n");
        write_file(dir + "/kelvadra.log", "earlier log\n");
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("out.txt", (dir + "/link.txt").c_str()), 0);
        ASSERT_EQ(symlink("new.txt", (dir + "/dangling.txt").c_str()), 0);
        ASSERT_EQ(link((dir + "/out.txt").c_str(), (dir + "/hard.txt").c_str()), 0);
        std::vector<std::string> args = {"-i", "sieve.txt", "-q"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        if (!r.work_mode) args.insert(args.end(), {"-P", "1001000"});
        auto before = directory_contents(dir);
        run_result result = run_program(dir, args, 30);
        EXPECT_EQ(result.exit_status, 1) << result.out;
        EXPECT_TRUE(ends_with(result.out, std::string("ERROR: ") + r.message + "\n")) << result.out;
        EXPECT_EQ(directory_contents(dir), before);
        if (contains(r.message, "log file")) {
            EXPECT_EQ(read_file(dir + "/kelvadra.log"), "earlier log\n");
        }
        remove_temp_dir(dir);
    }
}

TEST(run_files, second_process_on_the_same_sieve_or_work_file_is_refused) {
    struct row {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
        const char* message;
        const char* untouched; // the shared file, as the second process must leave it
    };
    const row rows[] = {
        {"one output sieve, reached by a link",
         {"-i", "sieve.txt", "-o", "sieve.txt", "-u", "a", "-q", "-s", "0", "-P", "2000000000"},
         {"-i", "link.txt", "-o", "link.txt", "-u", "b", "-q", "-P", "1001000"},
         "ERROR: The output sieve `link.txt' is in use by another process.\n",
         nullptr},
        {"one work file",
         {"-i", "sieve.txt", "-u", "a", "-q", "-s", "0", "-w", "work.txt"},
         {"-i", "sieve.txt", "-u", "b", "-q", "-w", "work.txt"},
         "ERROR: The work file `work.txt' is in use by another process.\n",
         "work.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string dir = make_temp_dir();
        write_run_sieve(dir, "sieve.txt");
        write_file(dir + "/work.txt", "1 2\n3 4\n");
        ASSERT_EQ(symlink("sieve.txt", (dir + "/link.txt").c_str()), 0);
        running_program first = start_program(dir, r.first);
        // The first process has saved (and so replaced its output sieve) once.
        ASSERT_TRUE(wait_for_text(dir + "/checkpoint-a.txt", "pmin="));
        run_result second = run_program(dir, r.second, 30);
        EXPECT_EQ(second.exit_status, 1) << second.out;
        EXPECT_TRUE(ends_with(second.out, r.message)) << second.out;
        if (r.untouched != nullptr) {
            EXPECT_EQ(read_file(dir + "/" + r.untouched), "1 2\n3 4\n");
        }
        kill(first.pid, SIGTERM);
        run_result stopped = wait_program(first, 60);
        EXPECT_EQ(stopped.term_signal, SIGTERM) << stopped.out;
        // The lock went with the first process.
        for (const std::string& name : directory_names(dir))
            EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
        run_result later = run_program(dir, {"-i", "sieve.txt", "-o", "sieve.txt", "-u", "c", "-q",
                                             "-p", "1000000", "-P", "1001000"});
        EXPECT_EQ(later.exit_status, 0) << later.out;
        remove_temp_dir(dir);
    }
}

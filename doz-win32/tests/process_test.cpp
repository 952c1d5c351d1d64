/*
 * Starts real programs through spawn_detached and checks what they receive, how a failed start is
 * reported and that no finished child remains. The first test lets a shell script describe its own
 * surroundings in a file, which the parent polls for and compares. The second expects failures to
 * come back from the call itself, with their kind and system code. The last one starts many
 * programs from several threads next to a child that the test owns and must still be able to wait
 * for.
 */
#include "doz/os/process.hpp"

#include "dtest/children.hpp"
#include "dtest/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program; posix_spawn below needs it to pass
// the environment on.
extern char** environ;

namespace doz::os {
namespace {

namespace fs = std::filesystem;

using dtest::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path write_script(const fs::path& p, const std::string& body, mode_t mode = 0755) {
    // The temporary stream is closed at the end of this statement. That matters before the script
    // is run, because Linux refuses to execute a file that is still open for writing.
    std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), mode);
    return p;
}

template <class F>
bool wait_until(F done, int timeout_ms = 20000) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tested once more after the deadline, so a success during the last sleep still counts.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The children of this process, as "pid:state".
std::vector<std::string> own_children() {
    std::vector<std::string> out;
    // The dtest:: prefix is needed: without it the name would mean this function and the call
    // would recurse.
    for (const dtest::ChildState& c : dtest::own_children())
        out.push_back(std::to_string(c.pid) + ":" + c.state);
    return out;
}

TEST(SpawnDetached, RunsTheProgramWithItsArgumentsAndEnvironmentOnly) {
    TempDir d("doz-process");
    fs::path out = d.path() / "out";
    // Writes what it got, then renames the file into place so the test never reads half.
    fs::path probe = write_script(d.path() / "probe", R"sh(out="$1"; fd="$2"; shift 2
{
    for a in "$@"; do printf '[%s]' "$a"; done; echo
    echo "set=${DOZ_PROBE_SET-unset}"
    echo "replaced=${DOZ_PROBE_REPLACED-unset}"
    echo "removed=${DOZ_PROBE_REMOVED-unset}"
    echo "kept=${DOZ_PROBE_KEPT-unset}"
    echo "stdin=$(readlink /proc/$$/fd/0)"
    if [ -e /proc/$$/fd/$fd ]; then echo "inherited=yes"; else echo "inherited=no"; fi
    echo "own_session=$([ "$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)" = $$ ] && echo yes || echo no)"
    echo "usr1_ignored=$(( 0x$(awk '/^SigIgn/ { print $2 }' /proc/$$/status) & 512 ))"
    echo "usr2_blocked=$(( 0x$(awk '/^SigBlk/ { print $2 }' /proc/$$/status) & 1024 ))"
} > "$out.part"
mv "$out.part" "$out")sh");

    ::setenv("DOZ_PROBE_REPLACED", "old", 1);
    ::setenv("DOZ_PROBE_REMOVED", "old", 1);
    ::setenv("DOZ_PROBE_KEPT", "kept", 1);
    // What a launcher must not hand on: an open file without close-on-exec, an ignored
    // and a blocked signal.
    int fds[2];
    // pipe() sets no close-on-exec flag, so an ordinary fork and exec would pass both ends on. The
    // script gets the number of the write end as its second argument and looks it up among its own
    // open files.
    ASSERT_EQ(::pipe(fds), 0);
    ::signal(SIGUSR1, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, nullptr);

    // The script shifts away the first two arguments and prints the rest in brackets. The shell
    // syntax, the empty string, the spaces and the star must arrive untouched, which holds only if
    // no shell parses them on the way. Of two overrides with one name the later wins, and nullopt
    // removes the variable.
    auto st = spawn_detached(
        probe,
        {out.string(), std::to_string(fds[1]), "a b", "; touch pwned", "$(id)", "", "中文 名", "*"},
        {{"DOZ_PROBE_SET", "new value"},
         {"DOZ_PROBE_REPLACED", "first"},
         {"DOZ_PROBE_REPLACED", "second"},
         {"DOZ_PROBE_REMOVED", std::nullopt}});
    ::pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    ::close(fds[0]);
    ::close(fds[1]);
    // Asserted only after the signal state is restored and the pipe closed, since a failed ASSERT
    // returns at once and would leave both changed for later tests.
    ASSERT_TRUE(st) << st.error().message();
    // The script builds its report under another name and moves it here when finished, so
    // existence alone means that the content is complete.
    ASSERT_TRUE(wait_until([&] { return fs::exists(out); })) << "the program did not run";
    EXPECT_EQ(read_all(out),
              "[a b][; touch pwned][$(id)][][中文 名][*]\n"
              "set=new value\n"
              "replaced=second\n"
              "removed=unset\n"
              "kept=kept\n"
              "stdin=/dev/null\n"
              "inherited=no\n"
              "own_session=yes\n"
              "usr1_ignored=0\n"
              "usr2_blocked=0\n");
    EXPECT_FALSE(fs::exists(d.path() / "pwned"));
}

TEST(SpawnDetached, FailsWhenNothingCanRun) {
    TempDir d("doz-process");
    fs::path plain = write_script(d.path() / "plain", "exit 0", 0644);
    struct Case {
        const char* what;
        fs::path program;
        std::vector<EnvOverride> env;
        ErrorKind kind;
        // Zero marks input that is refused before the system is asked, such as a variable name
        // containing '='. The other cases carry the errno of the failed start.
        int os_code;
    } cases[] = {
        {"missing", d.path() / "absent", {}, ErrorKind::os, ENOENT},
        {"not executable", plain, {}, ErrorKind::os, EACCES},
        {"a folder", d.path(), {}, ErrorKind::os, EACCES},
        {"a name on no PATH folder", "doz-no-such-program-anywhere", {}, ErrorKind::os, ENOENT},
        {"no program", "", {}, ErrorKind::invalid_input, 0},
        {"a name with '='", "/bin/true", {{"A=B", "x"}}, ErrorKind::invalid_input, 0},
        {"an empty name", "/bin/true", {{"", "x"}}, ErrorKind::invalid_input, 0},
    };
    // The error has to come from the call although the program would run detached, so a failed
    // exec must find its way back to the caller.
    for (const Case& c : cases) {
        auto st = spawn_detached(c.program, {"x"}, c.env);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().kind(), c.kind) << c.what << ": " << st.error().message();
        EXPECT_EQ(st.error().os_code(), c.os_code) << c.what << ": " << st.error().message();
        EXPECT_NE(st.error().message().find(c.program.string()), std::string::npos)
            << c.what << ": " << st.error().message();
    }
}

TEST(SpawnDetached, LeavesNoZombiesAndOtherChildrenToTheirOwner) {
    // A child of our own, waited for below by its owner as a child process handle does:
    // a reaper that waited for any child would take it.
    pid_t own = -1;
    // The unusual exit code lets the final wait prove that it collected this very child and its
    // real status.
    const char* own_argv[] = {"/bin/sh", "-c", "exit 7", nullptr};
    ASSERT_EQ(
        ::posix_spawn(&own, "/bin/sh", nullptr, nullptr, const_cast<char**>(own_argv), environ), 0);

    // Programs that end at once and a little later, started from several threads.
    std::vector<std::thread> threads;
    // Counted atomically because four threads report into it. Together they start 60 programs: in
    // each thread 5 of 15 sleep for 0.2 seconds and 10 end at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                auto st = i % 3 == 0 ? spawn_detached("/bin/sh", {"-c", "sleep 0.2"})
                                     : spawn_detached("true", {});
                if (!st)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    // The test's own child is left out because, once it has exited, it stays a zombie until it is
    // waited for. The colon belongs to the compared prefix, so that pid 12 does not also match
    // 123.
    auto others = [&] {
        std::vector<std::string> left;
        for (const std::string& c : own_children())
            if (c.rfind(std::to_string(own) + ":", 0) != 0)
                left.push_back(c);
        return left;
    };
    EXPECT_TRUE(wait_until([&] { return others().empty(); }))
        << "children left (pid:state): " << testing::PrintToString(others());

    int status = 0;
    // Had something else collected the child, waitpid would return -1 with ECHILD instead of its
    // pid.
    ASSERT_EQ(::waitpid(own, &status, 0), own) << "our own child was taken: " << errno;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_TRUE(own_children().empty()) << testing::PrintToString(own_children());
}

}  // namespace
}  // namespace doz::os

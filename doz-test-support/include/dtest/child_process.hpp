#pragma once
// Programs a test runs: a helper whose standard output it reads line by line and which
// it may kill, and a shell command run to its end.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dtest {

// A child process running `exe` with `args`, its standard output piped to us; killed
// and reaped on destruction unless waited for.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    // pid is -1 (and every line empty) when the child could not start.
    static Child spawn(const std::string& exe, std::vector<std::string> args);
    // The next line of its output with its newline; empty at the end.
    std::string line();
    // Waits for its end; the wait status.
    int wait();

    Child(pid_t p, FILE* f) : pid(p), out(f) {}
    Child(Child&& o) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();
};

// A shell command's exit status (-1 when it did not exit) and standard output.
struct ShellResult {
    int status = -1;
    std::string out;
};
ShellResult run_shell(const std::string& command);

}  // namespace dtest

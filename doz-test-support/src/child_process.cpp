/*
 * Runs helper programs for tests, either as a child whose standard output is read line by line
 * through a pipe or as a shell command run to its end. A Child owns its process and its stream, so
 * one not waited for is killed and reaped with the object.
 */
#include "dtest/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dtest {

Child Child::spawn(const std::string& exe, std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0)
        return Child{-1, nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        std::vector<char*> argv;
        std::string path = exe;
        argv.push_back(path.data());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Child{pid, ::fdopen(fds[0], "r")};
}

std::string Child::line() {
    char buf[512] = {};
    if (!out || !std::fgets(buf, sizeof buf, out))
        return {};
    return buf;
}

int Child::wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Keeps the destructor from signalling a pid the system may have reused. The status is
    // returned undecoded: exit code 3 reads as 768 on Linux until WEXITSTATUS is applied.
    pid = -1;
    return st;
}

Child::Child(Child&& o) noexcept : pid(o.pid), out(o.out) {
    o.pid = -1;
    o.out = nullptr;
}

Child::~Child() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (out)
        std::fclose(out);
}

ShellResult run_shell(const std::string& command) {
    ShellResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    // A shell ended by a signal has no exit code and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace dtest

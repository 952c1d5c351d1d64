#pragma once
// Test support shared by the island's test areas: temporary folders, environment
// overrides, polling, and a look at the process's own threads.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dtest/temp_dir.hpp"
#include "sys/child_process.hpp"

namespace doz::dozada::testing {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with its contents. Servers that drop
// privileges (dovecot, nginx) must be able to traverse it.
class TempDir : public dtest::TempDir {
  public:
    TempDir() : dtest::TempDir("doz-test", {.mode = 0755}) {}
};

inline void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the test's life and restores it after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Polls `done` every 10 ms until it holds or `limit` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Threads of this process whose kernel name is `name` (cut to 15 bytes).
inline int threads_named(std::string name) {
    if (name.size() > 15)
        name.resize(15);
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d)
        return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(fs::path("/proc/self/task") / e->d_name / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name)
            ++n;
    }
    ::closedir(d);
    return n;
}

// Reads the child's standard output until it holds a full line.
inline std::optional<std::string> first_line(win::ChildProcess& child,
                                             std::chrono::milliseconds limit) {
    std::optional<std::string> line;
    eventually(
        [&] {
            child.pump_output();
            auto nl = child.stdout_text().find('\n');
            if (nl == std::string::npos)
                return false;
            line = child.stdout_text().substr(0, nl);
            return true;
        },
        limit);
    return line;
}

// Waits up to `limit` for `child` to end, reading its output meanwhile: its exit code, or
// none when it did not end (it is then killed and reaped).
inline std::optional<int> exit_code_within(win::ChildProcess& child,
                                           std::chrono::milliseconds limit) {
    std::optional<int> code;
    eventually(
        [&] {
            child.pump_output();
            auto r = child.try_wait();
            if (r && *r)
                code = **r;
            return code.has_value();
        },
        limit);
    if (!code)
        child.kill_and_wait();
    return code;
}

// Runs `probe` `runs` times, one after the other, each given `limit` to end. Gives the
// runs that did not end with exit code 0, as "{run}: did not end" or "{run}: exit {code}".
inline std::vector<std::string> unclean_exits(const std::string& probe, int runs,
                                              std::chrono::milliseconds limit) {
    std::vector<std::string> failures;
    for (int run = 0; run < runs; ++run) {
        auto child = win::ChildProcess::spawn(probe, {});
        if (!child) {
            failures.push_back(std::to_string(run) + ": " + child.error().message());
            continue;
        }
        const std::optional<int> code = exit_code_within(*child, limit);
        if (!code) {
            failures.push_back(std::to_string(run) + ": did not end");
        } else if (*code != 0) {
            failures.push_back(std::to_string(run) + ": exit " + std::to_string(*code));
        }
    }
    return failures;
}

}  // namespace doz::dozada::testing

#include "doz/os/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "doz/thread.hpp"

extern char** environ;

namespace doz::os {
namespace {

// NOTE: the detached programs are posix_spawn children reaped by one thread, rather than
// grandchildren of a double fork: posix_spawn reports a failed exec as its own return
// value, and nothing forks this (large, many-threaded) process or runs code between a
// fork and an exec. The thread waits on one pidfd per program, so it takes no SIGCHLD
// (a handler or SIG_IGN would take children from every other waiter in the process),
// never calls waitpid(-1) and reaps only the pids handed to it; it sleeps in poll() and
// costs nothing while nothing ends.
class Reaper {
  public:
    // Never destroyed: its thread may still be in poll() while the process exits.
    static Reaper& instance() {
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    // Starts the thread on the first call.
    Status ensure_started() {
        std::lock_guard lock(mu_);
        if (started_)
            return {};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return fail_os("reaper pipe");
        wake_r_ = fds[0];
        wake_w_ = fds[1];
        if (auto st = spawn_named("doz-reaper", [this] { run(); }); !st) {
            ::close(wake_r_);
            ::close(wake_w_);
            wake_r_ = wake_w_ = -1;
            return st;
        }
        started_ = true;
        return {};
    }

    // Hands a started child over; after ensure_started().
    void watch(pid_t pid) {
        // pidfd_open works on a child that already ended and is not yet reaped. Where
        // the kernel refuses it, the child is looked at once a second instead.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        {
            std::lock_guard lock(mu_);
            pending_.push_back({fd, pid});
        }
        char byte = 1;
        // A full pipe already holds a wake-up.
        (void)!::write(wake_w_, &byte, 1);
    }

  private:
    struct Watched {
        int pidfd;  // -1 when the child is polled by time
        pid_t pid;
    };

    void run() {
        std::vector<Watched> mine;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{wake_r_, POLLIN, 0});
            bool timed = false;
            for (const Watched& w : mine) {
                fds.push_back(pollfd{w.pidfd, POLLIN, 0});  // a negative fd is skipped
                timed = timed || w.pidfd < 0;
            }
            int n = ::poll(fds.data(), fds.size(), timed ? 1000 : -1);
            if (n < 0 && errno != EINTR) {
                // Out of memory or the like: try again a little later, never spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (fds[0].revents != 0) {
                char buf[64];
                while (::read(wake_r_, buf, sizeof buf) > 0) {
                }
                std::lock_guard lock(mu_);
                mine.insert(mine.end(), pending_.begin(), pending_.end());
                pending_.clear();
            }
            // Every child is looked at after each wake-up; one that still runs costs a
            // waitpid, and wake-ups are rare.
            std::erase_if(mine, [](const Watched& w) { return reap(w); });
        }
    }

    // True when the child is gone (reaped now, or not ours to wait for).
    static bool reap(const Watched& w) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(w.pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        if (w.pidfd >= 0)
            ::close(w.pidfd);
        return true;
    }

    std::mutex mu_;
    bool started_ = false;          // guarded by mu_
    std::vector<Watched> pending_;  // guarded by mu_
    int wake_r_ = -1;               // set once, before the thread starts
    int wake_w_ = -1;
};

// posix_spawn's own objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string_view env_name(std::string_view entry) {
    size_t eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

uint32_t current_pid() {
    return static_cast<uint32_t>(::getpid());
}

bool process_running(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<EnvOverride>& env) {
    std::u8string prog8 = program.u8string();
    std::string prog(prog8.begin(), prog8.end());
    if (prog.empty())
        return fail(ErrorKind::invalid_input, "spawn: no program");
    for (const EnvOverride& o : env) {
        if (o.name.empty() || o.name.find('=') != std::string::npos ||
            o.name.find('\0') != std::string::npos)
            return fail(ErrorKind::invalid_input,
                        fmt::format("spawn {}: bad environment name \"{}\"", prog, o.name));
    }

    // This process's environment without the overridden names, then the overrides that
    // set a value (the last entry for a name wins).
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool overridden = false;
        for (const EnvOverride& o : env)
            overridden = overridden || env_name(entry) == o.name;
        if (!overridden)
            entries.emplace_back(entry);
    }
    for (size_t i = 0; i < env.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < env.size(); ++j)
            later = later || env[j].name == env[i].name;
        if (!later && env[i].value)
            entries.push_back(env[i].name + "=" + *env[i].value);
    }
    std::vector<char*> envp;
    for (std::string& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_copies(args);
    std::vector<char*> argv;
    argv.push_back(prog.data());
    for (std::string& a : arg_copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    // Only standard output and error are shared; whatever else is open here (sockets,
    // lock files) stays ours even where it lacks close-on-exec.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    Reaper& reaper = Reaper::instance();
    DOZ_TRYV(reaper.ensure_started());
    pid_t pid = -1;
    bool bare_name = prog.find('/') == std::string::npos;
    int rc = bare_name ? ::posix_spawnp(&pid, prog.c_str(), &setup.actions, &setup.attr,
                                        argv.data(), envp.data())
                       : ::posix_spawn(&pid, prog.c_str(), &setup.actions, &setup.attr, argv.data(),
                                       envp.data());
    if (rc != 0)
        return fail(Error::from_os(rc, fmt::format("spawn {}", prog)));
    reaper.watch(pid);
    return {};
}

}  // namespace doz::os

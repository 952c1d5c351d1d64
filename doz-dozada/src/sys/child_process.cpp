/*
 * Starts a program, collects its two output streams through pipes and reports how it ended. spawn
 * gives the child the write ends and keeps the read ends, made non-blocking; pump_output and
 * try_wait can then be called in turn until an exit code appears, and finish_output takes the
 * rest. Reading goes through drain, which appends to each stream's text up to the limit. The
 * reaped flag, shared by try_wait, kill_and_wait and the destructor, keeps signals and waits away
 * from a process ID already collected.
 */
#include "sys/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

extern char** environ;

namespace doz::dozada::win {
namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left with -1, so each descriptor is closed by one owner.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Stream {
    Fd fd;
    std::string text;
    bool at_end = false;
};

// Reads what is there. Returns false once nothing more can come (end or error).
bool drain(Stream& s, size_t max_bytes) {
    if (s.at_end || s.fd.get() < 0)
        return false;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            // With a limit of 10 and 8 bytes kept, a read of 5 adds 2 and drops 3. Reading goes on
            // past the limit so that the child is not blocked by a full pipe.
            size_t room = s.text.size() < max_bytes ? max_bytes - s.text.size() : 0;
            s.text.append(buf, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is empty but still open. This return depends on the non-blocking flag set in
        // spawn; without it the read would wait.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        s.at_end = true;  // end of file, or a read error: keep what was read
        s.fd.reset();
        return false;
    }
}

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    bool reaped = false;
    Stream out, err;
    size_t max_bytes = 0;

    ~Impl() {
        // Once reaped, the ID may belong to another process, so it must not be signalled.
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over a child that still runs destroys its Impl, which kills and reaps it.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         size_t max_output_bytes) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return fail_os("pipe");
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return fail_os("pipe");
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 1 and 2 clears close-on-exec there; the pipe ends themselves close.
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);

    std::string prog = program.string();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    // argv needs writable strings. The pointers go into these copies, so the vector must not
    // change before posix_spawn returns.
    std::vector<std::string> copies(args);
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, hence rc and not errno.
    if (rc != 0)
        return fail(Error::from_os(rc, fmt::format("spawn {}", prog)));

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->max_bytes = max_output_bytes;
    // Only the parent's read ends become non-blocking; the child's writes still block as usual.
    // The parent's write ends close when this function returns, otherwise the pipes would never
    // report their end.
    for (Fd* fd : {&out_r, &err_r}) {
        int flags = ::fcntl(fd->get(), F_GETFL);
        ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
    }
    impl->out.fd = std::move(out_r);
    impl->err.fd = std::move(err_r);
    return ChildProcess(std::move(impl));
}

void ChildProcess::pump_output() {
    drain(impl_->out, impl_->max_bytes);
    drain(impl_->err, impl_->max_bytes);
}

Result<std::optional<int>> ChildProcess::try_wait() {
    if (impl_->reaped)
        return fail(ErrorKind::invalid_input, "child already reaped");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(impl_->pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return fail_os("waitpid");
    if (r == 0)
        return std::optional<int>();
    // The status can be collected only once, so this is set before decoding it, and later calls
    // get an error.
    impl_->reaped = true;
    if (WIFEXITED(status))
        return std::optional<int>(WEXITSTATUS(status));
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status))
        return std::optional<int>(128 + WTERMSIG(status));
    return std::optional<int>(-1);
}

void ChildProcess::kill_and_wait() {
    if (impl_->reaped || impl_->pid <= 0)
        return;
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
}

void ChildProcess::finish_output() {
    // The child is gone, so its ends of the pipes are closed; a grandchild that kept
    // them open gets a short grace and is then left behind.
    for (int round = 0; round < 50; ++round) {
        bool more_out = drain(impl_->out, impl_->max_bytes);
        bool more_err = drain(impl_->err, impl_->max_bytes);
        if (!more_out && !more_err)
            break;
        // A finished stream has descriptor -1, which poll skips. With 50 rounds of 10 ms, the
        // waits add up to about half a second at most.
        pollfd fds[2] = {{impl_->out.fd.get(), POLLIN, 0}, {impl_->err.fd.get(), POLLIN, 0}};
        ::poll(fds, 2, 10);
    }
    impl_->out.fd.reset();
    impl_->err.fd.reset();
}

const std::string& ChildProcess::stdout_text() const {
    return impl_->out.text;
}
const std::string& ChildProcess::stderr_text() const {
    return impl_->err.text;
}

}  // namespace doz::dozada::win

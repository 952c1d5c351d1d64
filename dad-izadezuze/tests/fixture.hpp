#pragma once
// Shared test fixture of the organizer tests: a private folder per test that also holds
// the data folder, the lock files and the user's folders, plus small file helpers.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dad_test {
namespace fs = std::filesystem;

inline fs::path make_temp_dir(const fs::path& base, const char* name) {
    std::string tmpl = (base / (std::string(name) + "-XXXXXX")).string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl;
    return fs::path(tmpl);
}

inline void write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets or clears the immutable flag (chattr +i / -i); false when the file system does
// not support it.
inline bool set_immutable(const fs::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Clears the immutable flag everywhere below `root` so the folder can be removed.
inline void clear_immutable_tree(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return;
    set_immutable(root, false);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink())
            set_immutable(it->path(), false);
}

// A fresh folder per test: the data folder (LOCALAPPDATA), the lock files
// (XDG_RUNTIME_DIR) and the user's home with Desktop and Documents live in it.
class OrganizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir(base_dir(), "dad-test");
        home_ = root_ / "home";
        desktop_ = home_ / "Desktop";
        documents_ = home_ / "Documents";
        fs::create_directories(desktop_);
        fs::create_directories(documents_);
        setenv("LOCALAPPDATA", (root_ / "appdata").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("USERPROFILE", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        for (const char* v : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"})
            unsetenv(v);
    }
    void TearDown() override {
        clear_immutable_tree(root_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Not below the build tree: that may lie inside a system folder such as /root.
    static fs::path base_dir() { return "/tmp"; }

    fs::path toml_path() const { return root_ / "appdata" / "doz" / "organizer.toml"; }

    fs::path root_, home_, desktop_, documents_;
};

// A child process running a test helper with arguments; killed on destruction.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    static Child spawn(const std::string& exe, std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> argv;
            std::string path = exe;
            argv.push_back(path.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        return Child{pid, fdopen(fds[0], "r")};
    }
    std::string line() {
        char buf[512] = {};
        if (!fgets(buf, sizeof buf, out))
            return {};
        return buf;
    }
    int wait() {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
    Child(pid_t p, FILE* f) : pid(p), out(f) {}
    Child(Child&& o) noexcept : pid(o.pid), out(o.out) {
        o.pid = -1;
        o.out = nullptr;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            fclose(out);
    }
};

}  // namespace dad_test

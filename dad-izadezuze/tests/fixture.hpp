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

#include "dtest/child_process.hpp"
#include "dtest/temp_dir.hpp"

namespace dad_test {
namespace fs = std::filesystem;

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
        root_ = tmp_.path();
        EXPECT_FALSE(root_.empty());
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
    void TearDown() override { clear_immutable_tree(root_); }
    // Not below the build tree: that may lie inside a system folder such as /root.
    static fs::path base_dir() { return "/tmp"; }

    fs::path toml_path() const { return root_ / "appdata" / "doz" / "organizer.toml"; }

    dtest::TempDir tmp_{"dad-test", {.base = base_dir()}};
    fs::path root_, home_, desktop_, documents_;
};

// A child process running a test helper with arguments; killed on destruction.
using dtest::Child;

}  // namespace dad_test

// Opening regular files for reading: what is refused, and that a FIFO is refused at once.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "doz/os/files.hpp"
#include "dtest/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(OpenRegular, OpensRegularFilesAndLinksAndRefusesTheRest) {
    dtest::TempDir tmp("doz-open-regular");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path& dir = tmp.path();
    std::ofstream(dir / "file.txt") << "twelve bytes";
    fs::create_symlink(dir / "file.txt", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Should the open of the FIFO wait for a writer, one comes after a while, so that the
    // test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(50ms);
        if (!done) {
            int w = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0)
                ::close(w);
        }
    });

    struct Case {
        const char* name;
        fs::path path;
        std::optional<doz::ErrorKind> failure;
        uint64_t size;
    };
    const Case cases[] = {
        {"a regular file", dir / "file.txt", std::nullopt, 12},
        {"a link to one", dir / "link", std::nullopt, 12},
        {"a FIFO", dir / "fifo", doz::ErrorKind::invalid_data, 0},
        {"a folder", dir / "folder", doz::ErrorKind::invalid_data, 0},
        {"a device", "/dev/null", doz::ErrorKind::invalid_data, 0},
        {"nothing", dir / "missing", doz::ErrorKind::not_found, 0},
        {"below a file", dir / "file.txt" / "x", doz::ErrorKind::not_found, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = doz::os::open_regular(c.path);
        if (c.failure) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().kind(), *c.failure);
            continue;
        }
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(file->size(), c.size);
        char buf[32];
        EXPECT_EQ(::read(int(file->native()), buf, sizeof buf), ssize_t(c.size));
    }
    done = true;
    unblock.join();

    // A handle given up stays open for its new owner.
    int fd = -1;
    {
        auto file = doz::os::open_regular(dir / "file.txt");
        ASSERT_TRUE(file);
        fd = int(file->release());
    }
    char c = 0;
    EXPECT_EQ(::read(fd, &c, 1), 1);
    EXPECT_EQ(c, 't');
    ::close(fd);
}

}  // namespace

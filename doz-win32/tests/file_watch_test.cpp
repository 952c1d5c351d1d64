/*
 * Checks that a watch on a folder calls its callback when one of the named files changes, and that
 * it stops listening when the folder itself goes away. The callback only raises an atomic counter.
 * As reports arrive at a time of their own, each test makes a change and then polls the counter or
 * the listening state until it moves or a long deadline passes.
 */
#include "doz/os/file_watch.hpp"

#include "dtest/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace doz::os {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test.
class Folder : public dtest::TempDir {
  public:
    Folder() : TempDir("doz-watch") {}
};

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Waits (generously: the machine may be loaded) until `done` holds.
bool wait_for(const std::function<bool()>& done) {
    // 18000 rounds of 10 ms make at least 180 seconds. A passing check returns early, so only a
    // failing one takes that long.
    for (int i = 0; i < 18000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Every way a watched file changes is heard: written in place, replaced through a
// temporary file beside it, touched, removed. Each step waits for its own report.
TEST(FileWatch, HearsEveryKindOfChangeOfTheWatchedFiles) {
    Folder dir;
    std::atomic<int> heard{0};
    // Neither file exists yet: the watch is made for names in the folder, so the first step's
    // creation must be heard too.
    auto w = FileWatch::create(dir.path(), {"show", "settings.toml"}, [&heard] { ++heard; });
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_TRUE((*w)->listening());
    const fs::path show = dir.path() / "show", settings = dir.path() / "settings.toml";
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"created", [&] { write(show, "1"); }},
        {"written again", [&] { write(show, "2"); }},
        {"replaced",
         [&] {
             // The temporary name is not on the watch list, so it is the rename onto settings.toml
             // that has to be reported.
             write(dir.path() / "settings.toml.tmp", "a = 1");
             fs::rename(dir.path() / "settings.toml.tmp", settings);
         }},
        {"touched",
         [&] {
             // An hour ahead makes certain that the time stamp differs from the one just written.
             fs::last_write_time(show, fs::file_time_type::clock::now() + std::chrono::hours(1));
         }},
        {"removed", [&] { fs::remove(show); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = heard.load();
        s.change();
        // One change can cause several calls, so the count only has to grow, not to rise by
        // exactly one.
        EXPECT_TRUE(wait_for([&] { return heard.load() > before; }));
    }
    EXPECT_TRUE((*w)->listening());
}

TEST(FileWatch, FolderGoingAwayEndsTheListening) {
    Folder parent;
    const fs::path dir = parent.path() / "data";
    fs::create_directories(dir);
    std::atomic<int> heard{0};
    auto w = FileWatch::create(dir, {"show"}, [&heard] { ++heard; });
    ASSERT_TRUE(w);
    fs::remove_all(dir);
    EXPECT_TRUE(wait_for([&] { return !(*w)->listening(); }));
    EXPECT_GT(heard.load(), 0) << "the owner is told to look once more";
    EXPECT_FALSE(FileWatch::create(parent.path() / "missing", {"show"}, [] {}));
}

}  // namespace
}  // namespace doz::os

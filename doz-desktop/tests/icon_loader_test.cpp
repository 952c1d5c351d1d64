// The icon loader over a source held back by the test: a key queued once while it waits,
// the results in order, the bound on waiting keys, the wake-up after each result, and
// dgui::file_icon as the source when none is given.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ddesk/icon_loader.hpp"

namespace {

using namespace std::chrono_literals;

// Lookups that wait for open(); what was asked and how often the loader woke its owner.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool opened = false;
    std::vector<std::string> asked;
    int wakes = 0;

    dgui::IconLoader::Source source() {
        return [this](const std::string& path, bool) {
            std::unique_lock lock(mu);
            asked.push_back(path);
            cv.wait(lock, [&] { return opened; });
            auto icon = std::make_shared<dgui::FileIcon>();
            icon->name = path;
            return std::shared_ptr<const dgui::FileIcon>(icon);
        };
    }
    std::shared_ptr<const std::function<void()>> hook() {
        return std::make_shared<const std::function<void()>>([this] {
            std::lock_guard lock(mu);
            ++wakes;
            cv.notify_all();
        });
    }
    void open() {
        std::lock_guard lock(mu);
        opened = true;
        cv.notify_all();
    }
    bool woken(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return wakes >= n; });
    }
    std::vector<std::string> asked_for() {
        std::lock_guard lock(mu);
        return asked;
    }
};

// Every result asked for, once all have come back.
std::vector<dgui::IconLoader::Ready> take(dgui::IconLoader& loader) {
    EXPECT_TRUE(loader.wait_idle(30s));
    return loader.take_ready();
}

std::vector<std::string> keys(const std::vector<dgui::IconLoader::Ready>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
        out.push_back(r.key);
    return out;
}

TEST(IconLoader, AWaitingKeyIsQueuedOnceAndResultsComeInTheOrderAsked) {
    Gate gate;
    dgui::IconLoader loader("test-icons", gate.source());
    EXPECT_FALSE(loader.pending());
    for (const char* k : {"pdf", "pdf", "txt", "pdf", "txt"})
        EXPECT_TRUE(loader.request(k, std::string("/w/a.") + k, false)) << k;
    EXPECT_TRUE(loader.pending());
    EXPECT_TRUE(loader.take_ready().empty());
    gate.open();

    const auto got = take(loader);
    EXPECT_EQ(keys(got), (std::vector<std::string>{"pdf", "txt"}));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_NE(got[1].icon, nullptr);
    EXPECT_EQ(got[1].icon->name, "/w/a.txt");
    EXPECT_FALSE(loader.pending());
    EXPECT_EQ(gate.asked_for(), (std::vector<std::string>{"/w/a.pdf", "/w/a.txt"}));

    // Taken back, a key may be asked for again: the caller's cache decides.
    EXPECT_TRUE(loader.request("pdf", "/w/b.pdf", false));
    EXPECT_EQ(keys(take(loader)), (std::vector<std::string>{"pdf"}));
}

TEST(IconLoader, AtMostCapacityKeysWaitAndEachResultWakesTheOwner) {
    Gate gate;
    dgui::IconLoader loader("test-icons", gate.source(), 2);
    loader.on_ready(gate.hook());
    EXPECT_TRUE(loader.request("a", "/w/x.a", false));
    EXPECT_TRUE(loader.request("b", "/w/x.b", false));
    EXPECT_FALSE(loader.request("c", "/w/x.c", false));
    EXPECT_TRUE(loader.request("a", "/w/y.a", false));  // waits already
    gate.open();

    EXPECT_TRUE(gate.woken(2));
    EXPECT_EQ(keys(take(loader)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(loader.request("c", "/w/x.c", false));
    EXPECT_EQ(keys(take(loader)), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(gate.woken(3));
    EXPECT_EQ(gate.asked_for(), (std::vector<std::string>{"/w/x.a", "/w/x.b", "/w/x.c"}));
}

TEST(IconLoader, WithoutASourceThePicturesAreTheThemes) {
    dgui::IconLoader loader("test-icons");
    ASSERT_TRUE(loader.request("txt", "/w/notes.txt", false));
    ASSERT_TRUE(loader.request("<dir>", "/w/folder", true));
    ASSERT_TRUE(loader.request("zzqx", "/w/blob.zzqx", false));
    const auto got = take(loader);
    ASSERT_EQ(keys(got), (std::vector<std::string>{"txt", "<dir>", "zzqx"}));
    EXPECT_EQ(got[0].icon, dgui::file_icon("/w/notes.txt", false));
    EXPECT_EQ(got[1].icon, dgui::file_icon("/w/folder", true));
    EXPECT_EQ(got[2].icon, nullptr);
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "dtest/session_end.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"
#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "settings/search_config.hpp"

using namespace doz::search;
using dgui::Color;
using dtest::XSession;
namespace fs = std::filesystem;

namespace {

// Light accent: the selected row's bar at the row's left edge.
constexpr uint32_t kAccent = 0x0E7C7E;
constexpr int kFirstRowY = 10 + 56 + 4 + 66 + 4 + 30 + 18;
using dtest::kWaitMs;

// One running program on a private display, with its own data, home and runtime folders.
class Program : public ::testing::Test {
  protected:
    void start_session(const std::string& residency) {
        dir_ = fs::temp_directory_path() /
               ("doz-search-xvfb-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        for (const char* d : {"lad/doz", "home/Desktop", "run", "root"})
            fs::create_directories(dir_ / d);
        chmod((dir_ / "run").c_str(), 0700);
        env_ = {"LOCALAPPDATA=" + (dir_ / "lad").string(), "HOME=" + (dir_ / "home").string(),
                "USERPROFILE=" + (dir_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
        for (const auto& e : env_)
            putenv(const_cast<char*>(e.c_str()));
        // The GL driver leaves two thread records at exit that the leak checker reports
        // without a usable stack; our own code's leaks are caught by the in-process tests.
        env_.push_back("ASAN_OPTIONS=detect_leaks=0");

        SearchConfig cfg;
        cfg.activation.residency = residency;
        cfg.activation.show_on = "center";
        cfg.ui.window_w = 900;
        cfg.ui.window_h = 640;
        ASSERT_TRUE(save_search_config_to(dir_ / "lad/doz/search.toml", cfg));
        // A fresh snapshot of a small tree, so that no walk of the machine is needed.
        SearchIndex index;
        for (int i = 1; i <= 3; ++i) {
            fs::path f = dir_ / "root" / ("doz_alpha_" + std::to_string(i) + ".txt");
            std::ofstream(f) << "alpha " << i;
            index.insert(f.string());
        }
        ASSERT_TRUE(write_snapshot(index, dir_ / "lad/doz/search_index.bin",
                                   scope_signature(cfg, list_drives())));

        auto s = XSession::start(dir_ / "x");
        ASSERT_TRUE(s) << s.error().message();
        x_ = std::move(*s);
    }

    int launch() {
        auto pid = x_->spawn({DOZ_SEARCH_EXE}, env_, dir_ / "program.log");
        EXPECT_TRUE(pid) << pid.error().message();
        return pid ? *pid : -1;
    }

    uint64_t window() {
        auto w = x_->wait_window("文件检索", kWaitMs);
        EXPECT_TRUE(w) << "no window titled 文件检索";
        return w.value_or(0);
    }

    bool mapped() { return !x_->find_windows("文件检索", true).empty(); }

    Color pixel(uint64_t w, int x, int y) {
        auto g = x_->geometry(w);
        if (!g)
            return {};
        auto img = x_->capture(dgui::IRect{g->x + x, g->y + y, 1, 1});
        return img ? img->at(0, 0) : Color{};
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        EXPECT_EQ(x_->run(args), 0);
    }

    void TearDown() override {
        if (pid_ > 0)
            dtest::kill_child(pid_);
        dtest::kill_child(bus_);
        if (HasFailure()) {
            for (const char* f : {"program.log", "lad/doz/search_trace.log"}) {
                std::ifstream in(dir_ / f);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                std::cerr << "---- " << f << "\n" << text.substr(0, 4000) << "\n";
            }
        }
        x_.reset();
        dtest::remove_tree(dir_);
    }

    fs::path dir_;
    std::vector<std::string> env_;
    std::unique_ptr<XSession> x_;
    int pid_ = -1;
    int bus_ = -1;
};

}  // namespace

TEST_F(Program, TypingShowsRowsAndEscapeExitsWithAUsableSnapshot) {
    start_session("release");
    pid_ = launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    auto g = x_->geometry(w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 900);
    EXPECT_EQ(g->h, 640);
    // The first frame is drawn before the input: a window not yet painted reads black.
    ASSERT_TRUE(dtest::wait_until([&] { return pixel(w, 1, kFirstRowY) != Color{}; }, kWaitMs))
        << "the window was never painted";
    EXPECT_NE(pixel(w, 1, kFirstRowY), Color::hex(kAccent));

    xdotool({"windowactivate", "--sync", std::to_string(w)});
    // Click into the query field, then type.
    xdotool({"mousemove", "--window", std::to_string(w), "300", "37", "click", "1"});
    xdotool({"type", "--delay", "40", "doz_alpha"});
    EXPECT_TRUE(
        dtest::wait_until([&] { return pixel(w, 1, kFirstRowY) == Color::hex(kAccent); }, kWaitMs))
        << "no selected row after typing";
    if (auto shot = x_->capture(x_->geometry(w))) {
        (void)XSession::write_png(*shot, fs::current_path() / "search_window.png");
    }

    xdotool({"key", "Escape"});
    auto code = dtest::wait_child(pid_, kWaitMs);
    ASSERT_TRUE(code) << "Escape with residency release did not end the program";
    pid_ = -1;
    EXPECT_EQ(*code, 0);
    std::string out;
    EXPECT_EQ(x_->run({DOZ_SEARCH_EXE, "--query", "doz_alpha", "--limit", "5", "--json"}, &out), 0);
    EXPECT_NE(out.find("doz_alpha_2.txt"), std::string::npos) << out;
}

TEST_F(Program, ResidentWindowParksTogglesAndSavesItsPosition) {
    start_session("resident");
    pid_ = launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    // The window manager may still be moving the focus to the new window: press again
    // until the key reaches it.
    bool parked = dtest::wait_until(
        [&] {
            x_->run({"xdotool", "windowactivate", "--sync", std::to_string(w), "key", "Escape"});
            return dtest::wait_until([&] { return !mapped(); }, 5000);
        },
        kWaitMs);
    EXPECT_TRUE(parked) << "Escape did not park";
    EXPECT_FALSE(dtest::wait_child(pid_, 300)) << "a resident window must stay running";

    // A second start signals the running window and ends at once.
    auto second = launch();
    EXPECT_EQ(dtest::wait_child(second, kWaitMs), 0);
    EXPECT_TRUE(dtest::wait_until([&] { return mapped(); }, kWaitMs)) << "not shown again";

    w = window();
    xdotool({"windowmove", "--sync", std::to_string(w), "300", "200"});
    auto moved = x_->geometry(w);
    ASSERT_TRUE(moved);
    bool saved = dtest::wait_until(
        [&] {
            auto ui = load_search_config_from(dir_ / "lad/doz/search.toml").ui;
            return ui.window_x == moved->x && ui.window_y == moved->y;
        },
        kWaitMs);
    EXPECT_TRUE(saved) << "moved position not saved";

    // Shown and in front: the next signal parks it.
    xdotool({"windowactivate", "--sync", std::to_string(w)});
    auto third = launch();
    EXPECT_EQ(dtest::wait_child(third, kWaitMs), 0);
    EXPECT_TRUE(dtest::wait_until([&] { return !mapped(); }, kWaitMs)) << "toggle did not park";
}

// A log-out: the window, the X server, the window manager and the session bus get SIGTERM
// together, in either order, or only the display and the bus go. Each time the window
// ends, the next start opens a window (the single-instance lock is free), and the
// snapshot stays usable.
TEST_F(Program, EndsWhenTheWholeSessionGoesAtOnceAndTheNextOneStarts) {
    using dtest::EndOrder;
    start_session("release");
    const EndOrder orders[] = {EndOrder::display_first, EndOrder::program_first,
                               EndOrder::display_only};
    auto start_round = [&](int round) {
        if (round > 0) {
            auto s = XSession::start(dir_ / ("x-" + std::to_string(round)));
            ASSERT_TRUE(s) << s.error().message();
            x_ = std::move(*s);
        }
        auto bus = dtest::start_private_bus(*x_, dir_ / ("bus-" + std::to_string(round)));
        ASSERT_TRUE(bus) << bus.error().message();
        bus_ = bus->pid;
        std::vector<std::string> env = env_;
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
        env.push_back(dtest::kNoShaderCache);
        auto pid = x_->spawn({DOZ_SEARCH_EXE}, env, dir_ / "program.log");
        ASSERT_TRUE(pid) << pid.error().message();
        pid_ = *pid;
        std::optional<int> ended;
        bool shown = dtest::wait_started(*x_, pid_, "文件检索", dtest::kWaitMs, ended);
        if (ended)
            pid_ = -1;
        ASSERT_TRUE(shown) << "round " << round << ": "
                           << (ended ? "the start was refused" : "no window");
    };
    int round = 0;
    for (EndOrder order : orders) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + dtest::order_name(order));
        start_round(round);
        if (HasFatalFailure())
            return;
        auto end = dtest::end_session_together(*x_, pid_, bus_, order, 30000);
        pid_ = bus_ = -1;
        ASSERT_TRUE(end.code.has_value()) << "the window hung after the session ended";
        EXPECT_TRUE(dtest::ended_cleanly(*end.code)) << "exit code " << *end.code;
        std::cerr << "search window exit after the session's end (" << dtest::order_name(order)
                  << "): " << end.ms << " ms, exit code " << *end.code << "\n";
        ++round;
    }
    start_round(round);
    std::string out;
    EXPECT_EQ(x_->run({DOZ_SEARCH_EXE, "--query", "doz_alpha", "--limit", "5", "--json"}, &out), 0);
    EXPECT_NE(out.find("doz_alpha_2.txt"), std::string::npos) << out;
}

#pragma once
// The island's application state over the fake port, with hand-driven clocks, a private
// data folder, no worker threads, and starters that count their calls and hand the test
// the other ends of the channels.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dozada_app.hpp"
#include "doz/os/clock.hpp"
#include "fake_island_port.hpp"
#include "test_support.hpp"

namespace doz::dozada::testing {

// 2026-03-07 12:00:00.000 local time.
inline SystemTime noon() {
    auto secs = os::unix_from_local(2026, 3, 7, 12, 0, 0);
    return SystemTime(std::chrono::seconds(secs.value_or(0)));
}

// A folder watch that hears what the test says it heard.
class FakeHearing final : public FileHearing {
  public:
    explicit FakeHearing(const bool& on) : on_(on) {}
    bool listening() const override { return on_; }

  private:
    const bool& on_;
};

struct OrganizeCall {
    std::vector<std::filesystem::path> paths;
    bool from_clipboard = false;
    Sender<OrganizeOutcome> tx;
};

class IslandApp : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv data_env{"LOCALAPPDATA", dir.path().string()};
    FakeIslandPort port;
    Instant t = Instant(std::chrono::hours(100));
    SystemTime wall = noon();
    DozadaConfig config = enabled_config();

    std::vector<std::string> starts;  // "inbox", "api:{port}", "media:{on}" in call order
    std::optional<Sender<ApiEvent>> api_tx;
    std::shared_ptr<ApiShared> api_shared;
    std::optional<Sender<MediaUpdate>> media_tx;
    std::vector<OrganizeCall> organize_calls;
    int trims = 0;
    bool dark = false;
    // The folder watch: what it was asked to hear, how to tell the app it heard a change,
    // and whether it still listens.
    std::vector<std::string> watched;
    std::function<void()> files_changed;
    bool hearing = true;
    // Set by table cases before make().
    std::optional<uint32_t> reminder_at;
    bool with_status = false, open = false;
    std::unique_ptr<DozadaApp> app;

    static DozadaConfig enabled_config() {
        DozadaConfig c;
        c.enabled = true;
        return c;
    }
    std::filesystem::path data() const { return dir.path() / "doz"; }
    std::filesystem::path toml() const { return data() / "dozada.toml"; }

    DozadaAppDeps deps() {
        DozadaAppDeps d;
        d.now = [this] { return t; };
        d.wall_now = [this] { return wall; };
        d.system_prefers_dark = [this] { return dark; };
        d.read_prefers_dark = [this] { return std::optional<bool>(dark); };
        d.trim_working_set = [this] { ++trims; };
        d.start_workers = false;
        d.watch_files = [this](const std::filesystem::path&, std::vector<std::string> names,
                               std::function<void()> changed) -> std::unique_ptr<FileHearing> {
            watched = std::move(names);
            files_changed = std::move(changed);
            return std::make_unique<FakeHearing>(hearing);
        };
        d.start_inbox = [this](const DozadaConfig&) {
            starts.push_back("inbox");
            return InboxListeners{};
        };
        d.start_api = [this](bool enabled, uint16_t p) -> std::optional<ApiServer> {
            starts.push_back(fmt::format("api:{}", p));
            if (!enabled)
                return std::nullopt;
            auto [tx, rx] = make_unbounded_channel<ApiEvent>();
            api_shared = std::make_shared<ApiShared>(tx);
            api_tx = tx;
            // Port 1 refuses at once, so the handle's wake-up connect costs nothing.
            return ApiServer(std::move(rx), api_shared, std::make_shared<std::atomic<bool>>(false),
                             1);
        };
        d.start_media = [this](bool on) -> std::optional<MediaWorker> {
            starts.push_back(fmt::format("media:{}", on));
            if (!on)
                return std::nullopt;
            auto [tx, rx] = make_unbounded_channel<MediaUpdate>();
            auto [ctx, crx] = make_unbounded_channel<MediaCommand>();
            media_tx = tx;
            (void)crx;
            return MediaWorker(std::move(rx), std::move(ctx),
                               std::make_shared<std::atomic<bool>>(false));
        };
        d.start_organize = [this](Sender<OrganizeOutcome> tx,
                                  std::vector<std::filesystem::path> paths, bool clip) -> Status {
            organize_calls.push_back({std::move(paths), clip, std::move(tx)});
            return {};
        };
        return d;
    }

    void make() { app = DozadaApp::create(config.clone(), port, deps()); }

    void advance(std::chrono::milliseconds d) {
        t += d;
        wall += d;
    }
    // One frame without drawing input; the face's clicks are none.
    FramePlan frame(const std::vector<std::string>& drops = {}, FrameEnd end = {}) {
        FramePlan p = app->begin_frame(drops);
        if (p.draw) {
            app->apply_capsule_clicks(false, false);
            app->end_frame(end);
        }
        return p;
    }
    // Frames 16 ms apart until the animation settles (at most `limit`).
    int settle(int limit = 60) {
        int n = 0;
        do {
            advance(std::chrono::milliseconds(16));
            frame();
            ++n;
        } while (n < limit && app->window.expand_t != 0.0f && app->window.expand_t != 1.0f);
        return n;
    }
    // dozada.toml with `c`, stamped later than any earlier write.
    void write_config(const DozadaConfig& c) {
        auto text = serialize_dozada_config(c);
        ASSERT_TRUE(text);
        write_file(toml(), *text);
        static int bump = 0;
        std::filesystem::last_write_time(
            toml(), std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++bump));
    }
    std::string log_text() const { return read_all(data() / "dozada.log"); }
    // A task of today that the next save must write.
    void add_task(std::string title) {
        Task task;
        task.id = app->stored.tasks.file.tasks.size() + 1;
        task.title = std::move(title);
        task.day = app->reminders.today;
        app->stored.tasks.file.tasks.push_back(std::move(task));
        app->stored.tasks.dirty = true;
    }
};

// What the drawing reports, field by field.
inline FrameEnd pointer_in() {
    FrameEnd e;
    e.pointer_inside = true;
    return e;
}
inline FrameEnd escape_pressed() {
    FrameEnd e;
    e.escape_pressed = true;
    return e;
}
inline FrameEnd grip(bool hovered, bool dragging, dgui::Vec2 delta = {}, bool released = false) {
    FrameEnd e;
    e.grip.exists = true;
    e.grip.hovered = hovered;
    e.grip.dragging = dragging;
    e.grip.delta = delta;
    e.grip.released = released;
    return e;
}

}  // namespace doz::dozada::testing

/*
 * Builds the island's state in a fixed order and supplies the small helpers that its frame logic
 * uses. The constructor fills in unset dependencies, then create loads the records, starts the
 * workers, wraps the desktop actions and finally installs the wake hooks. Workers never touch the
 * app from their own threads through these hooks: a hook only raises a flag and asks for a frame,
 * and the GUI thread does the rest. The later methods pass the app's clock and parts to free
 * functions that do the saving and the layout.
 */
#include "app/dozada_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "app/apply_action.hpp"
#include "app/desktop_actions.hpp"
#include "app/island_passes.hpp"
#include "app/record_saves.hpp"
#include "app/tick.hpp"
#include "doz/os/file_watch.hpp"
#include "doz/os/files.hpp"
#include "doz/os/working_set.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {

namespace {

class OsFileHearing final : public FileHearing {
  public:
    explicit OsFileHearing(std::unique_ptr<os::FileWatch> w) : w_(std::move(w)) {}
    bool listening() const override { return w_->listening(); }

  private:
    std::unique_ptr<os::FileWatch> w_;
};

std::unique_ptr<FileHearing> os_file_hearing(const std::filesystem::path& dir,
                                             std::vector<std::string> names,
                                             std::function<void()> changed) {
    // A watch that cannot be created gives null, which leaves the files to their timers.
    auto w = os::FileWatch::create(dir, std::move(names), std::move(changed));
    if (!w)
        return nullptr;
    return std::make_unique<OsFileHearing>(std::move(*w));
}

}  // namespace

std::string local_date_text(const LocalTime& t) {
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::optional<uint64_t> parse_show_signal(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // One sign is accepted, so " +42" gives 42 while "++42" still has a sign left and fails the
    // digit test below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    // The text is all digits here, so what can still fail is the range: 18446744073709551616 is
    // one past the largest value and gives nullopt.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> dropped_path(std::string_view entry) {
    std::filesystem::path p(entry);
    if (entry.empty() || !p.is_absolute())
        return std::nullopt;
    return p;
}

std::string organize_status_text(const OrganizeOutcome& outcome) {
    // The empty case comes first, as the later ones assume that something was collected. An
    // unsaved result reaches the last line even when it came from the clipboard, so the missing
    // save is reported.
    if (outcome.collected == 0)
        return outcome.skipped.empty() ? "没有可收纳的文件" : outcome.skipped;
    if (outcome.saved && outcome.from_clipboard)
        return "已收进盒子";
    if (outcome.saved)
        return fmt::format("已收纳 {} 个", outcome.collected);
    return fmt::format("已收纳 {} 个（清单未保存）", outcome.collected);
}

// The first two defaults are set in every case, since they are wanted without workers too. The
// starters get theirs only with start_workers; otherwise an unset one stays empty and create skips
// it.
DozadaApp::DozadaApp(IslandPort& port, DozadaAppDeps deps) : port_(port), deps_(std::move(deps)) {
    if (!deps_.trim_working_set)
        deps_.trim_working_set = doz::os::trim_working_set;
    if (!deps_.system_prefers_dark)
        deps_.system_prefers_dark = [] { return false; };
    if (deps_.start_workers) {
        if (!deps_.start_inbox)
            deps_.start_inbox = [](const DozadaConfig& c) {
                return start_inbox_listeners(c, read_credential("imap_password"));
            };
        if (!deps_.start_api)
            deps_.start_api = start_api_server;
        if (!deps_.start_media)
            deps_.start_media = start_media_thread;
        if (!deps_.start_organize)
            deps_.start_organize = start_organizer_move;
    }
}

DozadaApp::~DozadaApp() {
    // The sampler outlives the app; its samples have nobody to wake any more.
    perf.metrics->on_store({});
}

std::unique_ptr<DozadaApp> DozadaApp::create(DozadaConfig config, IslandPort& port,
                                             DozadaAppDeps deps) {
    // The constructor is private, so make_unique cannot reach it. The app lives on the heap and
    // can be neither copied nor moved, which lets the callbacks below keep its plain address.
    std::unique_ptr<DozadaApp> app(new DozadaApp(port, std::move(deps)));
    DozadaApp& a = *app;
    // Set before the load, which takes today's date as an argument.
    a.reminders.today = local_date_text(local_time_of(a.wall_now()));
    // The records, carried over and trimmed; a file that does not parse stays read-only.
    (void)os::create_dirs(a.deps_.paths.clip_images);
    // The steps below read their settings from a.stored.config, so the load has to come before
    // them.
    a.stored = load_dozada_state(config.clone(), a.deps_.paths, a.reminders.today);
    // Tests run without workers: no listener then, only the switch.
    if (a.deps_.start_workers)
        island_start_clipboard(a.workers, a.stored.config);
    else
        set_clipboard_capture_images(a.stored.config.clipboard.capture_images);
    a.timers.settings_checked_at = a.now();
    if (auto m = a.port_.monitor()) {
        a.window.monitor_rect = m->monitor_rect;
        a.window.work_rect = m->work_rect;
    }
    auto read_dark = a.deps_.read_prefers_dark;
    // An unset reader and one without an answer both count as light.
    a.window.palette = resolve_dozada_theme(
        a.stored.config.ui.theme, [&] { return read_dark ? read_dark().value_or(false) : false; });
    a.timers.last_interaction = a.timers.fullscreen_checked_at = a.timers.show_signal_checked_at =
        a.now();
    // A setting of 0 is raised to 1 second, so the sampler gets 1000 ms at the least; 5 gives
    // 5000.
    a.perf.metrics->set_interval_ms(std::max<uint64_t>(a.stored.config.metrics.interval_secs, 1) *
                                    1000);
    a.messages.inbox = Inbox::create(a.stored.config.inbox.keep);
    if (a.deps_.start_workers) {
        if (auto m = start_metrics_sampler(a.perf.metrics))
            a.workers.metrics.emplace(std::move(*m));
    }
    if (a.deps_.start_inbox)
        a.workers.inbox_listeners = a.deps_.start_inbox(a.stored.config);
    if (a.deps_.start_api)
        a.workers.api = a.deps_.start_api(a.stored.config.api.enabled, a.stored.config.api.port);
    if (a.deps_.start_media)
        a.workers.media = a.deps_.start_media(a.stored.config.media.enabled);
    a.live.media_updated_at = a.now();
    if (a.deps_.start_workers)
        a.start_workers();
    if (a.deps_.desktop) {
        a.workers.desktop = a.deps_.desktop();
    } else if (a.deps_.start_workers) {
        if (auto d = dgui::DesktopWindows::create())
            a.workers.desktop = std::move(*d);
    }
    // The services take a plain pointer to the desktop, so it has to be in place by now and must
    // not be replaced while they are in use.
    a.workers.action_services =
        std::make_unique<ActionServices>(desktop_action_services(a.workers.desktop.get()));
    // Opening a path successfully leaves the island collapsed.
    if (auto open = a.workers.action_services->open_path) {
        DozadaApp* self = &a;
        a.workers.action_services->open_path = [self, open](const std::filesystem::path& p) {
            std::optional<std::string> error = open(p);
            if (!error)
                self->set_expanded(false);
            return error;
        };
    }
    a.window.tab = parse_panel_tab(a.stored.config.ui.last_tab);
    a.timers.last_tick_at = a.now();
    // Comes after the worker starts because the wake hook is put on the channels held at that
    // moment.
    a.start_hearing();
    refresh_source_status(a.workers.inbox_listeners, a.messages.inbox, a.stored.config);
    return app;
}

void DozadaApp::start_hearing() {
    std::function<void()> wake = port_.waker();
    auto news = hearing.worker_news;
    hearing.ready_hook = std::make_shared<const std::function<void()>>([news, wake] {
        // The flag is raised before the wake, so the frame that follows finds it set. The lambda
        // holds copies of the flag's handle and the waker, not the app itself.
        news->store(true);
        if (wake)
            wake();
    });
    // The gauges are read by every frame: a new sample only needs one.
    perf.metrics->on_store(wake);
    attach_wakers();
    // Heard together or looked at on their timers together.
    const std::filesystem::path dir = deps_.show_signal.parent_path();
    // One watch covers one folder. When the signal and the settings file lie in different folders,
    // no watch is started and both stay on their timers.
    if (stored.config_path.parent_path() != dir)
        return;
    auto heard = hearing.files_heard;
    FileHearingStarter start = deps_.watch_files ? deps_.watch_files : os_file_hearing;
    hearing.file_watch =
        start(dir, {deps_.show_signal.filename().string(), stored.config_path.filename().string()},
              [heard, wake] {
                  heard->store(true);
                  if (wake)
                      wake();
              });
}

void DozadaApp::start_workers() {
    {
        auto [tx, rx] = make_unbounded_channel<LibrarySnapshot>();
        // The receiver is stored before the scan starts, so the channel has its reader even if the
        // worker cannot be started.
        workers.library_rx.emplace(std::move(rx));
        if (auto w = start_organizer_scan(std::move(tx)))
            workers.library.emplace(std::move(*w));
    }
    {
        auto [tx, rx] = make_unbounded_channel<std::vector<AppEntry>>();
        workers.apps_rx.emplace(std::move(rx));
        (void)start_app_index(std::move(tx));
    }
}

void DozadaApp::mark_save_due() {
    // The qualified name is needed: inside the class the member hides the free function of the
    // same name. The wrappers below do the same.
    dozada::mark_save_due(stored, timers, now());
}

std::optional<Instant> DozadaApp::save_due_at() const {
    return dozada::save_due_at(stored);
}

void DozadaApp::set_status(std::string text) {
    status.set(std::move(text), now());
}

void DozadaApp::save_records() {
    dozada::save_records(stored, timers, now());
}

void DozadaApp::save_all() {
    save_records();
    // The open tab goes along as its index, and the next start opens the panel on the stored last
    // tab.
    save_dozada_settings(stored, static_cast<size_t>(window.tab));
}

GeometryInput DozadaApp::geometry_input() const {
    GeometryInput in;
    in.monitor_rect = window.monitor_rect;
    in.work_rect = window.work_rect;
    in.scale = window.scale;
    in.expand_t = window.expand_t;
    in.expanded = window.expanded;
    in.parked = window.parked;
    in.capsule_width = stored.config.behavior.capsule_width;
    in.capsule_height = stored.config.behavior.capsule_height;
    in.panel_width = stored.config.ui.panel_width;
    in.panel_height = stored.config.ui.panel_height;
    return in;
}

DozadaGeometry DozadaApp::geometry() const {
    return dozada_geometry(geometry_input());
}

CapsuleView DozadaApp::capsule_view() {
    CapsuleInput in;
    in.config = &stored.config;
    in.now = wall_now();
    in.local = local_time_of(in.now);
    in.metrics = metrics_snapshot(*perf.metrics);
    // Banner and media are passed as pointers into the app's own parts, null when there is none,
    // so they must not change while the view is being built.
    in.banner = reminders.banner ? &*reminders.banner : nullptr;
    in.push_cards = &live.push_cards;
    in.media = live.now_playing ? &*live.now_playing : nullptr;
    in.inbox = &messages.inbox;
    // The pulse runs on the steady clock; the view reads it against the wall clock.
    if (live.pulse_started_at)
        in.pulse_started_at = in.now - std::chrono::duration_cast<SystemTime::duration>(
                                           now() - *live.pulse_started_at);
    in.hovering_files = window.hovering_files;
    return build_capsule_view(in);
}

}  // namespace doz::dozada

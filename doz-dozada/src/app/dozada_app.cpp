#include "app/dozada_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "app/apply_action.hpp"
#include "app/desktop_actions.hpp"
#include "app/island_passes.hpp"
#include "app/tick.hpp"
#include "doz/os/file_watch.hpp"
#include "doz/os/files.hpp"
#include "doz/os/working_set.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {

namespace {

int64_t steady_ms(Instant t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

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
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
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
    if (outcome.collected == 0)
        return outcome.skipped.empty() ? "没有可收纳的文件" : outcome.skipped;
    if (outcome.saved && outcome.from_clipboard)
        return "已收进盒子";
    if (outcome.saved)
        return fmt::format("已收纳 {} 个", outcome.collected);
    return fmt::format("已收纳 {} 个（清单未保存）", outcome.collected);
}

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
    metrics_shared->on_store({});
}

std::unique_ptr<DozadaApp> DozadaApp::create(DozadaConfig config, IslandPort& port,
                                             DozadaAppDeps deps) {
    std::unique_ptr<DozadaApp> app(new DozadaApp(port, std::move(deps)));
    DozadaApp& a = *app;
    a.today = local_date_text(local_time_of(a.wall_now()));
    // The records, carried over and trimmed; a file that does not parse stays read-only.
    (void)os::create_dirs(a.deps_.paths.clip_images);
    static_cast<DozadaState&>(a) = load_dozada_state(config.clone(), a.deps_.paths, a.today);
    // Tests run without workers: no listener then, only the switch.
    if (a.deps_.start_workers)
        island_start_clipboard(a);
    else
        set_clipboard_capture_images(a.config.clipboard.capture_images);
    a.settings_checked_at = a.now();
    if (auto m = a.port_.monitor()) {
        a.monitor_rect = m->monitor_rect;
        a.work_rect = m->work_rect;
    }
    auto read_dark = a.deps_.read_prefers_dark;
    a.palette = resolve_dozada_theme(
        a.config.ui.theme, [&] { return read_dark ? read_dark().value_or(false) : false; });
    a.last_interaction = a.fullscreen_checked_at = a.show_signal_checked_at = a.now();
    a.metrics_shared->set_interval_ms(std::max<uint64_t>(a.config.metrics.interval_secs, 1) * 1000);
    a.inbox = Inbox::create(a.config.inbox.keep);
    if (a.deps_.start_workers) {
        if (auto m = start_metrics_sampler(a.metrics_shared))
            a.metrics.emplace(std::move(*m));
    }
    if (a.deps_.start_inbox)
        a.inbox_listeners = a.deps_.start_inbox(a.config);
    if (a.deps_.start_api)
        a.api = a.deps_.start_api(a.config.api.enabled, a.config.api.port);
    if (a.deps_.start_media)
        a.media = a.deps_.start_media(a.config.media.enabled);
    a.media_updated_at = a.now();
    if (a.deps_.start_workers)
        a.start_workers();
    if (a.deps_.desktop) {
        a.desktop = a.deps_.desktop();
    } else if (a.deps_.start_workers) {
        if (auto d = dgui::DesktopWindows::create())
            a.desktop = std::move(*d);
    }
    a.action_services = std::make_unique<ActionServices>(desktop_action_services(a.desktop.get()));
    // Opening a path successfully leaves the island collapsed.
    if (auto open = a.action_services->open_path) {
        DozadaApp* self = &a;
        a.action_services->open_path = [self, open](const std::filesystem::path& p) {
            std::optional<std::string> error = open(p);
            if (!error)
                self->set_expanded(false);
            return error;
        };
    }
    a.tab = parse_panel_tab(a.config.ui.last_tab);
    a.last_tick_at = a.now();
    a.start_hearing();
    refresh_source_status(a.inbox_listeners, a.inbox, a.config);
    return app;
}

void DozadaApp::start_hearing() {
    std::function<void()> wake = port_.waker();
    auto news = worker_news;
    ready_hook = std::make_shared<const std::function<void()>>([news, wake] {
        news->store(true);
        if (wake)
            wake();
    });
    // The gauges are read by every frame: a new sample only needs one.
    metrics_shared->on_store(wake);
    attach_wakers();
    // Heard together or looked at on their timers together.
    const std::filesystem::path dir = deps_.show_signal.parent_path();
    if (config_path.parent_path() != dir)
        return;
    auto heard = files_heard;
    FileHearingStarter start = deps_.watch_files ? deps_.watch_files : os_file_hearing;
    file_watch =
        start(dir, {deps_.show_signal.filename().string(), config_path.filename().string()},
              [heard, wake] {
                  heard->store(true);
                  if (wake)
                      wake();
              });
}

void DozadaApp::start_workers() {
    {
        auto [tx, rx] = make_unbounded_channel<LibrarySnapshot>();
        library_rx.emplace(std::move(rx));
        if (auto w = start_organizer_scan(std::move(tx)))
            library.emplace(std::move(*w));
    }
    {
        auto [tx, rx] = make_unbounded_channel<std::vector<AppEntry>>();
        apps_rx.emplace(std::move(rx));
        (void)start_app_index(std::move(tx));
    }
}

void DozadaApp::mark_save_due() {
    // Every save clears the stamp, so a change that finds none is the first unsaved one.
    if (!records_changed_at)
        records_unsaved_since = now();
    records_changed_at = steady_ms(now());
}

std::optional<Instant> DozadaApp::save_due_at() const {
    if (!records_changed_at)
        return std::nullopt;
    return Instant(std::chrono::milliseconds(*records_changed_at));
}

std::optional<Instant> DozadaApp::save_at() const {
    auto last = save_due_at();
    if (!last)
        return std::nullopt;
    Instant due = *last + kSaveDelay;
    if (records_unsaved_since && *records_unsaved_since <= *last)
        due = std::min(due, *records_unsaved_since + kSaveAtMostEvery);
    return due;
}

void DozadaApp::set_status(std::string text) {
    status.emplace(std::move(text), now());
}

void DozadaApp::save_records() {
    save_dozada_state(*this);
    if (records_save_retryable(*this)) {
        records_changed_at =
            steady_ms(now()) + std::chrono::milliseconds(kSaveRetryDelay - kSaveDelay).count();
        // The retry's wait counts from this attempt, not from the first change before it.
        records_unsaved_since = now();
    }
}

void DozadaApp::save_all() {
    save_records();
    save_dozada_settings(*this, static_cast<size_t>(tab));
}

GeometryInput DozadaApp::geometry_input() const {
    GeometryInput in;
    in.monitor_rect = monitor_rect;
    in.work_rect = work_rect;
    in.scale = scale;
    in.expand_t = expand_t;
    in.expanded = expanded;
    in.parked = parked;
    in.capsule_width = config.behavior.capsule_width;
    in.capsule_height = config.behavior.capsule_height;
    in.panel_width = config.ui.panel_width;
    in.panel_height = config.ui.panel_height;
    return in;
}

DozadaGeometry DozadaApp::geometry() const {
    return dozada_geometry(geometry_input());
}

CapsuleView DozadaApp::capsule_view() {
    CapsuleInput in;
    in.config = &config;
    in.now = wall_now();
    in.local = local_time_of(in.now);
    in.metrics = metrics_snapshot(*metrics_shared);
    in.banner = reminder_banner ? &*reminder_banner : nullptr;
    in.push_cards = &push_cards;
    in.media = media_now_playing ? &*media_now_playing : nullptr;
    in.inbox = &inbox;
    // The pulse runs on the steady clock; the view reads it against the wall clock.
    if (pulse_started_at)
        in.pulse_started_at =
            in.now - std::chrono::duration_cast<SystemTime::duration>(now() - *pulse_started_at);
    in.hovering_files = hovering_files;
    return build_capsule_view(in);
}

}  // namespace doz::dozada

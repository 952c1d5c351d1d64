#include "app/panel_view.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/dozada_app.hpp"
#include "doz/config_store.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {

namespace {
// The sampler's error text, once the shared cells carry one.
template <class Shared>
std::optional<std::string> metrics_error_of(const Shared& shared) {
    if constexpr (requires { shared.error(); })
        return shared.error();
    else
        return std::nullopt;
}
std::optional<std::string> tasks_notice(const TaskStore& tasks) {
    if (is_read_only(tasks.path))
        return std::string(kTasksNotKeptStatus);
    if (tasks.save_error)
        return tasks.save_error;
    if (!tasks.unsaved_files.empty()) {
        std::u8string side = tasks.unsaved_files.front().u8string();
        return fmt::format(
            "上次未能保存的任务留在 {}",
            std::string_view(reinterpret_cast<const char*>(side.data()), side.size()));
    }
    return std::nullopt;
}

}  // namespace

double extrapolated_media_position(const std::optional<MediaState>& media,
                                   double secs_since_update) {
    if (!media)
        return 0;
    double pos = media->position_secs;
    if (media->playing)
        pos += std::max(secs_since_update, 0.0) * media->rate;
    if (media->duration_secs > 0)
        pos = std::min(pos, media->duration_secs);
    return std::max(pos, 0.0);
}

PanelView build_panel_view(DozadaApp& app) {
    PanelView v;
    if (app.library_counts)
        v.library_counts =
            std::pair{app.library_counts->desktop_count, app.library_counts->library_count};
    v.search_index_age_secs = app.search_index_age_secs;
    v.metrics = metrics_snapshot(*app.metrics_shared);
    v.metrics_error = metrics_error_of(*app.metrics_shared);
    v.today = app.today;
    const LocalTime lt = local_time_of(app.wall_now());
    v.local_date = local_date_text(lt);
    v.local_secs = uint32_t(lt.hour * 3600 + lt.minute * 60 + lt.second);
    const double since = std::chrono::duration<double>(app.now() - app.media_updated_at).count();
    v.media_position = extrapolated_media_position(app.media_now_playing, since);
    if (app.status)
        v.status = app.status->first;
    v.dispatch_result = app.dispatch_result;
    v.tasks_notice = tasks_notice(app.tasks);
    if (is_read_only(app.clips.path))
        v.clip_notice = std::string(kClipsNotKeptStatus);
    else
        v.clip_notice = app.clips.save_error ? app.clips.save_error : app.clips.image_error;
    v.tab = app.tab;
    const std::string_view query = trim_white_space(app.search_input);
    v.search_outcome_current = utf8_char_count(query) >= 2 && query == app.search_last_query;
    if (v.search_outcome_current)
        v.search_error = app.search_error;

    v.tasks = &app.tasks.file.tasks;
    v.clips = &app.clips.file.items;
    v.clip_images_dir = app.clips.image_dir;
    v.inbox = &app.inbox;
    v.config = &app.config;
    v.push_cards = &app.push_cards;
    v.apps = &app.apps;
    v.search_hits = &app.search_hits;
    v.media = app.media_now_playing ? &*app.media_now_playing : nullptr;
    v.media_cover = app.media_cover_texture.get();

    v.task_input = &app.task_input;
    v.time_input = &app.time_input;
    v.repeat_choice = &app.repeat_choice;
    v.interval_choice = &app.interval_choice;
    v.clip_query = &app.clip_query;
    v.search_input = &app.search_input;
    v.clip_scroll = &app.clip_scroll;
    v.inbox_scroll = &app.inbox_scroll;
    v.perf_scroll = &app.perf_scroll;
    v.live_scroll = &app.live_scroll;
    v.search_scroll = &app.search_scroll;
    v.thumbs = &app.clip_thumbs;
    return v;
}

}  // namespace doz::dozada

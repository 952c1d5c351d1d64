/*
 * Works out the values the panel shows but no part stores, then joins them with references to the
 * parts in one view. panel_facts only reads the app; build_panel_view moves the facts in and
 * aliases the parts, so edits made through the view land in the application's own state.
 */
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
    // The discarded branch of a template is not instantiated, so a type without error() still
    // compiles and gives none.
    if constexpr (requires { shared.error(); })
        return shared.error();
    else
        return std::nullopt;
}
// The first case that applies wins: a read-only file, then the last save's failure, then a side
// file, of which only the front one is named.
std::optional<std::string> tasks_notice(const TaskStore& tasks) {
    if (is_read_only(tasks.path))
        return std::string(kTasksNotKeptStatus);
    if (tasks.save_error)
        return tasks.save_error;
    if (!tasks.unsaved_files.empty()) {
        // Kept in a named variable because the string_view below points into it; the char8_t bytes
        // are viewed as char to fit the format string.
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
    // From 10 s at rate 1.5, 4 s after the update gives 16 s, cut to 15 if that is the duration. A
    // negative gap adds nothing, and a duration of 0 sets no cap.
    if (media->playing)
        pos += std::max(secs_since_update, 0.0) * media->rate;
    if (media->duration_secs > 0)
        pos = std::min(pos, media->duration_secs);
    return std::max(pos, 0.0);
}

PanelFacts panel_facts(const DozadaApp& app) {
    PanelFacts f;
    f.metrics = metrics_snapshot(*app.perf.metrics);
    f.metrics_error = metrics_error_of(*app.perf.metrics);
    const LocalTime lt = local_time_of(app.wall_now());
    f.local_date = local_date_text(lt);
    f.local_secs = uint32_t(lt.hour * 3600 + lt.minute * 60 + lt.second);
    const double since =
        std::chrono::duration<double>(app.now() - app.live.media_updated_at).count();
    f.media_position = extrapolated_media_position(app.live.now_playing, since);
    f.tasks_notice = tasks_notice(app.stored.tasks);
    const ClipStore& clips = app.stored.clips;
    if (is_read_only(clips.path))
        f.clip_notice = std::string(kClipsNotKeptStatus);
    else
        f.clip_notice = clips.save_error ? clips.save_error : clips.image_error;
    // A view into search.input, compared trimmed: spaces typed around the last query keep its
    // outcome current.
    const std::string_view query = trim_white_space(app.search.input);
    f.search_outcome_current = utf8_char_count(query) >= 2 && query == app.search.last_query;
    return f;
}

PanelView build_panel_view(IslandParts& parts, PanelFacts facts) {
    IslandParts& p = parts;
    // Aggregate initialisation goes by position, so this order must follow PanelView's fields.
    return {std::move(facts), p.stored,   p.window,   p.status, p.reminders, p.dispatch,
            p.reminders_tab,  p.clip_tab, p.messages, p.perf,   p.live,      p.search};
}

}  // namespace doz::dozada

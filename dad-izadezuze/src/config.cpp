// organizer.toml: the defaults, the written form, and load, save and persist over the
// configuration store's protocols.
#include "dad/config.hpp"

#include <span>

#include "config_fields.hpp"
#include "doz/config_store.hpp"
#include "doz/os/folders.hpp"
#include "doz/toml_writer.hpp"

namespace dad {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTag = "[dad-izadezuze]";

struct Loaded {
    OrganizerConfig config;
    bool from_file = false;  // read and parsed, not defaults
};

// The load protocol, telling whether the result came from the file.
Loaded load_reporting() {
    const fs::path path = organizer_toml_path();
    Loaded out{OrganizerConfig::defaults(), false};
    doz::ConfigText file = doz::read_config_text(path);
    if (file.state == doz::ReadState::text) {
        auto parsed = OrganizerConfig::parse(file.text);
        if (parsed) {
            doz::clear_read_only(path);
            out.config = std::move(*parsed);
            out.from_file = true;
        } else {
            doz::write_stderr(doz::parse_failure_line(kLogTag, path, parsed.error().text()));
            doz::mark_read_only(path);
        }
    }
    out.config.normalize();
    return out;
}

}  // namespace

std::string_view to_text(OpenMode v) {
    return doz::enum_text(v, texts(kOpenModeTexts));
}
std::string_view to_text(TileMode v) {
    return doz::enum_text(v, texts(kTileModeTexts));
}
std::string_view to_text(SortBy v) {
    return doz::enum_text(v, texts(kSortByTexts));
}
std::string_view to_text(ViewMode v) {
    return doz::enum_text(v, texts(kViewModeTexts));
}

std::optional<OpenMode> open_mode_from_text(std::string_view text) {
    return doz::enum_from_text(text, texts(kOpenModeTexts));
}
std::optional<TileMode> tile_mode_from_text(std::string_view text) {
    return doz::enum_from_text(text, texts(kTileModeTexts));
}
std::optional<SortBy> sort_by_from_text(std::string_view text) {
    return doz::enum_from_text(text, texts(kSortByTexts));
}
std::optional<ViewMode> view_mode_from_text(std::string_view text) {
    return doz::enum_from_text(text, texts(kViewModeTexts));
}

std::string default_hotkey() {
    return "Alt+d";
}

std::vector<std::string> default_ignore_patterns() {
    return {"desktop.ini", "thumbs.db", "~$*", "*.tmp", "*.crdownload", "*.part"};
}

fs::path organizer_toml_path() {
    return doz::os::data_dir() / "organizer.toml";
}

OrganizerConfig OrganizerConfig::defaults() {
    OrganizerConfig c;
    c.ignore = default_ignore_patterns();
    return c;
}

doz::Result<std::string> OrganizerConfig::to_toml() const {
    return doz::write_toml(doz::toml_table_of(*this));
}

OrganizerConfig OrganizerConfig::load() {
    return load_reporting().config;
}

doz::Status OrganizerConfig::save() const {
    const fs::path path = organizer_toml_path();
    if (doz::is_read_only(path))
        return doz::fail(doz::read_only_error(path));
    auto text = DOZ_TRY(to_toml());
    return doz::atomic_write(path, text);
}

doz::Status OrganizerConfig::save_locked() const {
    return doz::save_config(organizer_toml_path(), {}, [this] { return to_toml(); });
}

doz::Status OrganizerConfig::persist(const std::function<void()>& before_records) {
    const fs::path path = organizer_toml_path();
    OrganizerConfig merged;
    // The re-read under the lock comes before the read-only check, so a file repaired
    // since the last load is written and one broken since is refused.
    DOZ_TRYV(doz::save_config(
        path, [&] { merged = load_reporting().config; },
        [&]() -> doz::Result<std::string> {
            merged.overrides = overrides;
            merged.hidden = hidden;
            merged.excluded = excluded;
            return merged.to_toml();
        },
        before_records));
    // Outside the lock: take what other programs changed. A file that cannot be read or
    // parsed right now must not replace this object's records with defaults.
    Loaded again = load_reporting();
    if (again.from_file)
        *this = std::move(again.config);
    return {};
}

}  // namespace dad

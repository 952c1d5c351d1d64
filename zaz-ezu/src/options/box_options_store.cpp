#include "options/box_options_store.hpp"

#include <algorithm>

#include "dad/organizer.hpp"
#include "doz/os/files.hpp"

namespace doz::box {

// The 21 box-owned fields; every other field of organizer.toml belongs to someone else.
#define DOZ_BOX_OWNED_FIELDS(X)                                                           \
    X(tile_mode)                                                                          \
    X(tile_offset)                                                                        \
    X(tile_fixed_x) X(panel_width) X(panel_height) X(sort_by) X(sort_desc) X(view_mode)   \
        X(show_hidden) X(single_click_open) X(remember_tab) X(last_tab) X(confirm_delete) \
            X(show_time) X(show_size) X(show_folders) X(hide_ext) X(close_after_open)     \
                X(close_on_outside) X(acrylic) X(acrylic_alpha)

bool box_options_equal(const dad::OrganizerConfig& a, const dad::OrganizerConfig& b) {
    bool equal = true;
#define DOZ_BOX_EQUAL(name) equal = equal && a.name == b.name;
    DOZ_BOX_OWNED_FIELDS(DOZ_BOX_EQUAL)
#undef DOZ_BOX_EQUAL
    return equal;
}

void merge_box_options(const dad::OrganizerConfig& mine, const dad::OrganizerConfig& base,
                       dad::OrganizerConfig& disk) {
#define DOZ_BOX_COPY_CHANGED(name) \
    if (!(mine.name == base.name)) \
        disk.name = mine.name;
    DOZ_BOX_OWNED_FIELDS(DOZ_BOX_COPY_CHANGED)
#undef DOZ_BOX_COPY_CHANGED
}

doz::Status save_box_options(ItemModel& model, BoxOptionsBase& base,
                             std::chrono::milliseconds lock_wait) {
    const dad::OrganizerConfig mine = model.config();
    const auto path = dad::organizer_toml_path();
    doz::Status outcome = [&]() -> doz::Status {
        auto lock = DOZ_TRY(doz::lock_config_for(path, lock_wait));
        const dad::OrganizerConfig disk = dad::OrganizerConfig::load();
        dad::OrganizerConfig merged = disk;
        merge_box_options(mine, base.last, merged);
        // The file already holds every value the box would write (an option turned back,
        // or set to the same value elsewhere): a write would change nothing but cost two
        // flushes. A file that failed to parse still refuses the save.
        const bool unchanged = box_options_equal(merged, disk) && !doz::is_read_only(path) &&
                               doz::os::file_size(path).has_value();
        if (!unchanged)
            DOZ_TRYV(merged.save());
        // The next save compares with what the box meant to write, not with the merged
        // file: a field another program set stays its until the box changes it again.
        base.last = mine;
        return {};
    }();

    model.organizer_stamp = organizer_toml_stamp(path);
    return outcome;
}

void reload_box_options(ItemModel& model, BoxOptionsBase& base) {
    dad::OrganizerConfig c = dad::OrganizerConfig::load();
    base.last = c;
    model.org = dad::resolve_library_root(std::move(c));
    const auto& categories = model.config().categories;
    if (model.page.kind == Page::Kind::Category &&
        std::none_of(categories.begin(), categories.end(),
                     [&](const dad::Category& cat) { return cat.key == model.page.key; }))
        model.page = Page::all();
    model.organizer_stamp = organizer_toml_stamp(dad::organizer_toml_path());
    model.reload_items();
}

}  // namespace doz::box

/*
 * Draws the search tab once per frame and turns edits, clicks and Enter into entries of the
 * caller's action list. A frame runs from the query field to the trimmed query, then to
 * application matches computed afresh from search.apps, then to the Enter key, and ends with a
 * flat list of rows that the scroller draws. File rows come from search.hits, and only while the
 * caller says that outcome is current. The rows borrow pointers into search, so its lists must
 * stay unchanged until the call returns.
 */
#include "ui/panel/search_tab.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "dgui/fonts.hpp"
#include "dgui/text_widgets.hpp"
#include "doz/utf8.hpp"
#include "doz/wide.hpp"
#include "relative_time.hpp"
#include "search/quick_search.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {

// The result points into apps and is valid only while that vector is neither changed nor
// destroyed. An empty query is found in every key, so the caller has to reject short queries
// first.
std::vector<const AppEntry*> search_app_hits(const std::vector<AppEntry>& apps,
                                             std::string_view lq) {
    std::vector<const AppEntry*> hits;
    for (const AppEntry& a : apps)
        if (a.key.find(lq) != std::string::npos)
            hits.push_back(&a);
    const size_t keep = std::min(hits.size(), kSearchAppHitsMax);
    // Hits that compare equal keep their order in apps, so equal rows do not swap places from one
    // frame to the next.
    std::stable_sort(hits.begin(), hits.end(), [&](const AppEntry* a, const AppEntry* b) {
        return compare_search_hits(lq, a->key, b->key);
    });
    // The cut comes after sorting all matches: with eight hits the best five stay, not the first
    // five found.
    hits.resize(keep);
    return hits;
}

std::string search_index_text(std::optional<uint64_t> age) {
    if (!age)
        return "仅文件名 · 内容检索用 Alt+S";
    const std::string r = format_relative_time(*age);
    // The hour itself still counts as fresh: 3600 seconds gives the first text, 3601 the one that
    // warns of new files not being listed.
    return *age <= 3600 ? fmt::format("索引 {} · 仅文件名 · 内容检索用 Alt+S", r)
                        : fmt::format("索引 {} · 可能不含新文件 · Alt+S 刷新", r);
}

std::string search_size_text(uint64_t bytes) {
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024;
    size_t u = 0;
    // Stops at the last unit, so 2048 TB prints as "2048.0 TB" instead of reading past kUnits. For
    // 1572864 bytes v starts at 1536 KB, is divided once and prints as "1.5 MB".
    while (v >= 1024 && u + 1 < std::size(kUnits)) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, kUnits[u]);
}

std::string search_file_detail(const FileHit& hit) {
    std::string size = hit.size ? search_size_text(*hit.size) : std::string();
    std::string time = hit.mtime ? format_file_time(*hit.mtime) : std::string();
    // The strings are tested, not the optionals, so the separator appears only between two texts
    // that both have content. A known size of zero still counts, as "0 B".
    if (!size.empty() && !time.empty())
        return size + " · " + time;
    return size.empty() ? time : size;
}

namespace {

// Handed on as data() without a length, which works because a literal ends in a zero byte.
constexpr std::string_view kQueryFieldId = "##search-query";

enum class SearchRowKind { apps_header, files_header, app, file, message };

// One line of the list. app is set only for an app row and file only for a file row, both
// borrowed; text serves headers and messages.
struct SearchRow {
    SearchRowKind kind;
    const AppEntry* app = nullptr;
    const FileHit* file = nullptr;
    std::string text;

    // The fixed height of a row by kind; the default covers both headers. For a message this is
    // only the minimum, since wrapped text can need more.
    float height() const {
        switch (kind) {
            case SearchRowKind::app:
                return 26;
            case SearchRowKind::file:
                return 34;
            case SearchRowKind::message:
                return 20;
            default:
                return 16;
        }
    }
};

// Tests the pointer directly because the row background is painted before the row's hit area
// exists. The clip test keeps a row that is partly scrolled out from lighting up when the pointer
// is outside the list. The flag lets rows react while another item, such as the query field, is
// active.
bool pointer_over(Rect r, Rect clip) {
    if (!ImGui::IsMousePosValid() ||
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return false;
    const Vec2 p = dgui::from_im(ImGui::GetIO().MousePos);
    return r.contains(p) && clip.contains(p);
}

dgui::Response hit_area(Rect r, std::string_view key) {
    // The row's id follows its path, so a hover survives the list shifting under it.
    const ImGuiID id = ImGui::GetID(key.data(), key.data() + key.size());
    dgui::Response resp = dgui::allocate(r, id, dgui::Sense::click);
    if (resp.hovered)
        dgui::set_hand_cursor();
    return resp;
}

void draw_app_row(PanelUi& ui, const AppEntry& app, Rect row, Rect clip, const DozadaPalette& pal,
                  PanelActions& actions) {
    // The background goes first, since later drawing covers earlier drawing.
    if (pointer_over(row, clip))
        ui.painter.rect_filled(row.inset(0, 1, 0, 1), 7, with_alpha(pal.surface, 0.7f));
    text_left_middle(ui, {row.x0 + 1, row.center().y}, 12, pal.text,
                     ellipsize_to_width(app.name, 12, row.width() - 6));
    const std::string path = app.path.string();
    // The full path is both the row's id and its tooltip, so two applications with the same name
    // remain separate targets.
    dgui::Response r = hit_area(row, path);
    hover_tooltip_a(r, path);
    if (r.clicked)
        actions.push_back(action::OpenPath{app.path});
}

void draw_file_row(PanelUi& ui, const FileHit& hit, Rect row, Rect clip, const DozadaPalette& pal,
                   PanelActions& actions) {
    if (pointer_over(row, clip))
        ui.painter.rect_filled(row.inset(0, 1, 0, 1), 7, with_alpha(pal.surface, 0.7f));
    const std::string name = ellipsize_to_width(hit.name, 12, row.width() - 6);
    text_at(ui, {row.x0 + 1, row.y0 + 4}, 12, pal.text, name);
    const std::string detail = search_file_detail(hit);
    const float dw = detail.empty() ? 0 : dgui::measure_text(detail, 9).x;
    // The folder gets what the detail leaves: in a row 300 wide with a detail of 80, 300 - 8 - 80
    // = 212. The floor of 20 keeps the width positive in a very narrow row.
    const std::string dir = ellipsize_to_width(hit.dir, 9, std::max(row.width() - 8 - dw, 20.0f));
    text_at(ui, {row.x0 + 1, row.y0 + 19}, 9, pal.text_faint, dir);
    if (!detail.empty())
        text_at(ui, {row.x1 - 1 - dw, row.y0 + 19}, 9, with_alpha(pal.text_faint, 0.85f), detail);
    dgui::Response r = hit_area(row, hit.path);
    // The tooltip is offered only when the name or the folder ends in an ellipsis, that is, when
    // the row may not show the whole path.
    if (name.ends_with("…") || dir.ends_with("…"))
        hover_tooltip_a(r, hit.path);
    if (r.clicked)
        actions.push_back(action::OpenPath{hit.path});
}

}  // namespace

void draw_search_tab(PanelUi& ui, Rect body, const DozadaPalette& pal, SearchTab& search,
                     bool outcome_current, PanelActions& actions) {
    std::string& input = search.input;
    const float x0 = body.x0, y0 = body.y0, x1 = body.x1, y1 = body.y1;

    const Rect box{x0, y0, x1, y0 + 30};
    if (box.width() > 0 && box.height() > 0) {
        ui.painter.rect_filled(box, 8, pal.surface);
        if (pal.divider.a != 0)
            ui.painter.rect(box, 8, pal.divider, 1);
    }
    // Enter gives up the field's focus; it is handed back on the next frame.
    dgui::LineEditStyle st;
    st.em = 12;
    st.margin = {2, 3};
    st.text = pal.text;
    st.hint = pal.text_faint;
    const dgui::LineEditResult ed = dgui::line_edit(
        kQueryFieldId.data(), {x0 + 8, y0 + 3, x1 - 8, y0 + 27}, input, "搜索应用与文件", st);
    if (ed.changed)
        actions.push_back(action::SearchQueryEdited{});

    // Taken after the field has run, so the matches below already follow what was typed in this
    // frame.
    const std::string_view q = trim_white_space(input);
    // A plain Enter gives up the keyboard, the toolkit's own repeats of a held key
    // included; the field takes it back for the next query, asked for in this frame so
    // that what is typed straight after reaches it.
    if (ed.submitted && !ImGui::GetIO().KeyCtrl && utf8_char_count(q) >= 2)
        dgui::refocus_last_edit();
    const Rect list{x0, y0 + 38, x1, y1};
    // Counts characters, not bytes: one Chinese character takes three bytes in UTF-8 but is still
    // too short, while two are enough. Returning here also means that Enter does nothing for a
    // short query.
    if (utf8_char_count(q) < 2) {
        if (list.height() >= 40) {
            const float cx = (x0 + x1) / 2, cy = list.center().y;
            text_centered(ui, {cx, cy - 9}, 12, pal.text_dim, "输入至少 2 个字符");
            text_centered(ui, {cx, cy + 11}, 10, pal.text_faint,
                          "搜应用与文件名 · 内容检索请用文件检索（Alt+S）");
        }
        return;
    }

    const std::string lq = to_lower_unicode(q);
    const std::vector<const AppEntry*> apps = search_app_hits(search.apps, lq);
    const std::vector<FileHit>& all_files = search.hits;
    // Zero while the outcome is not current, which keeps hits of an earlier query out of both the
    // Enter target and the rows.
    const size_t file_count = outcome_current ? std::min(all_files.size(), kSearchFileHitsMax) : 0;

    const bool enter = ui.input.pressed(dgui::Key::enter);
    if (enter) {
        // Applications come before files, as in the list. The target stays empty when neither has
        // a match, and Enter then pushes no action.
        std::optional<std::filesystem::path> target;
        if (!apps.empty())
            target = apps.front()->path;
        else if (file_count > 0)
            target = std::filesystem::path(all_files.front().path);
        if (ui.input.pressed_ctrl(dgui::Key::enter)) {
            // Plain Enter counts only if the query field lost its focus in this same frame, so an
            // Enter meant for another widget opens nothing. The redraw brings the next frame, in
            // which the field has the keyboard again.
            if (target)
                actions.push_back(action::RevealPath{*target});
        } else if (ui.input.pressed_plain(dgui::Key::enter) && ed.deactivated) {
            if (target)
                actions.push_back(action::OpenPath{*target});
            ui.wants_redraw = true;
        }
    }

    std::vector<SearchRow> rows;
    rows.reserve(apps.size() + file_count + 3);
    if (!apps.empty()) {
        rows.push_back({SearchRowKind::apps_header, nullptr, nullptr, "应用"});
        for (const AppEntry* a : apps)
            rows.push_back({SearchRowKind::app, a, nullptr, {}});
    }
    // An error takes precedence over hits. The "no match" message needs both lists to be empty;
    // with applications found and no files, the file part is simply left out.
    if (outcome_current) {
        if (search.error) {
            rows.push_back({SearchRowKind::message, nullptr, nullptr, *search.error});
        } else if (file_count > 0) {
            // The text is the note on the index at the right edge; the label at the left is added
            // when the row is drawn.
            rows.push_back({SearchRowKind::files_header, nullptr, nullptr,
                            search_index_text(search.index_age_secs)});
            for (size_t i = 0; i < file_count; ++i)
                rows.push_back({SearchRowKind::file, nullptr, &all_files[i], {}});
        } else if (apps.empty()) {
            rows.push_back({SearchRowKind::message, nullptr, nullptr,
                            "没有匹配的应用或文件 · 内容检索用 Alt+S"});
        }
    } else {
        rows.push_back({SearchRowKind::message, nullptr, nullptr, "搜索文件…"});
    }

    // Messages wrap inside the body: an error ends with what the user should do.
    const float message_wrap = x1 - x0 - 8;
    std::vector<float> heights;
    heights.reserve(rows.size());
    // Gives one height per row in the same order, because the draw callback uses its index for
    // both. A message measured at 30 gets 34, while one measured at 14 stays at the minimum of 20.
    // The size 10.5 and the wrap width must match those used for drawing, or the text will not fit
    // its row.
    for (const SearchRow& r : rows)
        heights.push_back(
            r.kind == SearchRowKind::message
                ? std::max(r.height(),
                           dgui::measure_text_wrapped(r.text, 10.5f, message_wrap).y + 4)
                : r.height());
    // A reference, so the scroll position lives in search and carries over to the next frame.
    float& offset = search.scroll;
    draw_scrolled_rows(ui, list, pal, heights, 0, offset, [&](size_t i, float top, float bottom) {
        const SearchRow& r = rows[i];
        const Rect row{x0, top, x1, bottom};
        const float cy = (top + bottom) / 2;
        switch (r.kind) {
            case SearchRowKind::apps_header:
                text_left_middle(ui, {x0 + 1, cy}, 9, pal.text_faint, r.text);
                break;
            case SearchRowKind::files_header:
                text_left_middle(ui, {x0 + 1, cy}, 9, pal.text_faint, "文件");
                text_right_middle(ui, {x1, cy}, 9, pal.text_faint, r.text);
                break;
            case SearchRowKind::message: {
                // Measured again to centre the whole wrapped block in the row, not just its first
                // line.
                const float h = dgui::measure_text_wrapped(r.text, 10.5f, message_wrap).y;
                dgui::draw_text_wrapped(ui.draw_list, {x0 + 1, cy - h / 2}, 10.5f, message_wrap,
                                        pal.text_faint, r.text);
                break;
            }
            case SearchRowKind::app:
                draw_app_row(ui, *r.app, row, list, pal, actions);
                break;
            case SearchRowKind::file:
                draw_file_row(ui, *r.file, row, list, pal, actions);
                break;
        }
    });
}

}  // namespace doz::dozada

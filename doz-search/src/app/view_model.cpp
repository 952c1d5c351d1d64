// The search window's pure rules.
//
// Index of sections:
//   [SECTION] Rows
//   [SECTION] Columns
//   [SECTION] Cell texts
//   [SECTION] Scopes
//   [SECTION] Placement

#include "app/view_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"

namespace doz::search {

// [SECTION] Rows

std::optional<SortColumn> sort_column_from_key(std::string_view key) {
    if (key == "name")
        return SortColumn::Name;
    if (key == "path")
        return SortColumn::Path;
    if (key == "size")
        return SortColumn::Size;
    if (key == "mtime")
        return SortColumn::Mtime;
    // An unknown or empty key means no chosen column, and sort_rows then leaves the order alone.
    return std::nullopt;
}

// No column gives the empty string, which sort_column_from_key turns back into no column, so a
// stored choice survives the round trip.
std::string_view sort_column_key(std::optional<SortColumn> c) {
    if (!c)
        return "";
    switch (*c) {
        case SortColumn::Name:
            return "name";
        case SortColumn::Path:
            return "path";
        case SortColumn::Size:
            return "size";
        case SortColumn::Mtime:
            return "mtime";
    }
    return "";
}

namespace {

// -1, 0, 1 by bytes.
int cmp_text(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Takes the direction itself, because only the order of present values may flip: sizes 5, none and
// 9 sort to 5, 9, none ascending and to 9, 5, none descending.
int cmp_optional(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b, bool desc) {
    if (a && !b)
        return -1;  // present values first, whatever the direction
    if (!a && b)
        return 1;
    if (!a && !b)
        return 0;
    int c = *a < *b ? -1 : (*a > *b ? 1 : 0);
    return desc ? -c : c;
}

}  // namespace

// A strict order, as std::stable_sort requires: rows equal in everything compared return false
// both ways. Ties on the column are settled by name, folder, path and line, and these stay
// ascending even when desc is set.
bool compare_rows(SortColumn column, bool desc, const SearchHit& a, const SearchHit& b) {
    int c = 0;
    switch (column) {
        case SortColumn::Name:
            c = cmp_text(a.name_key, b.name_key);
            break;
        case SortColumn::Path:
            c = cmp_text(a.dir_key, b.dir_key);
            break;
        case SortColumn::Size:
            c = cmp_optional(a.size, b.size, desc);
            break;
        case SortColumn::Mtime:
            c = cmp_optional(a.mtime, b.mtime, desc);
            break;
    }
    // Size and Mtime already had their direction applied in cmp_optional. Flipping them again
    // would undo it and bring the rows without a value to the top.
    if ((column == SortColumn::Name || column == SortColumn::Path) && desc)
        c = -c;
    if (c != 0)
        return c < 0;
    if (int t = cmp_text(a.name_key, b.name_key))
        return t < 0;
    if (int t = cmp_text(a.dir_key, b.dir_key))
        return t < 0;
    if (int t = cmp_text(a.path, b.path))
        return t < 0;
    // A hit without a line number comes before the numbered hits of the same file.
    if (!a.line && b.line)
        return true;
    if (a.line && b.line)
        return *a.line < *b.line;
    return false;
}

void sort_rows(std::vector<SearchHit>& rows, std::optional<size_t>& selected,
               std::optional<SortColumn> column, bool desc) {
    if (!column)
        return;
    // The selection is an index, so it would point at another row after the sort. Path and line
    // are copied to find the row again; of several rows with the same pair the first is selected.
    // An index beyond the rows is left untouched.
    std::optional<std::pair<std::string, std::optional<uint64_t>>> keep;
    if (selected && *selected < rows.size())
        keep.emplace(rows[*selected].path, rows[*selected].line);
    if (rows.size() >= 2) {
        std::stable_sort(rows.begin(), rows.end(), [&](const SearchHit& a, const SearchHit& b) {
            return compare_rows(*column, desc, a, b);
        });
    }
    if (keep) {
        selected.reset();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].path == keep->first && rows[i].line == keep->second) {
                selected = i;
                break;
            }
        }
    }
}

// Equal scores keep the order they had. It takes no selection, so an index held by the caller is
// not carried along as in sort_rows.
void sort_rows_by_score(std::vector<SearchHit>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
}

// [SECTION] Columns

FittedColumns fit_columns(float x0, float table_width, const ColumnWidths& stored) {
    FittedColumns f;
    // A very narrow table is laid out as if it were 220 wide. The stored widths are not changed
    // here, so a wider window gets them back.
    f.w = std::max(table_width - 12.0f, 220.0f);
    f.name = std::max(stored.name, kMinName);
    f.path = std::max(stored.path, kMinPath);
    f.size = std::max(stored.size, kMinSize);
    // The time column has no stored width and takes what the other three leave.
    f.time = f.w - f.name - f.path - f.size;
    if (f.time < kMinTime) {
        // The shortage is taken from path first, then name, then size, each down to its minimum.
        // If 30 are missing and path has 20 to spare, path gives 20 and name gives the next 10.
        float need = kMinTime - f.time;
        float d = std::min(need, f.path - kMinPath);
        f.path -= d;
        need -= d;
        d = std::min(need, f.name - kMinName);
        f.name -= d;
        need -= d;
        d = std::min(need, f.size - kMinSize);
        f.size -= d;
        f.time = std::max(f.w - f.name - f.path - f.size, 0.0f);
    }
    if (f.time < 40.0f) {
        // Even the minimums do not fit, so the three columns shrink by one factor. kMinTime is in
        // the divisor to leave time its share: when k is below 1, the remainder comes to k times
        // kMinTime.
        float k = std::min(1.0f, f.w / std::max(f.name + f.path + f.size + kMinTime, 1.0f));
        f.name *= k;
        f.path *= k;
        f.size *= k;
        f.time = std::max(f.w - f.name - f.path - f.size, 0.0f);
    }
    f.b1 = x0 + f.name;
    f.b2 = f.b1 + f.path;
    f.b3 = f.b2 + f.size;
    return f;
}

// Changes the stored widths, not the fitted ones. The upper bound leaves kMinTime for the time
// column, and the inner max keeps it from falling below the lower bound in a narrow table, which
// std::clamp does not allow. An index other than 0, 1 or 2 changes nothing.
void drag_column(ColumnWidths& s, int index, float dx, float w) {
    if (index == 0)
        s.name =
            std::clamp(s.name + dx, kMinName, std::max(w - s.path - s.size - kMinTime, kMinName));
    if (index == 1)
        s.path =
            std::clamp(s.path + dx, kMinPath, std::max(w - s.name - s.size - kMinTime, kMinPath));
    if (index == 2)
        s.size =
            std::clamp(s.size + dx, kMinSize, std::max(w - s.name - s.path - kMinTime, kMinSize));
}

// [SECTION] Cell texts

std::string file_name_of(std::string_view path) {
    // Only '/' separates here. "/a/b/" gives "b", and "/" has no name after its slash, so the path
    // itself is returned.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty())
        return std::string(path);
    return std::string(name);
}

std::string parent_dir_of(std::string_view path) {
    // "/a/b" gives "/a" and "/a" gives "/", while "/" itself and a bare name give an empty text.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos)
        return "";
    if (slash == 0)
        return p.size() > 1 ? "/" : "";
    return std::string(p.substr(0, slash));
}

std::string size_text(std::optional<uint64_t> size) {
    if (!size)
        return "—";
    if (*size < 1024)
        return fmt::format("{} B", *size);
    static const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = double(*size) / 1024.0;
    int u = 0;
    // Stops at TB so that the index stays inside units; larger sizes just show a bigger number.
    while (v >= 1024.0 && u < 3) {
        v /= 1024.0;
        ++u;
    }
    // Keeps about three digits: 1536 bytes show as "1.50 KB", 10240 as "10.0 KB" and 102400 as
    // "100 KB".
    if (v >= 100)
        return fmt::format("{:.0f} {}", v, units[u]);
    if (v >= 10)
        return fmt::format("{:.1f} {}", v, units[u]);
    return fmt::format("{:.2f} {}", v, units[u]);
}

std::string mtime_text(std::optional<uint64_t> unix_secs) {
    // A value above the signed maximum would turn negative in the cast below, so it shows as
    // missing.
    if (!unix_secs || *unix_secs > uint64_t(std::numeric_limits<int64_t>::max()))
        return "—";
    auto t = doz::os::local_from_unix(int64_t(*unix_secs));
    if (!t)
        return "—";
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t->year, t->month, t->day, t->hour,
                       t->minute);
}

namespace {
bool is_char_boundary(std::string_view s, uint64_t i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so no cut may fall before it.
    // The end of the text counts as a boundary, which lets a match reach the last character.
    return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}
}  // namespace

std::string content_line_text(const SearchHit& hit) {
    std::string loc;
    if (hit.line && hit.column) {
        loc = fmt::format("第 {} 行 {} 列", *hit.line, *hit.column);
    } else if (hit.line) {
        loc = fmt::format("第 {} 行", *hit.line);
    } else {
        loc = "命中";
    }
    std::string preview = hit.preview;
    if (hit.match_span) {
        auto [a, b] = *hit.match_span;
        const std::string& p = hit.preview;
        // The span is in bytes, with b just past the match: 2 to 4 in "abcdef" marks "cd". A span
        // that is reversed, out of range or inside a character leaves the preview unmarked.
        if (a <= b && b <= p.size() && is_char_boundary(p, a) && is_char_boundary(p, b)) {
            preview = p.substr(0, a) + "〖" + p.substr(a, b - a) + "〗" + p.substr(b);
        }
    }
    return loc + " · " + preview;
}

std::string icon_key(std::string_view path) {
    std::string name = file_name_of(path);
    size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" has none, while "a.TXT" gives
    // "txt".
    if (dot == std::string::npos || dot == 0)
        return "<none>";
    std::string ext = doz::to_lower_ascii(name.substr(dot + 1));
    // Files of these types can each carry their own icon, so the key holds the full path. Other
    // files share one key per extension.
    if (ext == "lnk" || ext == "exe" || ext == "url" || ext == "ico" || ext == "msi") {
        return "p:" + std::string(path);
    }
    return ext;
}

// [SECTION] Scopes

namespace {

// Trailing separators removed, never the first character.
std::string_view strip_trailing(std::string_view p) {
    // "C:\" becomes "C:", but "/" stays, which scope_icon_kind relies on to recognise the root.
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.remove_suffix(1);
    return p;
}

std::string last_component(std::string_view p) {
    std::string_view t = p;
    // Unlike strip_trailing this may remove everything: "/" gives an empty text, and both callers
    // then show the path instead. "D:\work\" gives "work".
    while (!t.empty() && (t.back() == '/' || t.back() == '\\'))
        t.remove_suffix(1);
    size_t cut = t.find_last_of("/\\");
    if (cut == std::string_view::npos)
        return std::string(t);
    return std::string(t.substr(cut + 1));
}

}  // namespace

std::vector<ScopeOption> scope_options(const std::vector<DriveInfo>& drives,
                                       const std::vector<std::string>& custom_roots) {
    std::vector<ScopeOption> out;
    out.push_back({DesktopScope{}, "桌面"});
    out.push_back({ComputerScope{}, "此电脑"});
    for (const auto& d : drives) {
        out.push_back(
            {FolderScope{d.root}, d.removable ? fmt::format("{} · 可移动", d.label) : d.label});
    }
    for (const auto& r : custom_roots) {
        std::string label = last_component(r);
        if (label.empty())
            label = r;  // the root folder itself
        out.push_back({FolderScope{r}, label});
    }
    // Done last, over the whole list, so a custom root that is also a drive root gets the drive
    // icon.
    for (ScopeOption& o : out)
        o.icon = scope_icon_kind(o.scope, drives);
    return out;
}

std::string scope_label(const SearchScope& scope) {
    if (std::holds_alternative<DesktopScope>(scope))
        return "桌面";
    if (std::holds_alternative<ComputerScope>(scope))
        return "此电脑";
    const std::string& p = std::get<FolderScope>(scope).path;
    std::string label = last_component(p);
    return label.empty() ? p : label;
}

ScopeIconKind scope_icon_kind(const SearchScope& scope, const std::vector<DriveInfo>& drives) {
    if (std::holds_alternative<DesktopScope>(scope))
        return ScopeIconKind::Desktop;
    if (std::holds_alternative<ComputerScope>(scope))
        return ScopeIconKind::Computer;
    std::string_view p = strip_trailing(std::get<FolderScope>(scope).path);
    // A mount root stands where a drive root stands on the other platform.
    if ((p.size() == 2 && p[1] == ':') || p == "/")
        return ScopeIconKind::Drive;
    // Both sides are stripped before comparing, so a drive listed as "/mnt/usb/" matches the scope
    // "/mnt/usb".
    for (const DriveInfo& d : drives)
        if (strip_trailing(d.root) == p)
            return ScopeIconKind::Drive;
    return ScopeIconKind::Folder;
}

// Covers the settings whose change makes reload_settings rebuild the index. \x02 separates the
// entries of a list and \x01 the fields, so roots "a" and "b" differ from root "a" with exclude
// "b". Order counts: the same roots rearranged give a new key.
std::string scope_key(const SearchConfig& c) {
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                out += '\x02';
            out += v[i];
        }
        return out;
    };
    return std::string(c.scope.include_hidden ? "true" : "false") + '\x01' +
           (c.scope.follow_links ? "true" : "false") + '\x01' + join(c.scope.custom_roots) +
           '\x01' + join(c.scope.exclude);
}

// The form SearchApp::create reads back from last_scope: two fixed words, or else a folder path.
std::string scope_ui_text(const SearchScope& scope) {
    if (std::holds_alternative<DesktopScope>(scope))
        return "desktop";
    if (std::holds_alternative<ComputerScope>(scope))
        return "computer";
    return std::get<FolderScope>(scope).path;
}

// The "path:" prefix keeps a folder scope with the path "desktop" apart from the desktop scope in
// the query key.
std::string scope_query_text(const SearchScope& scope) {
    if (auto* f = std::get_if<FolderScope>(&scope))
        return "path:" + f->path;
    return scope_ui_text(scope);
}

// [SECTION] Placement

namespace {
// Converting a double outside the range of int is undefined in C++, so such values stop at the
// limits, and NaN or infinity gives 0.
int sat_round(double v) {
    if (!std::isfinite(v))
        return 0;
    v = std::round(v);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}
// A window larger than the area is put at its start: with lo 0, span 1000 and size 1200 the result
// is 0. The max also keeps the bounds in the order std::clamp needs.
int clamp_into(int v, int lo, int span, int size) {
    return std::clamp(v, lo, std::max(lo + span - size, lo));
}
}  // namespace

dgui::IRect place_window(const PlacementInput& in, WindowPort& port) {
    // The configured size is multiplied by the scale, so 800 at 1.25 becomes 1000 pixels; the
    // minimums apply after scaling.
    int w = std::max(sat_round(double(in.window_w) * in.scale), 320);
    int h = std::max(sat_round(double(in.window_h) * in.scale), 240);
    // Without a pointer position the middle of the primary screen chooses the work area.
    dgui::IPoint p = in.pointer.value_or(dgui::IPoint{in.primary.w / 2, in.primary.h / 2});
    dgui::IRect work =
        port.work_area_near(p).value_or(dgui::IRect{0, 0, in.primary.w, in.primary.h});
    int x = work.x + (work.w - w) / 2;
    int y = work.y + (work.h - h) / 2;
    if (in.show_on == "center") {
    } else if (in.show_on == "last") {
        // Both coordinates have to be stored and the rectangle has to be on a monitor; otherwise
        // the centred position from above stands.
        if (in.window_x && in.window_y) {
            dgui::IRect saved{*in.window_x, *in.window_y, w, h};
            if (port.rect_on_monitor(saved)) {
                dgui::IPoint c{*in.window_x + w / 2, *in.window_y + h / 2};
                dgui::IRect wa = port.work_area_near(c).value_or(work);
                x = clamp_into(*in.window_x, wa.x, wa.w, w);
                y = clamp_into(*in.window_y, wa.y, wa.h, h);
            }
        }
    } else {
        // Any other show_on value centres across and starts an eighth of the way down. In a work
        // area 1080 high at y 0 that is 135, and a window 1000 high is then moved up to 80 to fit.
        y = work.y + work.h / 8;
    }
    x = clamp_into(x, work.x, work.w, w);
    y = clamp_into(y, work.y, work.h, h);
    return {x, y, w, h};
}

dgui::Size clamp_initial_size(float w, float h, float screen_w, float screen_h) {
    auto fix = [](float v, float def, float lo, float hi) {
        // Zero, negative and non-finite sizes take the default.
        if (!std::isfinite(v) || v <= 0)
            v = def;
        // The lower limit wins over a small screen: a width of 880 on a screen 600 wide gives 640.
        return std::clamp(v, lo, std::max(lo, hi));
    };
    return {fix(w, 880, 640, screen_w), fix(h, 620, 480, screen_h)};
}

}  // namespace doz::search

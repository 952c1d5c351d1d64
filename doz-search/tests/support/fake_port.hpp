/*
 * Lets tests drive the app with no real window or desktop. TempData comes first, so that
 * LOCALAPPDATA already names a temporary folder when make_app creates the app. The app gets the
 * port by reference, so a test can change the port's answers between steps and then read what was
 * recorded. hit() builds search results without running a search.
 */
#pragma once
// A WindowPort that records what the app asks of the window, and a SearchApp built on a
// temporary data folder with no drives, no watcher and no snapshot.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/search_app.hpp"
#include "app/window_port.hpp"
#include "dtest/temp_dir.hpp"

namespace doz::search::testing {

class FakePort : public WindowPort {
  public:
    std::optional<dgui::IRect> rect{dgui::IRect{520, 130, 880, 620}};
    // 40 pixels shorter than the 1080-pixel screen, so code that mixes up the two areas gives a
    // different result.
    dgui::IRect work{0, 0, 1920, 1040};
    std::vector<std::string> calls;
    std::string clipboard;
    bool foreground = true;

    std::optional<dgui::IRect> window_rect() override { return rect; }
    bool rect_on_monitor(dgui::IRect r) override {
        // True if at least one pixel overlaps the screen. With a width of 880, x = -879 still
        // counts, while x = -880 or x = 1920 only touches an edge and does not.
        return r.x < 1920 && r.x + r.w > 0 && r.y < 1080 && r.y + r.h > 0;
    }
    std::optional<dgui::IRect> work_area_near(dgui::IPoint) override { return work; }
    std::optional<dgui::IPoint> cursor_pos() override { return dgui::IPoint{100, 100}; }
    dgui::IRect primary_screen() override { return {0, 0, 1920, 1080}; }
    float scale() override { return 1.0f; }
    bool is_foreground() override { return foreground; }
    void show_at(dgui::IRect r) override {
        // Kept so that window_rect() reports the new place; park() clears it, and window_rect()
        // then gives nothing until the next show_at().
        rect = r;
        calls.push_back("show");
    }
    void park() override {
        rect.reset();
        calls.push_back("park");
    }
    void post_close() override { calls.push_back("close"); }
    void cancel_close() override { calls.push_back("cancel_close"); }
    // The request is dropped and not recorded, so no redraw ever comes from here.
    void request_redraw_after(int) override {}
    void set_clipboard(const std::string& t) override { clipboard = t; }
    void open_path(const std::string& p) override { calls.push_back("open " + p); }
    void reveal_path(const std::string& p) override { calls.push_back("reveal " + p); }
    // Gives no folder until a test sets picked.
    std::optional<std::string> pick_folder(const std::string&) override { return picked; }
    bool dark_theme() override { return false; }
    std::optional<std::string> picked;
};

// A temporary LOCALAPPDATA for one test.
struct TempData {
    dtest::TempDir tmp{"doz-search-ui", {.mode = 0755}};
    std::filesystem::path dir = tmp.path();
    TempData() { setenv("LOCALAPPDATA", dir.c_str(), 1); }
};

inline std::unique_ptr<SearchApp> make_app(WindowPort& port) {
    SearchAppDeps deps;
    deps.drives = [] { return std::vector<DriveInfo>{}; };
    deps.start_watcher = [](WatchStart) {};
    deps.load_snapshot = false;
    return SearchApp::create(port, deps);
}

inline SearchHit hit(std::string path, int32_t score = 0, std::optional<uint64_t> size = {},
                     std::optional<uint64_t> line = {}) {
    SearchHit h;
    h.path = path;
    // Splits at the last slash: "/srv/Docs/A.TXT" gives the keys "a.txt" and "/srv/docs", while
    // path keeps its case. Pass a path with a slash, as the split relies on one.
    auto slash = path.rfind('/');
    std::string name = path.substr(slash + 1), dir = path.substr(0, slash);
    for (auto& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : dir)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    h.name_key = name;
    h.dir_key = dir;
    h.score = score;
    h.size = size;
    h.line = line;
    // Passing a line number is what makes the hit a content match.
    h.from_content = line.has_value();
    return h;
}

}  // namespace doz::search::testing

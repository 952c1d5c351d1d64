// The island's expanded panel as a program on a private display (openbox, xcompmgr), with
// its own bus and folders, driven through xdotool: the tab bar and the tab saved in
// dozada.toml, adding and ticking off a task, the clipboard history against xclip,
// launching an application entry from the search tab, and resizing from the grip. Each tab
// is kept as a screenshot in panel_xvfb_shots/ beside the test's build folder.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "island_program_fixture.hpp"
#include "window/theme.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using dgui::Color;
using dgui::IRect;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The text without its white space (for JSON written pretty).
std::string squeezed(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    return text;
}

// The number after `key = ` in a TOML text; nullopt when the key is not there.
std::optional<float> toml_number(const std::string& text, const std::string& key) {
    size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return std::nullopt;
    return std::stof(text.substr(at + key.size() + 4));
}

class IslandPanel : public IslandXvfbTest {
  protected:
    IslandPanel() : IslandXvfbTest("doz-panel-xvfb") {}

    void SetUp() override {
        IslandXvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(data() / "dozada.toml")
            << "enabled = true\n\n[behavior]\nopacity = 1.0\n\n[ui]\ntheme = \"light\"\n\n"
               "[api]\nenabled = false\n";
    }

    void TearDown() override {
        stop_programs();
        if (HasFailure()) {
            for (const fs::path& f : {dir() / "program.log", data() / "dozada.log"})
                std::cerr << "---- " << f.filename() << "\n" << slurp(f).substr(0, 6000) << "\n";
        }
        bus_.reset();
        dtest::XvfbTest::TearDown();
    }

    // Starts the island, opens its panel by a click on the capsule and waits until the
    // panel is fully in (the current tab's underline in accent).
    void open_panel() {
        auto pid = x().spawn({DOZ_DOZADA_BINARY}, env_, dir() / "program.log");
        ASSERT_TRUE(pid) << pid.error().message();
        pids_.push_back(*pid);
        auto w = x().wait_window("zudor", kWait);
        ASSERT_TRUE(w) << "no window titled zudor";
        w_ = *w;
        ASSERT_TRUE(wait_until([&] { return x().geometry(w_) == kCollapsed; }, kWait));
        click(kCollapsed.x + 150, kCollapsed.y + 17, false);
        ASSERT_TRUE(wait_until([&] { return x().geometry(w_) == kExpanded; }, kWait));
    }

    // A press and release at a point of the window (or of the screen), held long enough
    // for a frame to see the button down.
    void click(int px, int py, bool in_window = true) {
        if (in_window) {
            auto g = x().geometry(w_);
            ASSERT_TRUE(g);
            px += g->x;
            py += g->y;
        }
        EXPECT_EQ(
            x().run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "sleep", "0.1",
                     "mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.1"}),
            0);
    }
    void type(const std::string& text) {
        x().bind_characters(text);
        EXPECT_EQ(x().run({"xdotool", "type", "--delay", "80", text}), 0) << text;
    }
    // Keys reach the window once the window manager gave it the focus the click asked for.
    bool focused() {
        std::string out;
        return x().run({"xdotool", "getwindowfocus"}, &out) == 0 &&
               out == std::to_string(w_) + "\n";
    }
    void key(const std::string& k) {
        EXPECT_EQ(x().run({"xdotool", "keydown", k, "sleep", "0.15", "keyup", k, "sleep", "0.1"}),
                  0);
    }

    Color pixel(int px, int py) {
        auto g = x().geometry(w_);
        if (!g)
            return {};
        auto img = x().capture(IRect{g->x + px, g->y + py, 1, 1});
        return img ? img->at(0, 0) : Color{};
    }
    // Pixels of a window area that stand off the panel's fill: drawn ink.
    int ink_in(IRect area) {
        auto g = x().geometry(w_);
        if (!g)
            return 0;
        auto img = x().capture(IRect{g->x + area.x, g->y + area.y, area.w, area.h});
        if (!img)
            return 0;
        const Color bg = pal_.bg;
        int n = 0;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                Color c = img->at(x, y);
                n += std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b) > 60;
            }
        return n;
    }

    // The tab bar: six tabs over the window's width, the underline 33 below the panel top.
    static int tab_x(int i) { return int(kExpanded.w / 6.0 * (i + 0.5)); }
    static constexpr int kTabY = 53, kUnderlineY = 67;
    bool underline_at(int i) { return pixel(tab_x(i), kUnderlineY) == pal_.accent.with_alpha(255); }
    // Clicks tab `i` and waits until its underline shows and the old one is gone.
    bool select_tab(int i) {
        click(tab_x(i), kTabY);
        return wait_until(
            [&] {
                for (int j = 0; j < 6; ++j)
                    if (underline_at(j) != (j == i))
                        return false;
                return true;
            },
            kWait);
    }

    // The window as a PNG in panel_xvfb_shots/ under the test's working folder (the build
    // folder of these tests), kept after the run.
    void keep_shot(const std::string& name) {
        const fs::path shots = fs::current_path() / "panel_xvfb_shots";
        fs::create_directories(shots);
        auto g = x().geometry(w_);
        ASSERT_TRUE(g);
        auto img = x().capture(*g);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_TRUE(dtest::XSession::write_png(*img, shots / (name + ".png")));
    }

    // Pixels of a window area tinted red like the danger colour (small text never reaches
    // the colour itself; the panel's own fills are grey or blue).
    int reddish_in(IRect area) {
        auto g = x().geometry(w_);
        if (!g)
            return 0;
        auto img = x().capture(IRect{g->x + area.x, g->y + area.y, area.w, area.h});
        if (!img)
            return 0;
        int n = 0;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                Color p = img->at(x, y);
                n += p.r > p.g + 40 && p.r > p.b + 40;
            }
        return n;
    }

    // Sets or clears a file's immutable flag; false where it cannot be set.
    bool immutable(const fs::path& file, bool on) {
        return x().run({"chattr", on ? "+i" : "-i", file.string()}) == 0;
    }
    // Clears the flag when the test ends, however it ends.
    struct WritableAtEnd {
        IslandPanel* test;
        fs::path file;
        ~WritableAtEnd() { test->immutable(file, false); }
    };
    // The tasks tab's line above the rows, in the danger colour while a save fails.
    bool tasks_failure_shown() { return reddish_in({kBodyX + 4, kBodyY + 42, 300, 20}) > 20; }
    // A task titled `title`, typed into the title field and added with Enter.
    void add_task(const std::string& title) {
        click(kBodyX + 60, kBodyY + 17);
        ASSERT_TRUE(wait_until([&] { return focused(); }, kWait)) << "the panel has no focus";
        type(title);
        key("Return");
    }

    static constexpr IRect kCollapsed{810, 8, 300, 34};
    static constexpr IRect kExpanded{766, 8, 388, 470};
    // Panel rectangle (0, 34)-(388, 470) in the window; its body starts 14 in and 42 down.
    static constexpr int kBodyX = 14, kBodyY = 76;
    // Between the right end of the clipboard's and the search tab's query box and the
    // window's outline.
    static constexpr IRect kRightOfQuery{kBodyX + 362, kBodyY + 4, 8, 22};

    uint64_t w_ = 0;
    DozadaPalette pal_ = light_palette();
};

TEST_F(IslandPanel, TabsTasksAndTheGripReachTheirFiles) {
    open_panel();
    ASSERT_FALSE(HasFatalFailure());
    // The first start opens on the tasks tab.
    EXPECT_TRUE(wait_until([&] { return underline_at(0); }, kWait))
        << "(32, 67) " << pixel(32, 67).r << "," << pixel(32, 67).g << "," << pixel(32, 67).b;
    EXPECT_FALSE(underline_at(1));

    // The frameless fields draw their hints only: right of "09:00" the time field is blank.
    EXPECT_EQ(ink_in({kBodyX + 182, kBodyY + 8, 20, 18}), 0);

    // A title typed into the frameless field and Enter: the task is stored, still open.
    click(kBodyX + 60, kBodyY + 17);
    ASSERT_TRUE(wait_until([&] { return focused(); }, kWait)) << "the panel has no focus";
    type("买菜");
    key("Return");
    const fs::path tasks = data() / "dozada_tasks.json";
    EXPECT_TRUE(wait_until([&] { return slurp(tasks).find("买菜") != std::string::npos; }, kWait))
        << slurp(tasks);
    EXPECT_NE(squeezed(slurp(tasks)).find("\"done\":false"), std::string::npos) << slurp(tasks);
    // The field has the focus again and is empty: a second title goes straight in.
    type("ab");
    key("Return");
    EXPECT_TRUE(wait_until([&] { return slurp(tasks).find("\"ab\"") != std::string::npos; }, kWait))
        << slurp(tasks);
    keep_shot("tasks");

    // The circle of the first row ticks it off.
    click(kBodyX + 16, kBodyY + 42 + 19);
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string t = squeezed(slurp(tasks));
            const size_t at = t.find("买菜");
            return at != std::string::npos &&
                   t.find("\"done\":true", t.rfind('{', at)) < t.find('}', at);
        },
        kWait))
        << slurp(tasks);
    EXPECT_EQ(count_of(squeezed(slurp(tasks)), "\"done\":true"), 1u) << slurp(tasks);

    // 剪贴板 takes the underline, and the tab reaches dozada.toml.
    EXPECT_TRUE(select_tab(1));
    EXPECT_TRUE(wait_until(
        [&] {
            return slurp(data() / "dozada.toml").find("last_tab = \"clip\"") != std::string::npos;
        },
        kWait))
        << slurp(data() / "dozada.toml");
    keep_shot("clip-empty");
    for (auto [i, name] : std::initializer_list<std::pair<int, const char*>>{
             {2, "inbox"}, {3, "perf"}, {4, "live"}}) {
        EXPECT_TRUE(select_tab(i)) << name;
        keep_shot(name);
    }

    // The grip, dragged 100 down and right in steps with the button held: the window
    // grows under the pointer (its top stays, and it stays centred, so the bottom edge
    // moves by 100 and the right edge follows the pointer as the width grows on both
    // sides), and the size it ends at is saved when the button goes up.
    auto g = x().geometry(w_);
    ASSERT_TRUE(g);
    const int gx = g->x + g->w - 8, gy = g->y + g->h - 8;
    ASSERT_EQ(x().run({"xdotool", "mousemove", std::to_string(gx), std::to_string(gy), "sleep",
                       "0.2", "mousedown", "1", "sleep", "0.2"}),
              0);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(x().run({"xdotool", "mousemove", std::to_string(gx + 10 * i),
                           std::to_string(gy + 10 * i), "sleep", "0.1"}),
                  0);
    // Centred as well: the window manager may apply a new size before the position that
    // centres it, and a look in between would see the right edge too far out.
    const int centre2 = 2 * g->x + g->w;
    auto under_pointer = [&] {
        auto now = x().geometry(w_);
        return now && now->y + now->h == gy + 100 + 8 &&
               std::abs(now->x + now->w - (gx + 100 + 8)) <= 3 &&
               std::abs(2 * now->x + now->w - centre2) <= 1;
    };
    EXPECT_TRUE(wait_until(under_pointer, kWait));
    EXPECT_EQ(x().run({"xdotool", "mouseup", "1"}), 0);
    // The file and the window agree on the size (the window may follow a frame later).
    std::optional<IRect> saved;
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string toml = slurp(data() / "dozada.toml");
            saved = x().geometry(w_);
            return saved && toml_number(toml, "panel_width") == float(saved->w) &&
                   toml_number(toml, "panel_height") == float(saved->h - kCollapsed.h) &&
                   std::abs(2 * saved->x + saved->w - centre2) <= 1;
        },
        kWait))
        << slurp(data() / "dozada.toml");
    ASSERT_TRUE(saved);
    RecordProperty("grown_window",
                   fmt::format("{}x{}+{}+{}", saved->w, saved->h, saved->x, saved->y));
    EXPECT_TRUE(under_pointer()) << saved->w << " x " << saved->h << " at " << saved->x;
    EXPECT_EQ(x().geometry(w_), saved) << "the size stays once the drag ended";
}

// A tasks file that cannot be replaced (immutable): the tab says so while it lasts, the
// task is written once the file can be, and a task still unsaved at exit is left in a side
// file that the next start names in the log and the tab.
TEST_F(IslandPanel, AnUnwritableTasksFileIsSaidAndNoTaskIsLost) {
    const fs::path tasks = data() / "dozada_tasks.json";
    std::ofstream(tasks) << "{\"next_id\": 1, \"tasks\": []}";
    if (!immutable(tasks, true))
        GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
    const WritableAtEnd release{this, tasks};

    open_panel();
    ASSERT_FALSE(HasFatalFailure());
    auto said = [&] { return tasks_failure_shown(); };
    auto add = [&](const std::string& title) { add_task(title); };
    add("买菜");
    EXPECT_TRUE(wait_until(said, kWait)) << "the failed save is shown";
    const fs::path log = data() / "dozada.log";
    EXPECT_TRUE(wait_until(
        [&] { return slurp(log).find("tasks save failed: 写入任务失败：") != std::string::npos; },
        kWait))
        << slurp(log);
    keep_shot("tasks-unsaved");
    EXPECT_EQ(slurp(tasks), "{\"next_id\": 1, \"tasks\": []}");

    // Writable again: the retry saves the task without another change, and the line goes.
    ASSERT_TRUE(immutable(tasks, false));
    EXPECT_TRUE(wait_until([&] { return slurp(tasks).find("买菜") != std::string::npos; }, kWait))
        << slurp(tasks);
    EXPECT_TRUE(wait_until([&] { return !said(); }, kWait));
    EXPECT_EQ(count_of(slurp(log), "tasks save failed"), 1u) << "logged once, not per retry";

    // Unwritable at exit: the task goes to the side file, named in the log.
    ASSERT_TRUE(immutable(tasks, true));
    add("牛奶");
    ASSERT_TRUE(wait_until(said, kWait));
    // Switched off in its settings, the island saves and closes its window.
    const std::string toml = slurp(data() / "dozada.toml");
    std::ofstream(data() / "dozada.toml") << "enabled = false\n";
    ASSERT_TRUE(dtest::wait_child(pids_.back(), kWait)) << "the island did not end";
    pids_.pop_back();
    std::ofstream(data() / "dozada.toml") << toml;
    const fs::path side = data() / "dozada_tasks.json.unsaved";
    EXPECT_NE(slurp(side).find("牛奶"), std::string::npos) << slurp(log);
    EXPECT_NE(slurp(log).find("tasks not saved; kept in " + side.string()), std::string::npos)
        << slurp(log);

    // The next start keeps it and names it.
    const std::string kept = slurp(side);
    open_panel();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_until(
        [&] {
            return slurp(log).find("unsaved tasks of an earlier run kept in " + side.string()) !=
                   std::string::npos;
        },
        kWait));
    EXPECT_TRUE(wait_until(said, kWait)) << "the tab names the side file";
    keep_shot("tasks-side-file");
    EXPECT_EQ(slurp(side), kept);
}

// Asked to end (a log-out, a kill), the island ends as when it is quit: a task whose save
// still fails is left in the side file.
TEST_F(IslandPanel, AskedToEndItKeepsTheTasksItCouldNotSave) {
    const fs::path tasks = data() / "dozada_tasks.json";
    std::ofstream(tasks) << "{\"next_id\": 1, \"tasks\": []}";
    if (!immutable(tasks, true))
        GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
    const WritableAtEnd release{this, tasks};

    open_panel();
    ASSERT_FALSE(HasFatalFailure());
    add_task("取快递");
    ASSERT_TRUE(wait_until([&] { return tasks_failure_shown(); }, kWait));
    const int pid = pids_.back();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    std::optional<int> code = dtest::wait_child(pid, kWait);
    ASSERT_TRUE(code) << "the island did not end";
    pids_.pop_back();
    EXPECT_EQ(*code, 0);
    const fs::path side = data() / "dozada_tasks.json.unsaved";
    EXPECT_NE(slurp(side).find("取快递"), std::string::npos) << slurp(data() / "dozada.log");
    EXPECT_NE(slurp(data() / "dozada.log").find("tasks not saved; kept in " + side.string()),
              std::string::npos);
}

TEST_F(IslandPanel, ClipboardRowsCopyBackAndSearchLaunchesTheBestEntry) {
    // A recorder behind three entries whose names hold "note"; by the search order
    // (prefix first, then fewer characters) "Notes" comes first, though it is last by name.
    const fs::path rec = dir() / "record.sh", opened = dir() / "opened.txt";
    std::ofstream(rec) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << opened.string() << "\n";
    ::chmod(rec.c_str(), 0755);
    fs::create_directories(dir() / "data/applications");
    for (const char* name : {"Big Notebook", "Notepad Plus", "Notes"}) {
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '-');
        std::ofstream(dir() / "data/applications" / (file + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << rec.string()
            << " " << file << "\n";
    }

    open_panel();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(select_tab(1));
    // The list area under the search field, before anything is copied: the empty state
    // is drawn lower down, so the rows' place holds no ink.
    const IRect rows{kBodyX + 8, kBodyY + 38 + 4, 260, 64};
    EXPECT_EQ(ink_in(rows), 0);
    EXPECT_EQ(ink_in(kRightOfQuery), 0) << "the query field draws nothing past its box";

    const fs::path clips = data() / "dozada_clipboard.json";
    auto copy = [&](const std::string& name, const std::string& text) {
        const fs::path f = dir() / name;
        std::ofstream(f) << text;
        EXPECT_EQ(x().run({"xclip", "-selection", "clipboard", "-i", f.string()}), 0);
        EXPECT_TRUE(wait_until([&] { return slurp(clips).find(text) != std::string::npos; }, kWait))
            << text;
    };
    copy("first.txt", "第一条 alpha");
    copy("second.txt", "second beta");
    // Both rows show: ink in the first and in the second row's label.
    EXPECT_TRUE(wait_until(
        [&] {
            return ink_in({kBodyX + 8, kBodyY + 38 + 6, 200, 22}) > 20 &&
                   ink_in({kBodyX + 8, kBodyY + 38 + 34 + 6, 200, 22}) > 20;
        },
        kWait));
    keep_shot("clip");
    const size_t items = count_of(slurp(clips), "\"kind\"");
    ASSERT_EQ(items, 2u) << slurp(clips);

    // The newest is on top; a click on the second row's label puts the older text back.
    click(kBodyX + 80, kBodyY + 38 + 34 + 17);
    auto clipboard = [&] {
        std::string out;
        x().run({"xclip", "-selection", "clipboard", "-o"}, &out);
        return out;
    };
    EXPECT_TRUE(wait_until([&] { return clipboard() == "第一条 alpha"; }, kWait)) << clipboard();
    // A copy made after the write-back is kept; by then the island has seen its own
    // write-back, and it made no entry of it.
    copy("marker.txt", "marker gamma");
    EXPECT_EQ(count_of(slurp(clips), "\"kind\""), items + 1) << slurp(clips);

    // Search: "note" lists the entries, and Enter opens the best of the three, which
    // collapses the island.
    ASSERT_TRUE(select_tab(5));
    click(kBodyX + 120, kBodyY + 15);
    type("note");
    // The header "应用" (16 high) and then the first application row (26 high).
    EXPECT_TRUE(wait_until(
        [&] {
            return ink_in({kBodyX + 4, kBodyY + 38 + 16 + 4, 120, 18}) > 20;
        },
        kWait));
    EXPECT_EQ(ink_in(kRightOfQuery), 0) << "the query field draws nothing past its box";
    keep_shot("search");
    key("Return");
    EXPECT_TRUE(wait_until([&] { return !lines_of(opened).empty(); }, kWait));
    EXPECT_TRUE(wait_until([&] { return x().geometry(w_) == kCollapsed; }, kWait));
    const std::vector<std::string> launched = lines_of(opened);
    ASSERT_FALSE(launched.empty());
    EXPECT_EQ(launched.front(), "Notes");
    EXPECT_EQ(launched.size(), 1u);
}

}  // namespace
}  // namespace doz::dozada

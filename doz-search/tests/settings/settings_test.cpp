// search.toml: defaults, clamps, refusals, the written form and the trace log's restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "doz/config_store.hpp"
#include "settings/search_config.hpp"
#include "trace.hpp"

#include "dtest/temp_dir.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

struct TempFile {
    dtest::TempDir tmp{"h3-cfg"};
    fs::path dir = tmp.path();
    fs::path path = dir / "search.toml";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next load opens the file. Opening truncates, so each write replaces the whole file. Binary
    // mode keeps the bytes exact for comparisons with read().
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST(SearchSettings, MissingEmptyAndPartialFiles) {
    TempFile f;
    // Nothing has been written to the path yet, so this first load covers the missing file.
    EXPECT_EQ(load_search_config_from(f.path), SearchConfig{});
    // Three bytes that form a UTF-8 byte order mark and nothing else: the reader has to skip them
    // and treat the file as empty.
    f.write("\xef\xbb\xbf");
    EXPECT_EQ(load_search_config_from(f.path), SearchConfig{});
    f.write("[ui]\nwindow_w = 1000\n[scope]\ninclude_hidden = true\n");
    SearchConfig c = load_search_config_from(f.path);
    EXPECT_EQ(c.ui.window_w, 1000.0f);
    EXPECT_FALSE(c.ui.window_x);
    // The [scope] table is present but has no exclude key, so the eight default entries stay. The
    // explicit empty list below clears them instead, so an absent key and an empty one must stay
    // distinct.
    EXPECT_EQ(c.scope.exclude.size(), 8u);
    f.write("[scope]\nexclude = []\n");
    EXPECT_TRUE(load_search_config_from(f.path).scope.exclude.empty());
    // The items fill the fields by position, roots first and include_hidden second, so reordering
    // those fields would change what such a file means.
    f.write("scope = [[\"computer\"], true]\n");  // a table in its positional form
    c = load_search_config_from(f.path);
    EXPECT_EQ(c.scope.roots, std::vector<std::string>{"computer"});
    EXPECT_TRUE(c.scope.include_hidden);
}

TEST(SearchSettings, ReadingNormalisesValues) {
    TempFile f;
    // Each text sets one key. Numbers outside their range move to the nearest bound: max_results 5
    // becomes 10 and 100000 becomes 50000. Text has no nearest value, so an unknown residency or
    // an empty show_on falls back to the default. A hotkey of only spaces also falls back, but "
    // Ctrl+k " keeps its outer spaces.
    struct Case {
        const char* text;
        std::function<bool(const SearchConfig&)> check;
    } cases[] = {
        {"[content]\nmax_results = 5", [](auto& c) { return c.content.max_results == 10; }},
        {"[content]\nmax_results = 100000", [](auto& c) { return c.content.max_results == 50000; }},
        {"[content]\ntime_budget_ms = 0", [](auto& c) { return c.content.time_budget_ms == 200; }},
        {"[content]\ntime_budget_ms = 999999",
         [](auto& c) { return c.content.time_budget_ms == 120000; }},
        {"[content]\nmax_file_size_mb = 0",
         [](auto& c) { return c.content.max_file_size_mb == 1; }},
        {"[content]\nmax_file_size_mb = 4096",
         [](auto& c) { return c.content.max_file_size_mb == 512; }},
        {"[index]\nrefresh_minutes = 0", [](auto& c) { return c.index.refresh_minutes == 1; }},
        {"[index]\nrefresh_minutes = 100000",
         [](auto& c) { return c.index.refresh_minutes == 1440; }},
        {"[activation]\nresidency = \"Resident\"",
         [](auto& c) { return c.activation.residency == "release"; }},
        {"[activation]\nresidency = \"keep_5m\"",
         [](auto& c) { return c.activation.residency == "keep_5m"; }},
        {"[activation]\nshow_on = \"\"", [](auto& c) { return c.activation.show_on == "mouse"; }},
        {"[activation]\nhotkey = \"   \"", [](auto& c) { return c.activation.hotkey == "Alt+s"; }},
        {"[activation]\nhotkey = \" Ctrl+k \"",
         [](auto& c) { return c.activation.hotkey == " Ctrl+k "; }},
        {"[scope]\ncustom_roots = [\"/srv/work\", \"work/sub\", \"\", \"~/x\", \"/mnt/share\"]",
         [](auto& c) {
             // Entries that do not start at the root are dropped, and "~" is not expanded; the two
             // that remain keep their order.
             return c.scope.custom_roots == std::vector<std::string>{"/srv/work", "/mnt/share"};
         }},
    };
    for (const Case& c : cases) {
        f.write(c.text);
        EXPECT_TRUE(c.check(load_search_config_from(f.path))) << c.text;
        EXPECT_EQ(f.read(), c.text);  // the file itself is not changed by reading
    }
}

TEST(SearchSettings, ABadFileGivesDefaultsAndRefusesSavesUntilRepaired) {
    TempFile f;
    // These inputs are refused, not clamped: a negative or fractional count, a string where a
    // number or list belongs, a number where a table belongs, and broken syntax. Compare
    // max_results = 5 above, which is readable and merely too small.
    for (const char* bad : {"[content]\nmax_results = -1\n", "[index]\nrefresh_minutes = \"5\"\n",
                            "[scope]\nexclude = \"x\"\n", "activation = 3\n", "[ui\n",
                            "[content]\nmax_results = 1.5\n"}) {
        f.write(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_search_config_from(f.path), SearchConfig{}) << bad;
        std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so a result of 0 means the message
        // begins with this prefix. The reason inside the brackets is left unchecked here.
        EXPECT_EQ(err.rfind("[doz-search] parse " + f.path.string() + " failed (", 0), 0u) << err;
        EXPECT_NE(err.find("); using defaults (read-only)\n"), std::string::npos) << err;
        auto saved = save_search_config_to(f.path, SearchConfig{});
        // ASSERT leaves the test at once if the save succeeded, because error() below has a
        // meaning only for a failed result.
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(),
                  f.path.string() + " 无法解析，已拒绝覆盖以免丢失配置；请修复或删除该文件后重启");
        // A refused save must leave the user's text byte for byte as it was.
        EXPECT_EQ(f.read(), bad);
    }
    testing::internal::CaptureStderr();
    f.write("[content]\nmax_results = -1\n");
    load_search_config_from(f.path);
    std::string err = testing::internal::GetCapturedStderr();
    // The message has to name the offending key, so that the user can find it in the file.
    EXPECT_NE(err.find("max_results"), std::string::npos) << err;
    f.write("# repaired\n");
    // A file holding only a comment parses, and this successful load comes before the save that is
    // now accepted.
    load_search_config_from(f.path);
    EXPECT_TRUE(save_search_config_to(f.path, SearchConfig{}));
}

TEST(SearchSettings, WrittenFormIsExact) {
    SearchConfig c;
    // The C++ literal holds a single backslash. Strings with a backslash are written in single
    // quotes, where TOML needs no escape; the others use double quotes.
    c.scope.custom_roots = {"/srv/a\\b"};
    c.ui.window_x = -5;
    c.ui.window_w = 1000;
    // Compares the whole text, so a changed default, key order or layout fails here. A list of one
    // stays on its line, longer ones take a line per entry with a trailing comma, and float fields
    // keep a decimal point: 1000 becomes 1000.0, while window_x stays -5.
    EXPECT_EQ(serialize_search_config(c),
              "[activation]\n"
              "enabled = false\n"
              "hotkey_enabled = true\n"
              "hotkey = \"Alt+s\"\n"
              "residency = \"release\"\n"
              "show_on = \"mouse\"\n"
              "\n"
              "[scope]\n"
              "roots = [\n"
              "    \"desktop\",\n"
              "    \"computer\",\n"
              "]\n"
              "include_hidden = false\n"
              "follow_links = false\n"
              "exclude = [\n"
              "    \"$Recycle.Bin\",\n"
              "    \"System Volume Information\",\n"
              "    \"WinSxS\",\n"
              "    \"node_modules\",\n"
              "    'AppData\\Local\\Temp',\n"
              "    \"pagefile.sys\",\n"
              "    \"hiberfil.sys\",\n"
              "    \"swapfile.sys\",\n"
              "]\n"
              "custom_roots = ['/srv/a\\b']\n"
              "\n"
              "[content]\n"
              "max_file_size_mb = 2\n"
              "encoding = \"auto\"\n"
              "max_results = 2000\n"
              "time_budget_ms = 8000\n"
              "\n"
              "[ui]\n"
              "last_mode = \"name\"\n"
              "last_scope = \"computer\"\n"
              "last_category = \"all\"\n"
              "window_w = 1000.0\n"
              "window_h = 620.0\n"
              "window_x = -5\n"
              "col_name_w = 280.0\n"
              "col_path_w = 320.0\n"
              "col_size_w = 90.0\n"
              "sort_by = \"\"\n"
              "sort_desc = false\n"
              "\n"
              "[index]\n"
              "refresh_minutes = 360\n");
}

TEST(SearchSettings, SaveReplacesCommentsAndUnknownKeysAndReadsBack) {
    TempFile f;
    f.write("# note\n[ui]\nwindow_w = 700\nunknown = 1\n[extra]\nx = 1\n");
    SearchConfig c = load_search_config_from(f.path);
    // Changing the loaded record, not a fresh one, carries window_w = 700 through the save. The
    // unknown key and table did not stop the load, but they have no place in the record and so
    // vanish from the file.
    c.ui.sort_by = "size";
    ASSERT_TRUE(save_search_config_to(f.path, c));
    std::string text = f.read();
    EXPECT_EQ(text, serialize_search_config(c));
    EXPECT_EQ(load_search_config_from(f.path), c);
}

TEST(SearchTrace, RestartsTheLogAt128KiB) {
    // The process id keeps runs at the same time out of each other's folder.
    fs::path data = fs::temp_directory_path() / ("h3-trace-" + std::to_string(::getpid()));
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    // Asked for only after LOCALAPPDATA is set, so the log lands in the test's folder. An ofstream
    // makes no folders, so this one must exist by the time the loop writes to it.
    fs::path log = search_data_dir() / "search_trace.log";
    for (uint64_t size : {uint64_t{131071}, uint64_t{131072}}) {
        std::ofstream(log, std::ios::binary) << std::string(size, 'x');
        search_trace("hello");
        // The limit is checked against the size before the new line. At 131071 bytes the 19-byte
        // line is appended, giving 131090; at 131072 the log starts over and holds just those 19
        // bytes.
        uint64_t expected = size == 131072 ? 0 : size;
        EXPECT_EQ(fs::file_size(log), expected + std::string("[doz-search] hello\n").size())
            << size;
    }
    search_panic_log("thread 'x' panicked: boom");
    std::ifstream p(search_data_dir() / "search_panic.log");
    std::string line;
    std::getline(p, line);
    EXPECT_EQ(line, "[doz-search] PANIC: thread 'x' panicked: boom");
    // No TempDir owns this folder, so it is removed by hand once the panic log has been read.
    fs::remove_all(data);
}

}  // namespace
}  // namespace doz::search

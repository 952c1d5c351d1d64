// Desktop services against real peers: a recorder registered as the default application in
// private XDG folders, Thunar as the file manager on a private session bus under Xvfb, the
// trash in a private data folder, and the installed Adwaita icon theme.
//
// GIO reads the XDG variables once, so the private folders are set up before any test runs;
// the X server and the bus start only for the tests that need them, before GIO first asks
// for the bus.

#include <stb_image_write.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ddesk/desktop.hpp"
#include "ddesk/file_icon.hpp"
#include "dtest/children.hpp"
#include "dtest/recorder_desktop.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"

namespace fs = std::filesystem;
using dtest::kWaitMs;
using dtest::lines_of;
using dtest::wait_until;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Children of this process that exited and were never waited for.
int zombie_children() {
    int n = 0;
    for (const dtest::ChildState& c : dtest::own_children())
        n += c.state == 'Z';
    return n;
}

// A small solid PNG for the private icon theme.
void write_png(const fs::path& p, int size, uint8_t r, uint8_t g, uint8_t b) {
    fs::create_directories(p.parent_path());
    std::vector<uint8_t> px(size_t(size) * size * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    ASSERT_NE(stbi_write_png(p.c_str(), size, size, 4, px.data(), size * 4), 0);
}

// The private desktop: folders, the recorder as the default application, a user icon
// theme; the X server and the bus on demand.
class Desktop : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root = tmp_.path();
        dtest::use_private_xdg(root, {"files"});
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "run/bus").string()).c_str(), 1);

        const fs::path rec =
            dtest::install_recorder(root, recorded(), {"text/plain", "inode/directory"});
        write_file(root / "data/applications/launcher.desktop",
                   "[Desktop Entry]\nType=Application\nName=Launcher\nExec=" + rec.string() +
                       " launched\nNoDisplay=true\n");

        // The user's theme has a PDF icon in range, and pictures too small and too large
        // for types Adwaita also has.
        fs::path theme = root / "data/icons/Probe";
        write_file(theme / "index.theme",
                   "[Icon Theme]\nName=Probe\nDirectories=16x16/mimetypes,48x48/mimetypes,"
                   "96x96/mimetypes\n\n[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
                   "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n[96x96/mimetypes]\nSize=96\n"
                   "Type=Fixed\n");
        write_png(theme / "16x16/mimetypes/text-plain.png", 16, 255, 0, 0);
        write_png(theme / "48x48/mimetypes/application-pdf.png", 48, 10, 200, 30);
        write_png(theme / "96x96/mimetypes/image-png.png", 96, 255, 0, 0);
        write_file(root / "cfg/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Probe\n");
    }

    // Xvfb with openbox, then the bus, which takes DISPLAY into the services it starts.
    void start_x_and_bus() {
        if (x)
            return;
        auto s = dtest::XSession::start(root / "x");
        ASSERT_TRUE(s) << s.error().message();
        x = std::move(*s);
        setenv("DISPLAY", x->display().c_str(), 1);
        auto pid = x->spawn({"dbus-daemon", "--session", "--nofork",
                             "--address=unix:path=" + (root / "run/bus").string()},
                            {}, root / "dbus.log");
        ASSERT_TRUE(pid) << pid.error().message();
        bus_pid = *pid;
        ASSERT_TRUE(wait_until([&] { return fs::exists(root / "run/bus"); }, kWaitMs));
    }

    void TearDown() override {
        dtest::stop_thunar_bus_and_display(x, bus_pid);
        if (!tmpfs.empty())
            umount2(tmpfs.c_str(), MNT_DETACH);
    }

    fs::path recorded() const { return root / "opened.txt"; }

    dtest::TempDir tmp_{"doz-services", {.mode = 0755}};
    fs::path root;
    fs::path tmpfs;
    std::unique_ptr<dtest::XSession> x;
    int bus_pid = -1;
};

Desktop* g_desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

class DesktopServices : public ::testing::Test {
  protected:
    // Every test counts the recorder's lines from nothing.
    void SetUp() override { fs::remove(g_desktop->recorded()); }
    fs::path files() const { return g_desktop->root / "files"; }
    // Waits until the recorder wrote `n` lines; returns them.
    std::vector<std::string> recorded(size_t n) const {
        wait_until([&] { return lines_of(g_desktop->recorded()).size() >= n; }, kWaitMs);
        return lines_of(g_desktop->recorded());
    }
};

TEST_F(DesktopServices, OpenPathStartsTheDefaultApplicationOrGivesGiosMessage) {
    write_file(files() / "笔记 1.txt", "note\n");
    fs::create_directories(files() / "a dir");

    ASSERT_TRUE(dgui::open_path((files() / "笔记 1.txt").string()));
    ASSERT_TRUE(dgui::open_path((files() / "a dir").string()));
    std::vector<std::string> got = recorded(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{(files() / "a dir").string(),
                                             (files() / "笔记 1.txt").string()}));

    auto missing = dgui::open_path((files() / "gone.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("gone.txt"), std::string::npos) << missing.error().text();
}

TEST_F(DesktopServices, LaunchDesktopEntryByPathOrId) {
    const std::string entries[] = {
        (g_desktop->root / "data/applications/launcher.desktop").string(),
        "launcher.desktop",
        "launcher",
    };
    size_t n = 0;
    for (const std::string& e : entries) {
        auto st = dgui::launch_desktop_entry(e);
        ASSERT_TRUE(st) << e << ": " << st.error().message();
        std::vector<std::string> got = recorded(++n);
        ASSERT_EQ(got.size(), n) << e;
        EXPECT_EQ(got.back(), "launched") << e;
    }
    // The started programs are not left to us to reap.
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }, kWaitMs)) << zombie_children();

    auto none = dgui::launch_desktop_entry("no-such-entry");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), doz::ErrorKind::not_found);
    EXPECT_FALSE(dgui::launch_desktop_entry((g_desktop->root / "nothing.desktop").string()));
}

TEST_F(DesktopServices, TrashMovesFilesAndFoldersWithTheirInfo) {
    fs::path trash = g_desktop->root / "data/Trash";
    write_file(files() / "报告 1.txt", "report\n");
    write_file(files() / "old dir/inner.txt", "inner\n");

    ASSERT_TRUE(dgui::trash_path((files() / "报告 1.txt").string()));
    EXPECT_FALSE(fs::exists(files() / "报告 1.txt"));
    EXPECT_EQ(read_file(trash / "files/报告 1.txt"), "report\n");
    std::string info = read_file(trash / "info/报告 1.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("/files/%E6%8A%A5%E5%91%8A%201.txt\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

    ASSERT_TRUE(dgui::trash_path((files() / "old dir").string()));
    EXPECT_FALSE(fs::exists(files() / "old dir"));
    EXPECT_EQ(read_file(trash / "files/old dir/inner.txt"), "inner\n");
    EXPECT_TRUE(fs::exists(trash / "info/old dir.trashinfo"));

    EXPECT_FALSE(dgui::trash_path((files() / "never there.txt").string()));
}

TEST_F(DesktopServices, TrashOnAFileSystemWithoutOneFailsAndKeepsTheFile) {
    fs::path mnt = g_desktop->root / "tmpfs";
    fs::create_directories(mnt);
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m"), 0)
        << "mounting a tmpfs needs root: " << strerror(errno);
    g_desktop->tmpfs = mnt;
    write_file(mnt / "keep.txt", "stay\n");

    auto st = dgui::trash_path((mnt / "keep.txt").string());
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().text().empty());
    EXPECT_EQ(read_file(mnt / "keep.txt"), "stay\n");
    EXPECT_FALSE(fs::exists(mnt / ".Trash-0"));
}

TEST_F(DesktopServices, FileManagerRevealsAndShowsPropertiesOrFallsBackToTheFolder) {
    g_desktop->start_x_and_bus();
    ASSERT_TRUE(g_desktop->x);
    const auto& x = *g_desktop->x;
    write_file(files() / "项目 dir/note.txt", "n\n");
    fs::create_directories(files() / "a dir");

    // The bus starts Thunar, and the calls wait for it to answer: on a busy machine its start
    // can outlast one call's bound, after which the call opens the folder instead.
    ASSERT_EQ(x.run({"gdbus", "wait", "--session", "--activate", "org.freedesktop.FileManager1",
                     "--timeout", std::to_string(kWaitMs / 1000), "org.freedesktop.FileManager1"}),
              0);
    auto shown = dgui::reveal_path((files() / "项目 dir/note.txt").string());
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_TRUE(x.wait_window("项目 dir - Thunar", kWaitMs));

    auto props = dgui::show_properties((files() / "项目 dir/note.txt").string());
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_TRUE(x.wait_window("note.txt - Properties", kWaitMs));

    // Thunar refuses a missing item; its folder opens in the default application instead.
    auto fallback = dgui::reveal_path((files() / "a dir/missing.txt").string());
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_EQ(recorded(1), std::vector<std::string>{(files() / "a dir").string()});

    // With the folder gone too, both messages come back.
    auto neither = dgui::reveal_path((files() / "gone dir/x.txt").string());
    ASSERT_FALSE(neither);
    const std::string& text = neither.error().text();
    EXPECT_NE(text.find("gone dir/x.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("; "), std::string::npos) << text;
    EXPECT_EQ(text.find("GDBus.Error"), std::string::npos) << text;
}

TEST_F(DesktopServices, FileIconsComeFromTheUserThemeThenAdwaita) {
    struct Case {
        const char* path;
        bool folder;
        const char* name;  // nullptr: no icon
        int size;
    };
    const Case cases[] = {
        {"/w/paper.pdf", false, "application-pdf", 48},  // the user's theme
        {"/w/notes.txt", false, "text-x-generic", 32},   // its 16 px picture is too small
        {"/w/photo.png", false, "image-x-generic", 32},  // its 96 px picture is too large
        {"/w/照片", true, "inode-directory", 32},
        {"/w/Makefile", false, "text-x-generic", 32},
        {"/w/blob.zzqx", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        auto icon = dgui::file_icon(c.path, c.folder);
        if (!c.name) {
            EXPECT_EQ(icon, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(icon, nullptr) << c.path;
        EXPECT_EQ(icon->name, c.name) << c.path;
        EXPECT_EQ(icon->width, c.size) << c.path;
        EXPECT_EQ(icon->height, c.size) << c.path;
        ASSERT_EQ(icon->rgba.size(), size_t(c.size) * c.size * 4) << c.path;
        if (c.size == 48) {
            // The user's solid picture, decoded unchanged.
            EXPECT_EQ((std::vector<uint8_t>(icon->rgba.end() - 4, icon->rgba.end())),
                      (std::vector<uint8_t>{10, 200, 30, 255}));
            continue;
        }
        // Adwaita's picture: transparent corners, opaque pixels inside.
        size_t opaque = 0;
        for (size_t i = 3; i < icon->rgba.size(); i += 4)
            opaque += icon->rgba[i] == 255;
        EXPECT_EQ(icon->rgba[3], 0) << c.path;
        EXPECT_GT(opaque, size_t(c.size) * 4) << c.path;
    }
}

TEST_F(DesktopServices, FileIconsAreCachedPerTypeAndShareAPicture) {
    auto first = dgui::file_icon("/a/one.txt", false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dgui::file_icon("/b/two.txt", false), first);
    // A log file is another type with the same generic picture.
    EXPECT_EQ(dgui::file_icon("/c/run.log", false), first);
    EXPECT_NE(dgui::file_icon("/d/dir", true), first);
    // A miss is remembered as a miss.
    EXPECT_EQ(dgui::file_icon("/e/x.zzqx", false), nullptr);
    EXPECT_EQ(dgui::file_icon("/e/y.zzqx", false), nullptr);
    EXPECT_EQ(dgui::file_icon("", false), nullptr);
}

TEST_F(DesktopServices, FileIconLookupsFromManyThreadsAgree) {
    std::vector<std::string> paths;
    for (const char* ext : {"c",   "h",   "py",  "sh",  "html", "css", "js",  "json", "xml", "csv",
                            "odt", "ods", "odp", "doc", "xls",  "zip", "tar", "gz",   "mp3", "ogg",
                            "wav", "mp4", "mkv", "jpg", "gif",  "svg", "ttf", "iso",  "deb", "rpm"})
        paths.push_back(std::string("/t/file.") + ext);
    std::vector<std::vector<std::shared_ptr<const dgui::FileIcon>>> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                got[t].clear();
                for (const std::string& p : paths)
                    got[t].push_back(dgui::file_icon(p, false));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (size_t t = 1; t < got.size(); ++t)
        EXPECT_EQ(got[t], got[0]) << "thread " << t;
    size_t found = 0;
    for (const auto& icon : got[0])
        found += icon != nullptr;
    EXPECT_GT(found, paths.size() / 2);
}

}  // namespace

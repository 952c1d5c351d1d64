#include "services/apps.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"

namespace doz::dozada {
namespace {

using testing::TempDir;
using testing::write_file;

std::string entry(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra + "Exec=true\n";
}

std::vector<std::string> names(const std::vector<AppEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.name);
    return out;
}

TEST(AppIndex, CollectsSortsAndDropsRepeatedNamesUserFirst) {
    TempDir d;
    fs::path user = d / "user/applications", sys = d / "sys/applications";
    write_file(user / "word.desktop", entry("Word"));
    write_file(sys / "word.desktop", entry("word"));
    write_file(sys / "Tool.DESKTOP", entry("Tool"));
    write_file(sys / "tool.url", entry("Url Tool"));
    write_file(sys / "tool.desktop.bak", entry("Backup Tool"));
    write_file(sys / "temp.desktop", entry("~temp"));
    write_file(sys / "blank.desktop", entry("   "));
    write_file(sys / "   .desktop", "[Desktop Entry]\nExec=x\n");
    write_file(sys / "org.example.Nameless.desktop", "[Desktop Entry]\nExec=x\n");
    write_file(sys / "hidden.desktop", entry("Hidden One", "NoDisplay=true\n"));
    write_file(sys / "other-group.desktop",
               "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nName= Spaced Name \n");
    write_file(sys / "Écran.desktop", entry("Écran"));

    auto list = build_app_index({user, sys, d / "missing"});
    EXPECT_EQ(names(list), (std::vector<std::string>{"org.example.Nameless", "Spaced Name", "Tool",
                                                     "Word", "Écran"}));
    EXPECT_EQ(list[3].path, user / "word.desktop");
    EXPECT_EQ(list[3].key, "word");
    EXPECT_EQ(list[4].key, "écran");
}

TEST(AppIndex, DepthLimitAndLinkedFolders) {
    TempDir d;
    fs::path root = d / "apps";
    write_file(root / "a/b/c/d/e/five.desktop", entry("Five"));
    write_file(root / "a/b/c/d/e/f/six.desktop", entry("Six"));
    write_file(d / "elsewhere/linked.desktop", entry("Linked"));
    fs::create_directories(root);
    fs::create_directory_symlink(d / "elsewhere", root / "link");
    // A linked entry file counts like a file.
    fs::create_symlink(d / "elsewhere/linked.desktop", root / "direct.desktop");
    EXPECT_EQ(names(build_app_index({root})), (std::vector<std::string>{"Five", "Linked"}));
}

TEST(AppIndex, StopsEnteringFoldersAt4000Entries) {
    std::vector<AppEntry> list(kAppIndexMaxEntries);
    TempDir d;
    write_file(d / "x.desktop", entry("X"));
    scan_shortcuts(d.path(), 0, list);
    EXPECT_EQ(list.size(), kAppIndexMaxEntries);
}

TEST(AppIndex, RootsFollowTheXdgFolders) {
    testing::ScopedEnv home("XDG_DATA_HOME", "/h");
    testing::ScopedEnv dirs("XDG_DATA_DIRS", "/a:/b/");
    EXPECT_EQ(app_index_roots(),
              (std::vector<fs::path>{"/h/applications", "/a/applications", "/b/applications"}));
}

TEST(AppIndex, ThreadSendsTheListOnce) {
    TempDir d;
    write_file(d / "user/applications/one.desktop", entry("One"));
    testing::ScopedEnv home("XDG_DATA_HOME", (d / "user").string());
    testing::ScopedEnv dirs("XDG_DATA_DIRS", (d / "none").string());
    auto [tx, rx] = make_unbounded_channel<std::vector<AppEntry>>();
    ASSERT_TRUE(start_app_index(std::move(tx)));
    auto got = rx.recv_timeout(std::chrono::seconds(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(names(*got.value), std::vector<std::string>{"One"});
    // The thread ends after its one message: the channel disconnects.
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).status, RecvStatus::disconnected);
}

}  // namespace
}  // namespace doz::dozada

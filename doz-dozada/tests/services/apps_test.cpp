/*
 * Builds application lists from desktop entry files written into temporary folders and checks
 * which entries are kept, under which name and in what order. Most tests call build_app_index with
 * their own roots; others go through the XDG variables, which app_index_roots turns into folders
 * and the index thread then scans. The order of the roots matters, because the first entry with a
 * given name wins. Environment variables are set through scoped objects, so the list does not
 * depend on the machine's own settings.
 */
#include "services/apps.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"

namespace doz::dozada {
namespace {

using testing::TempDir;
using testing::write_file;

// The extra lines go before Exec and so stay inside the same group.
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
    // Names are compared without regard to case, so the system's "word" is dropped in favour of
    // the user's "Word", whose root comes first.
    write_file(user / "word.desktop", entry("Word"));
    write_file(sys / "word.desktop", entry("word"));
    // The extension may be in any case, but it must be the last one: neither .url nor .desktop.bak
    // counts.
    write_file(sys / "Tool.DESKTOP", entry("Tool"));
    write_file(sys / "tool.url", entry("Url Tool"));
    write_file(sys / "tool.desktop.bak", entry("Backup Tool"));
    // Names that begin with a tilde or are blank are left out. Without a Name line the file name
    // without its extension is used, unless that is blank as well.
    write_file(sys / "temp.desktop", entry("~temp"));
    write_file(sys / "blank.desktop", entry("   "));
    write_file(sys / "   .desktop", "[Desktop Entry]\nExec=x\n");
    write_file(sys / "org.example.Nameless.desktop", "[Desktop Entry]\nExec=x\n");
    write_file(sys / "hidden.desktop", entry("Hidden One", "NoDisplay=true\n"));
    // Only the Name in the [Desktop Entry] group counts, and the spaces around it are trimmed.
    write_file(sys / "other-group.desktop",
               "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nName= Spaced Name \n");
    write_file(sys / "Écran.desktop", entry("Écran"));

    auto list = build_app_index({user, sys, d / "missing"});
    // The order follows the lower-case key, not the path. "écran" comes after "word" because its
    // first letter lies beyond ASCII.
    EXPECT_EQ(names(list), (std::vector<std::string>{"org.example.Nameless", "Spaced Name", "Tool",
                                                     "Word", "Écran"}));
    EXPECT_EQ(list[3].path, user / "word.desktop");
    EXPECT_EQ(list[3].key, "word");
    EXPECT_EQ(list[4].key, "écran");
}

TEST(AppIndex, DepthLimitAndLinkedFolders) {
    TempDir d;
    fs::path root = d / "apps";
    // "Five" lies five folders below the root, the deepest level still read; "Six" is one folder
    // deeper and is left out.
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
    // Starts with a list that is already full, so the limit can be tested without creating
    // thousands of files.
    std::vector<AppEntry> list(kAppIndexMaxEntries);
    TempDir d;
    write_file(d / "x.desktop", entry("X"));
    scan_shortcuts(d.path(), 0, list);
    EXPECT_EQ(list.size(), kAppIndexMaxEntries);
}

TEST(AppIndex, RootsFollowTheXdgFolders) {
    testing::ScopedEnv home("XDG_DATA_HOME", "/h");
    // The user's folder comes first, which lets its entries win over the system's; the slash at
    // the end of /b/ makes no difference.
    testing::ScopedEnv dirs("XDG_DATA_DIRS", "/a:/b/");
    EXPECT_EQ(app_index_roots(),
              (std::vector<fs::path>{"/h/applications", "/a/applications", "/b/applications"}));
}

TEST(AppIndex, ThreadSendsTheListOnce) {
    TempDir d;
    write_file(d / "user/applications/one.desktop", entry("One"));
    testing::ScopedEnv home("XDG_DATA_HOME", (d / "user").string());
    // Points at a folder that does not exist, so applications installed on the machine stay out of
    // the list.
    testing::ScopedEnv dirs("XDG_DATA_DIRS", (d / "none").string());
    auto [tx, rx] = make_unbounded_channel<std::vector<AppEntry>>();
    ASSERT_TRUE(start_app_index(std::move(tx)));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(names(*got.value), std::vector<std::string>{"One"});
    // The thread ends after its one message: the channel disconnects.
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(60)).status, RecvStatus::disconnected);
}

}  // namespace
}  // namespace doz::dozada

namespace doz::dozada {
namespace {

// LC_ALL goes before LC_MESSAGES and that before LANG, with an empty value treated as unset. The
// full locale is tried before the bare language: zh_CN finds Name[zh_CN], while zh_TW falls back
// to Name[zh]. The encoding is ignored but the modifier counts, so sr_RS.UTF-8@latin reaches
// Name[sr@latin]. The C locale takes the plain Name.
TEST(AppIndex, LocalizedNameForTheMessagesLocale) {
    TempDir d;
    fs::path apps = d / "applications";
    write_file(apps / "files.desktop",
               "[Desktop Entry]\nName[de]=Dateien\nName=Files\nName[zh_CN]=文件\n"
               "Name[zh]=文件管理\nName[sr@latin]=Datoteke\nExec=x\n");
    write_file(apps / "zh-only.desktop", "[Desktop Entry]\nName=Viewer\nName[zh]=查看器\n");
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::vector<std::string> names;
    } cases[] = {
        {"", "", "zh_CN.UTF-8", {"文件", "查看器"}},
        {"", "", "zh_TW.UTF-8", {"文件管理", "查看器"}},
        {"", "zh_CN.UTF-8", "de_DE.UTF-8", {"文件", "查看器"}},
        {"", "", "de_DE.UTF-8", {"Dateien", "Viewer"}},
        {"", "", "sr_RS.UTF-8@latin", {"Datoteke", "Viewer"}},
        {"", "", "C", {"Files", "Viewer"}},
        {"", "", "", {"Files", "Viewer"}},
        {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", {"Files", "Viewer"}},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv all("LC_ALL", c.lc_all);
        testing::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
        testing::ScopedEnv lang("LANG", c.lang);
        auto got = names(build_app_index({apps}));
        // The index orders by the localized name, which changes with each row, so both sides are
        // sorted before they are compared.
        std::sort(got.begin(), got.end());
        auto want = c.names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
}

}  // namespace
}  // namespace doz::dozada

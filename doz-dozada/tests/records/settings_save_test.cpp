// save_dozada_settings: merging under the lock, refusals, the lock held by another
// process, and what the application state keeps afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <thread>

#include "../support/data_dir_fixture.hpp"
#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "dtest/waits.hpp"
#include "records/app_state.hpp"

// POSIX leaves it to the program to declare this; posix_spawn below passes it on so the child
// inherits the environment.
extern char** environ;

namespace doz::dozada {
namespace {

using testing::DataDirTest;
using ::testing::HasSubstr;

class SettingsSave : public DataDirTest {
  protected:
    // Loads the state from the test's own data folder on a fixed day. Tests that need an existing
    // file must write it before calling this.
    DozadaState start() {
        return load_dozada_state(DozadaConfig::load_from(dozada_toml_path()), dozada_paths(),
                                 "2025-03-10");
    }
};

TEST_F(SettingsSave, UnchangedTabAndSizeWriteNothing) {
    DozadaState s = start();
    // A shift of 0.4 in either direction is too small to count as a new size, and index 0 is the
    // default tab, so the save has nothing to write and must not even create the file.
    s.config.ui.panel_width += 0.4f;
    s.config.ui.panel_height -= 0.4f;
    save_dozada_settings(s, 0);
    EXPECT_FALSE(std::filesystem::exists(s.config_path));
    EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsSave, MergesIntoTheFileAndKeepsOtherProgramsEdits) {
    write(dozada_toml_path(), "enabled = true\n[inbox]\nkeep = 50\nflavour = 1\n[extra]\nx = 1\n");
    DozadaState s = start();
    // Another program edits the file after the island loaded it.
    write(s.config_path, "enabled = true\n[inbox]\nkeep = 50\n[api]\nport = 1234\n");
    // Taken before the save, to show below that a merge with outside edits does not move it.
    const auto before = s.config_mtime;
    s.config.ui.panel_width = 500.0f;
    save_dozada_settings(s, 1);

    DozadaConfig on_disk = DozadaConfig::load_from(s.config_path);
    EXPECT_EQ(on_disk.ui.last_tab, "clip");
    EXPECT_EQ(on_disk.ui.panel_width, 500.0f);
    // The save rereads the file under the lock and changes only the tab and size, so the port
    // written by the other program survives, while the state in memory still has 9841 until it
    // reloads.
    EXPECT_EQ(on_disk.api.port, 1234);
    EXPECT_EQ(on_disk.inbox.keep, 50u);
    const std::string text = read(s.config_path);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("flavour")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("[extra]")));

    EXPECT_EQ(s.saved_tab, "clip");
    EXPECT_EQ(s.saved_panel_width, 500.0f);
    EXPECT_EQ(s.config.ui.last_tab, "clip");
    // The outside change is not hidden: the last-seen time stays, so the tick reloads.
    EXPECT_EQ(s.config_mtime, before);
    EXPECT_EQ(s.config.api.port, 9841);
}

TEST_F(SettingsSave, OwnWriteIsAdoptedAsTheLastSeenTime) {
    DozadaState s = start();
    save_dozada_settings(s, 3);
    ASSERT_TRUE(std::filesystem::exists(s.config_path));
    // With no outside change, the state takes over the time of its own write, so that write does
    // not look like someone else's edit.
    EXPECT_EQ(s.config_mtime, os::modified_ms(s.config_path));
    EXPECT_EQ(DozadaConfig::load_from(s.config_path).ui.last_tab, "perf");
    EXPECT_EQ(log_text(), "");
    // The saved file holds every key: it is the golden defaults but for the tab.
    std::string expected = testing::golden("dozada.toml");
    const std::string from = "last_tab = \"tasks\"";
    // If the golden file lost this line, find would return npos and replace would throw, so the
    // test cannot pass by comparing unchanged text.
    expected.replace(expected.find(from), from.size(), "last_tab = \"perf\"");
    EXPECT_EQ(read(s.config_path), expected);
}

TEST_F(SettingsSave, FileBrokenSinceLoadIsRefusedOnEveryCall) {
    DozadaState s = start();
    // The load saw no file, so the state itself is good; only the reread during the save meets the
    // broken text.
    const std::string broken = "version = -1\n";
    write(s.config_path, broken);
    ::testing::internal::CaptureStderr();
    save_dozada_settings(s, 2);
    save_dozada_settings(s, 2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(s.config_path), broken);
    EXPECT_EQ(s.saved_tab, "");
    const std::string line = "ui save failed: " + read_only_error(s.config_path).message() + "\n";
    const std::string log = log_text();
    // Each call logs its own line. A line starts with a 13-character prefix, 12 for the time stamp
    // and a space, so the total is twice 13 plus the message.
    ASSERT_EQ(log.size(), 2 * (13 + line.size())) << log;
    EXPECT_EQ(log.substr(13, line.size()), line);
    // The mark is kept by path outside the state object, so it is removed here rather than left
    // for later tests.
    clear_read_only(s.config_path);
}

TEST_F(SettingsSave, UnreadableFileIsNeverReplacedByDefaults) {
    // A lone 0xff byte is not valid UTF-8, which TOML requires, so this file fails at load
    // already, and the state holds defaults that must not be written over it.
    write(dozada_toml_path(), "enabled = true\n# \xff\n");
    ::testing::internal::CaptureStderr();
    DozadaState s = start();
    save_dozada_settings(s, 4);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(s.config_path), "enabled = true\n# \xff\n");
    EXPECT_THAT(log_text(), HasSubstr("ui save failed: "));
    clear_read_only(s.config_path);
}

TEST_F(SettingsSave, LockHeldByAnotherProcessIsLogged) {
    DozadaState s = start();
    const auto ready = root_ / "ready";
    const auto release = root_ / "release";
    const std::string exe = DOZ_LOCK_HOLDER;
    const std::string target = s.config_path.string();
    const std::string ready_s = ready.string();
    const std::string release_s = release.string();
    // The strings above must stay alive while argv points into them. The order is what the helper
    // expects: program, file to lock, ready file, release file.
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(target.c_str()),
                    const_cast<char*>(ready_s.c_str()), const_cast<char*>(release_s.c_str()),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // Waits up to 1000 * 10 ms = 10 s, well inside the 30 s after which the helper lets go by
    // itself.
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(ready));

    save_dozada_settings(s, 1);
    write(release, "go");
    // Waiting for the exit, not just for the release file, ensures the lock is free before the
    // second save.
    EXPECT_EQ(dtest::wait_child(pid, dtest::kWaitMs), 0);

    EXPECT_FALSE(std::filesystem::exists(s.config_path));
    const std::string log = log_text();
    ASSERT_GE(log.size(), 13u);
    // Cutting at 12 skips the time stamp but keeps the space after it. The size check above keeps
    // substr from throwing on a short log.
    EXPECT_EQ(log.substr(12),
              " ui save failed: 配置文件被占用：配置文件正被其他进程写入，请稍后重试\n");
    EXPECT_EQ(s.saved_tab, "");

    // Once the lock is free the next call writes.
    save_dozada_settings(s, 1);
    EXPECT_EQ(DozadaConfig::load_from(s.config_path).ui.last_tab, "clip");
}

}  // namespace
}  // namespace doz::dozada

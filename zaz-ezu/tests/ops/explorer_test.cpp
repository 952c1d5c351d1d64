/*
 * Starts real child processes through open_host_settings and spawn_explorer, with a recorder
 * script standing where the host program or the folder handler would be. The script writes the
 * page variable and its arguments to the file named by BOX_RECORD, which the child inherits, so
 * the fixture sets that variable before anything is started. recorded() then waits for the file
 * and returns its text for comparison.
 */
#include "ops/explorer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dtest/waits.hpp"
#include "support/ops_env.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::TempDir;
using dtest::write_text;

const fs::path kRecorder = fs::path(BOX_SUPPORT_DIR) / "recorder.sh";

class Starting : public ::testing::Test {
  protected:
    Starting() {
        (void)test::ops_env();
        ::setenv("BOX_RECORD", record.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed before another test can inherit
    // it.
    ~Starting() override { ::unsetenv("BOX_RECORD"); }

    std::string recorded() {
        // The child runs on its own and may write after the call has returned. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(dtest::wait_until([&] { return fs::exists(record); }, dtest::kWaitMs));
        return read_text(record);
    }

    TempDir dir;
    // Built from dir, which must therefore be declared first. The file is not created here, since
    // its appearance is the signal that the child ran.
    fs::path record = dir / "record.txt";
};

TEST_F(Starting, HostSettingsGetsItsArgumentAndPage) {
    const fs::path program_dir = dir / "bin";
    fs::create_directories(program_dir);
    // The recorder takes the file name that host_settings_command looks for in the program folder.
    fs::copy_file(kRecorder, program_dir / "dez-avav");
    // The caller's own value is replaced; a name that differs in case is another variable.
    ::setenv("ZOD_ADODOZEZ_ERUD", "1", 1);
    ItemOutcome out = open_host_settings(program_dir);
    ::unsetenv("ZOD_ADODOZEZ_ERUD");
    EXPECT_TRUE(out.close_panel);
    EXPECT_FALSE(out.toast);
    EXPECT_EQ(recorded(), "page=2\narg=--settings\n");
    EXPECT_EQ(host_settings_command(program_dir), program_dir / "dez-avav");
}

TEST_F(Starting, NoHostOnlyClosesThePanel) {
    // The folder is never created, so there is no host to start. open_host_settings hides that
    // from the user, while start_host_settings reports it as false.
    ItemOutcome out = open_host_settings(dir / "empty");
    EXPECT_TRUE(out.close_panel);
    EXPECT_FALSE(out.toast);
    EXPECT_FALSE(start_host_settings(dir / "empty"));
}

TEST_F(Starting, FolderHandlerGetsAFolderWithSpacesAsOneArgument) {
    // The test's own handler for folders, found by the desktop's default lookup.
    const auto& env = test::ops_env();
    write_text(env.data_home / "applications" / "box-ops-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + kRecorder.string() +
                   " %f\nMimeType=inode/directory;\n");
    write_text(env.config_home / "mimeapps.list",
               "[Default Applications]\ninode/directory=box-ops-recorder.desktop\n");
    const fs::path folder = dir / "a folder with spaces";
    fs::create_directories(folder);
    ASSERT_TRUE(spawn_explorer(folder));
    // A single arg line shows that the path was not split at its spaces, and the page variable is
    // not passed to a folder handler.
    EXPECT_EQ(recorded(), "page=<unset>\narg=" + folder.string() + "\n");
}

}  // namespace
}  // namespace doz::box

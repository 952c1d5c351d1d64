/*
 * Checks how the folder picker reads a dialog program's output and exit status. The fixture points
 * PATH at a temporary folder, where script() puts a shell script that saves its arguments and then
 * runs the body a test gives it. args() reads those arguments back.
 */
#include "ddesk/desktop.hpp"

#include "dtest/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A stand-in `zenity` first on PATH: records its arguments and answers as scripted.
class FakeDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        // PATH holds this folder alone, so without a script an installed zenity cannot answer
        // instead.
        setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    void script(const std::string& body) {
        fs::path exe = dir_ / "zenity";
        // The temporary stream closes at the end of the statement; a file still open for writing
        // could not be executed.
        std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (dir_ / "args").string()
                           << "\n"
                           << body << "\n";
        chmod(exe.c_str(), 0755);
    }
    std::string args() {
        std::ifstream in(dir_ / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    dtest::TempDir tmp_{"doz-dialog"};
    fs::path dir_;
    std::string old_path_;
};

TEST_F(FakeDialog, AnswersTheChosenFolderOrNothing) {
    struct Case {
        const char* body;
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {"printf '/srv/my share\\n'", "/srv/my share"},
        {"exit 1", std::nullopt},                  // cancelled
        {"printf '/x\\n'; exit 5", std::nullopt},  // failed
        {"printf ''", std::nullopt},
    };
    for (const auto& c : cases) {
        script(c.body);
        EXPECT_EQ(dgui::pick_folder("选择要加入检索范围的文件夹"), c.picked) << c.body;
    }
    // Each run overwrites the file, so these are the last case's arguments.
    EXPECT_EQ(args(), "--file-selection\n--directory\n--title=选择要加入检索范围的文件夹\n");
}

TEST_F(FakeDialog, NoDialogProgramMeansNoFolder) {
    EXPECT_EQ(dgui::pick_folder("t"), std::nullopt);
}

}  // namespace

// The panel's desktop actions as the island applies them, over the real services without
// a display or bus: clipboard entries staged for the library, write-backs that cannot
// succeed, and a source window on no desktop.
#include <gtest/gtest.h>

#include "../support/app_fixture.hpp"
#include "app/apply_action.hpp"
#include "app/desktop_actions.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

// Runs the actions through the real desktop services, cut off from any desktop, on top of the
// shared application fixture.
class DesktopActions : public testing::IslandApp {
  protected:
    void SetUp() override {
        make();
        ASSERT_TRUE(app);
    }

    ClipItem& add_clip(uint64_t id, ClipKind kind, std::string text,
                       std::optional<std::string> image) {
        ClipItem c;
        c.id = id;
        c.kind = kind;
        c.text = std::move(text);
        c.image = std::move(image);
        app->stored.clips.file.items.push_back(std::move(c));
        // Valid only until the next add_clip, which may move the entries.
        return app->stored.clips.file.items.back();
    }
    std::string status() const { return app->status.text ? *app->status.text : ""; }

    // Staged files go below the fixture's own folder. The base class is constructed first, so dir
    // already exists here.
    testing::ScopedEnv tmp_{"TMPDIR", (dir.path() / "tmp").string()};
    // Unset, so that no clipboard owner can connect to a display. It stands before services_
    // because members are initialised in the order of declaration.
    testing::ScopedEnv no_display_{"DISPLAY", std::nullopt};
    ActionServices services_ = desktop_action_services(nullptr);
};

TEST_F(DesktopActions, StoreInLibraryStagesTheEntryAndStartsTheJob) {
    // The override only names the folder; it must exist before the entry's text can be staged
    // there.
    fs::create_directories(dir.path() / "tmp");
    add_clip(1, ClipKind::text, "剪辑 text", std::nullopt);
    add_clip(2, ClipKind::image, "", std::nullopt);
    // The text is written to a temporary file and the library job receives that path, marked as
    // coming from the clipboard.
    apply_action(*app, action::StoreClipInLibrary{1}, services_);
    ASSERT_EQ(organize_calls.size(), 1u);
    ASSERT_EQ(organize_calls[0].paths.size(), 1u);
    EXPECT_TRUE(organize_calls[0].from_clipboard);
    EXPECT_EQ(testing::read_all(organize_calls[0].paths[0]), "剪辑 text");
    EXPECT_EQ(status(), "正在收纳…");

    // An image entry without a stored name has nothing to stage. The job is not started, so the
    // count stays at one, and neither entry is removed.
    apply_action(*app, action::StoreClipInLibrary{2}, services_);
    EXPECT_EQ(status(), "图片文件不存在");
    EXPECT_EQ(organize_calls.size(), 1u);
    EXPECT_EQ(app->stored.clips.file.items.size(), 2u);
}

TEST_F(DesktopActions, FailedWriteBacksSayTheEntryIsGone) {
    add_clip(1, ClipKind::text, "no display to own", std::nullopt);
    add_clip(2, ClipKind::image, "", "2.png");  // its file was never written
    // Three different failures share one text: no display for the text, no file for the image, and
    // no entry with id 3.
    for (uint64_t id : {1, 2, 3}) {
        // Emptied each time, so the text of the previous id cannot pass for this one.
        app->status.set("", t);
        apply_action(*app, action::CopyClipBack{id}, services_);
        EXPECT_EQ(status(), "条目文件已不存在") << id;
        // No write took place, so no sequence number may be noted as the application's own.
        EXPECT_FALSE(app->stored.clips.own_write_seq) << id;
    }
}

TEST_F(DesktopActions, NoDesktopFindsNoSourceWindow) {
    // The inbox has no message with id 0, and the missing window is still reported.
    apply_action(*app, action::OpenMessageSource{InboxSource::wechat, 0}, services_);
    EXPECT_EQ(status(), "没有找到正在运行的「微信」窗口");
}

}  // namespace
}  // namespace doz::dozada

// The island's frame under the headless harness: the drawing between the app's frame
// steps turns clicks on the face, the close button, Escape, a grip drag and a drop into
// the app's state, and draws the body shape only while the island is open.

#include <imgui.h>

#include <gtest/gtest.h>

#include "../support/app_fixture.hpp"
#include "dtest/headless.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"

namespace doz::dozada::testing {
namespace {

using dtest::Headless;
using std::chrono::milliseconds;

dgui::FontOptions view_fonts() {
    dgui::FontOptions f = island_font_options();
    f.common_cjk = false;
    f.seen_file.clear();
    return f;
}

class IslandView : public IslandApp {
  protected:
    // The fully expanded window; the collapsed one uses its top-left part.
    Headless h{{388, 470}, view_fonts()};

    dgui::Vec2 size() const {
        dgui::IRect r = app->geometry().window_rect;
        return {float(r.w), float(r.h)};
    }
    std::function<void(const dgui::FrameInput&)> body() {
        return [this](const dgui::FrameInput& in) {
            advance(milliseconds(16));
            run_island_frame(*app, in, size());
        };
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            h.frame(body());
    }
    // The vertices drawn by the island's own window.
    int island_vertices() const {
        ImDrawData* dd = h.draw_data();
        int n = 0;
        for (int i = 0; i < dd->CmdListsCount; ++i) {
            const ImDrawList* dl = dd->CmdLists[i];
            if (dl->_OwnerName && std::string_view(dl->_OwnerName) == "##island")
                n += dl->VtxBuffer.Size;
        }
        return n;
    }
};

TEST_F(IslandView, ClickOpensCloseButtonAndEscapeCollapse) {
    make();
    frames(2);
    EXPECT_NE(h.find_text("12:00"), nullptr) << "the clock of the face";
    const int collapsed = island_vertices();
    h.click({150, 17}, body());
    EXPECT_TRUE(app->window.expanded);
    EXPECT_EQ(port.focus_commands, 1);
    frames(30);
    EXPECT_EQ(app->window.expand_t, 1.0f);
    EXPECT_GT(island_vertices(), collapsed) << "the body shape joins the face";

    // The close button sits at the right end of the header row.
    h.click({368, 17}, body());
    EXPECT_FALSE(app->window.expanded);
    frames(30);
    EXPECT_EQ(app->window.expand_t, 0.0f);

    h.click({150, 17}, body());
    ASSERT_TRUE(app->window.expanded);
    frames(3);
    h.key(dgui::Key::escape);
    frames(1);
    EXPECT_FALSE(app->window.expanded);
}

TEST_F(IslandView, GripDragResizesThePanelAndTheReleaseSaves) {
    make();
    app->set_expanded(true);
    frames(30);
    ASSERT_EQ(app->window.expand_t, 1.0f);
    h.move_mouse({380, 462});
    frames(1);
    h.mouse_down();
    frames(1);
    h.move_mouse({420, 492});
    frames(1);
    EXPECT_EQ(app->stored.config.ui.panel_width, 428.0f);
    EXPECT_EQ(app->stored.config.ui.panel_height, 466.0f);
    h.mouse_up();
    frames(1);
    EXPECT_EQ(DozadaConfig::load_from(toml()).ui.panel_width, 428.0f);
}

TEST_F(IslandView, DroppedFilesReachOneJob) {
    make();
    frames(1);
    h.drop({"/srv/a.txt", "https://example.com/", "/srv/b.txt"});
    frames(1);
    ASSERT_EQ(organize_calls.size(), 1u);
    EXPECT_EQ(organize_calls[0].paths,
              (std::vector<std::filesystem::path>{"/srv/a.txt", "/srv/b.txt"}));
}

}  // namespace
}  // namespace doz::dozada::testing

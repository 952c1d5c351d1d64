// The capsule face under the headless harness: texts and their colours, the width
// thresholds, the collapsed fill and its tint, gauges, rates, the pulse rings and the
// clicks, with the shapes recorded and the texts kept by the fonts.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dtest/headless.hpp"
#include "recording_painter.hpp"
#include "ui/capsule_face.hpp"

namespace doz::dozada {
namespace {

using dtest::Headless;
using testing::RecordingPainter;
using testing::Shape;

// The lists hold the em sizes the tests below look for: 9 for labels and rates, 9.5 for the badge,
// 10.5 for the date, 11 for the live line and 15.64 for the clock. A new text size in the face
// probably needs an entry here too.
dgui::FontOptions face_fonts() {
    dgui::FontOptions f;
    f.sizes = {13.0f, 9.0f, 9.5f, 10.5f, 11.0f};
    f.mono_sizes = {9.0f, 10.0f, 15.64f};
    return f;
}

// A view with the optional parts switched on, from which a test turns off what would disturb its
// check. The figures give known texts: 40 and 80 become "40%" and "80%", 2048 and 100 become "↓2
// KB/s ↑100 B/s", and an unread count of 3 becomes the badge "3".
CapsuleView full_view() {
    CapsuleView v;
    v.time_text = "09:05";
    v.date_text = "3月5日 周日";
    v.cpu_shown = v.mem_shown = v.net_shown = true;
    v.cpu = 40;
    v.mem = 80;
    v.rx = 2048;
    v.tx = 100;
    v.unread = 3;
    return v;
}

// The result of one drawn frame, held by value so that two frames of the same face can be compared
// side by side, as the live line and pulse tests do.
struct Drawn {
    RecordingPainter painter;
    std::vector<dgui::DrawnText> texts;
    CapsuleClicks clicks;

    // Matches the whole text exactly and gives null when it was not drawn, which is how the tests
    // check for absence. The pointer goes into `texts`, so it is invalid once this object dies or
    // is assigned a new frame.
    const dgui::DrawnText* text(std::string_view s) const {
        for (const auto& t : texts)
            if (t.text == s)
                return &t;
        return nullptr;
    }
    // Copies the shapes of one kind and keeps their drawing order. The tests rely on that order
    // when they index the result, for instance background, track and fill of a gauge.
    std::vector<Shape> of(Shape::Kind kind) const {
        std::vector<Shape> out;
        for (const Shape& s : painter.shapes)
            if (s.kind == kind)
                out.push_back(s);
        return out;
    }
};

// One face in a window of the geometry's size; `clicks` are those of the last frame.
class Face {
  public:
    // The window rectangle is in pixels while the harness window is sized in points, hence the
    // division by the scale. At scale 1 the two are the same.
    explicit Face(GeometryInput in = {}) : geo_(dozada_geometry(in)) {
        h_ = std::make_unique<Headless>(dgui::Vec2{float(geo_.window_rect.w) / geo_.scale,
                                                   float(geo_.window_rect.h) / geo_.scale},
                                        face_fonts());
    }
    const DozadaGeometry& geometry() const { return geo_; }

    // The expansion in `state` is independent of the one given to the constructor, which fixed the
    // geometry. A test of the open header has to set both.
    Drawn draw(const CapsuleView& view, CapsuleFaceState state = {},
               const DozadaPalette& pal = dark_palette()) {
        Drawn d;
        h_->frame([&](const dgui::FrameInput&) {
            // Cleared inside the callback, so the recorder holds the shapes of the latest run only
            // and indexes such as `shapes[0]` keep their meaning.
            d.painter.shapes.clear();
            d.clicks = draw_capsule_face(d.painter, view, pal, geo_, state);
        });
        d.texts = h_->texts();
        return d;
    }
    // Press and release at `p`; the clicks of the release frame.
    CapsuleClicks click(dgui::Vec2 p, const CapsuleView& view, CapsuleFaceState state) {
        // The hits are gathered with OR over the frames the harness runs for the click, so a hit
        // reported in one frame is not overwritten by a later frame without one. The shapes go to
        // a throwaway painter.
        CapsuleClicks seen;
        h_->click(p, [&](const dgui::FrameInput&) {
            RecordingPainter rp;
            CapsuleClicks c = draw_capsule_face(rp, view, dark_palette(), geo_, state);
            seen.capsule |= c.capsule;
            seen.close |= c.close;
        });
        return seen;
    }

  private:
    DozadaGeometry geo_;
    std::unique_ptr<Headless> h_;
};

TEST(CapsuleFace, CollapsedTextsSitInOrderInTheirColours) {
    Face face;
    const DozadaPalette pal = dark_palette();
    Drawn d = face.draw(full_view(), {0, 0.94f}, pal);

    const dgui::DrawnText* clock = d.text("09:05");
    ASSERT_NE(clock, nullptr);
    EXPECT_NEAR(clock->pos.x, 0.34f * 34, 1e-3);  // left + small
    EXPECT_NEAR(clock->em, 15.64f, 1e-3);
    EXPECT_EQ(clock->color, pal.text);
    EXPECT_NEAR(clock->pos.y + clock->size.y * 0.5f, 17.0f, 1e-3);  // centred

    const dgui::DrawnText* date = d.text("3月5日 周日");
    ASSERT_NE(date, nullptr);
    EXPECT_NEAR(date->pos.x, clock->pos.x + clock->size.x + 6, 1e-3);
    EXPECT_EQ(date->em, 10.5f);
    EXPECT_EQ(date->color, pal.text_dim);
    // The smaller date text is centred half a point below the clock's middle line, 17.5 against
    // 17.
    EXPECT_NEAR(date->pos.y + date->size.y * 0.5f, 17.5f, 1e-3);

    const dgui::DrawnText* badge = d.text("3");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->color, Color::rgb(255, 255, 255));
    EXPECT_EQ(badge->em, 9.5f);
    // The badge rectangle ends at the capsule's right edge less `small`, filled danger.
    auto fills = d.of(Shape::RectFilled);
    // The danger colour singles out the badge here: a gauge takes it only from 90 up, and this
    // view has 40 and 80.
    auto badge_rect = std::find_if(fills.begin(), fills.end(),
                                   [&](const Shape& s) { return s.color == pal.danger; });
    ASSERT_NE(badge_rect, fills.end());
    EXPECT_NEAR(badge_rect->points[1].x, 300 - 0.34f * 34, 1e-3);
    EXPECT_EQ(badge_rect->radius, 6.5f);
    EXPECT_NEAR(badge->pos.x + badge->size.x * 0.5f,
                (badge_rect->points[0].x + badge_rect->points[1].x) * 0.5f, 1e-3);

    // Narrow (300 <= 330): values without labels; memory right of CPU; the rates fit.
    const dgui::DrawnText* cpu = d.text("40%");
    const dgui::DrawnText* mem = d.text("80%");
    ASSERT_NE(cpu, nullptr);
    ASSERT_NE(mem, nullptr);
    EXPECT_LT(cpu->pos.x, mem->pos.x);
    EXPECT_EQ(d.text("CPU"), nullptr);
    EXPECT_EQ(d.text("内存"), nullptr);
    EXPECT_EQ(mem->color, pal.text_dim);
    // The memory value ends 8 points left of the badge, so a wider badge pushes the gauges further
    // left.
    EXPECT_NEAR(mem->pos.x + mem->size.x + 8 + 0, badge_rect->points[0].x, 1e-3);
    EXPECT_FALSE(d.clicks.capsule);
    EXPECT_FALSE(d.clicks.close);
}

// At 520 points the capsule is past the label limit of 330 and has room for everything. From left
// to right the right-hand group reads rates, CPU, memory.
TEST(CapsuleFace, WideCapsuleLabelsGaugesAndShowsRates) {
    GeometryInput in;
    in.capsule_width = 520;
    Face face(in);
    const DozadaPalette pal = dark_palette();
    Drawn d = face.draw(full_view(), {0, 1}, pal);
    const dgui::DrawnText* cpu_label = d.text("CPU");
    const dgui::DrawnText* mem_label = d.text("内存");
    const dgui::DrawnText* cpu = d.text("40%");
    ASSERT_NE(cpu_label, nullptr);
    ASSERT_NE(mem_label, nullptr);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu_label->em, 9.0f);
    EXPECT_EQ(cpu_label->color, pal.text_faint);
    // Label, 4, bar of 18, 5, value: the label ends 27 points before the value.
    EXPECT_NEAR(cpu_label->pos.x + cpu_label->size.x + 27, cpu->pos.x, 1e-3);
    EXPECT_LT(cpu->pos.x, mem_label->pos.x);
    // 2048 bytes are shown as 2 KB, a step of 1024, while 100 stays in bytes. The rates end 8
    // points before the CPU label.
    const dgui::DrawnText* net = d.text("↓2 KB/s ↑100 B/s");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->em, 9.0f);
    EXPECT_EQ(net->color, pal.text_faint);
    EXPECT_NEAR(net->pos.x + net->size.x + 8, cpu_label->pos.x, 1e-3);
}

// Each pair of widths straddles one limit, and the limit itself still counts as too narrow: the
// badge needs more than 180, the date more than 196 and the labels more than 330.
TEST(CapsuleFace, WidthThresholds) {
    struct Case {
        float capsule_width;
        bool date, badge, labels;
    };
    const Case cases[] = {
        {196, false, true, false}, {197, true, true, false}, {180, false, false, false},
        {181, false, true, false}, {330, true, true, false}, {331, true, true, true},
    };
    for (const Case& c : cases) {
        GeometryInput in;
        in.capsule_width = c.capsule_width;
        Face face(in);
        CapsuleView v = full_view();
        // Rates and CPU are off so that they take no room. Memory stays on, because its label is
        // what the `labels` column checks.
        v.net_shown = false;
        v.cpu_shown = false;
        Drawn d = face.draw(v);
        SCOPED_TRACE(c.capsule_width);
        EXPECT_EQ(d.text("3月5日 周日") != nullptr, c.date);
        EXPECT_EQ(d.text("3") != nullptr, c.badge);
        EXPECT_EQ(d.text("内存") != nullptr, c.labels);
    }
}

TEST(CapsuleFace, BadgeLabelAndSettingOff) {
    Face face;
    CapsuleView v = full_view();
    v.unread = 150;
    // The pointer refers into a temporary that ends with this statement; it may be compared with
    // null but not kept.
    EXPECT_NE(face.draw(v).text("99+"), nullptr);
    v.unread = 0;  // the view's count with the badge setting off
    Drawn d = face.draw(v);
    // No gauge can trip this check, since 40 and 80 both lie below the danger limit of 90. A value
    // of 90 or more in `full_view` would make it fail.
    for (const Shape& s : d.of(Shape::RectFilled))
        EXPECT_NE(s.color, dark_palette().danger);
}

// The default view has no texts or gauges, so the background is shape 0 and a tint, when present,
// is shape 1. Both palettes must behave alike.
TEST(CapsuleFace, CollapsedFillOpacityAndTint) {
    for (const DozadaPalette& pal : {dark_palette(), light_palette()}) {
        Face face;
        CapsuleView v;
        Drawn d = face.draw(v, {0, 0.94f}, pal);
        ASSERT_GE(d.painter.shapes.size(), 1u);
        const Shape& bg = d.painter.shapes[0];
        EXPECT_EQ(bg.kind, Shape::RectFilled);
        // 0.94 x 255 = 239.7, and the fraction is dropped rather than rounded up to 240. The next
        // check puts the alpha back to show that red, green and blue are untouched.
        EXPECT_EQ(bg.color.a, 239);
        EXPECT_EQ(bg.color.with_alpha(pal.bg.a), pal.bg);
        // Inset by 1.5 pixels; radius half the inner height, whole pixels.
        EXPECT_FLOAT_EQ(bg.points[0].x, 1.5f);
        EXPECT_FLOAT_EQ(bg.points[0].y, 1.5f);
        EXPECT_FLOAT_EQ(bg.points[1].x, 298.5f);
        EXPECT_FLOAT_EQ(bg.points[1].y, 32.5f);
        EXPECT_FLOAT_EQ(bg.radius, 15.5f);  // round(31 / 2) = 16, held to half the height

        // No tint without pulse or hover; accent x 0.1 while files hover; the pulse wins.
        EXPECT_EQ(d.of(Shape::RectFilled).size(), 1u);
        v.hovering_files = true;
        // This assignment replaces the shapes `bg` refers to, so from here on the checks index `d`
        // afresh.
        d = face.draw(v, {0, 0.94f}, pal);
        ASSERT_EQ(d.of(Shape::RectFilled).size(), 2u);
        EXPECT_EQ(d.painter.shapes[1].color, with_alpha(pal.accent, 0.1f));
        // The hover flag is still set, so this checks precedence: the tint is 0.21 of the accent
        // alone, not a sum or a second layer.
        v.pulse = 1.0f;
        d = face.draw(v, {0, 0.94f}, pal);
        EXPECT_EQ(d.painter.shapes[1].color, with_alpha(pal.accent, 0.21f));

        // Opacity 0.6 keeps 60 % of bg's alpha; above 1 counts as 1.
        EXPECT_EQ(face.draw(CapsuleView{}, {0, 0.6f}, pal).painter.shapes[0].color.a, 153);
        EXPECT_EQ(face.draw(CapsuleView{}, {0, 2.0f}, pal).painter.shapes[0].color, pal.bg);
    }
}

// At 1.5 pixels per point the inner height is 34 - 2 x 1 = 32 points, or 48 pixels. Half of that
// is 24 pixels, which is 16 points as recorded by the painter.
TEST(CapsuleFace, HighDpiInsetAndRadiusInWholePixels) {
    GeometryInput in;
    in.scale = 1.5f;
    Face face(in);
    Drawn d = face.draw(CapsuleView{});
    ASSERT_FALSE(d.painter.shapes.empty());
    const Shape& bg = d.painter.shapes[0];
    EXPECT_FLOAT_EQ(bg.points[0].y, 1.0f);  // 1.5 pixels = 1 point
    EXPECT_FLOAT_EQ(bg.points[1].y, 33.0f);
    EXPECT_FLOAT_EQ(bg.radius, 24.0f / 1.5f);  // round(1.5 x 32 / 2) pixels
}

// The limits belong to the higher step: 74 is still accent, 75 is already warn and 90 is already
// danger.
TEST(CapsuleFace, GaugeColoursFollowThresholds) {
    struct Case {
        float value;
        // A pointer to a palette field, so that a case names its colour without holding a value
        // from a particular palette; `pal.*c.colour` reads it.
        Color DozadaPalette::*colour;
    };
    const Case cases[] = {
        {74.0f, &DozadaPalette::accent},
        {75.0f, &DozadaPalette::warn},
        {90.0f, &DozadaPalette::danger},
    };
    const DozadaPalette pal = light_palette();
    for (const Case& c : cases) {
        Face face;
        CapsuleView v;
        v.cpu_shown = true;
        v.cpu = c.value;
        Drawn d = face.draw(v, {0, 1}, pal);
        auto fills = d.of(Shape::RectFilled);
        // Only CPU is shown, so exactly one gauge follows the background and the indexes 1 and 2
        // are its track and fill.
        ASSERT_EQ(fills.size(), 3u) << c.value;  // background, track, fill
        EXPECT_EQ(fills[1].color, pal.track);
        EXPECT_EQ(fills[2].color, pal.*c.colour) << c.value;
        // An 18 x 3 bar ending 5 points left of the value.
        const dgui::DrawnText* value = d.text(fmt::format("{:.0f}%", c.value));
        ASSERT_NE(value, nullptr);
        EXPECT_FLOAT_EQ(fills[1].points[1].x - fills[1].points[0].x, 18.0f);
        EXPECT_FLOAT_EQ(fills[1].points[1].y - fills[1].points[0].y, 3.0f);
        EXPECT_NEAR(fills[1].points[1].x, value->pos.x - 5, 1e-3);
        // The fill grows in proportion to the value and is not snapped to whole points: 75 gives
        // 18 x 0.75 = 13.5.
        EXPECT_NEAR(fills[2].points[1].x - fills[2].points[0].x, 18.0f * c.value / 100, 1e-3);
    }
}

TEST(CapsuleFace, LiveLineLeavesRoomAndGaugesGiveWay) {
    // With a live line, a gauge must leave 70 points after the date, else 24.
    GeometryInput in;
    // At 172 the unread badge is hidden, as it needs more than 180, so only the memory gauge
    // competes with the live line for room.
    in.capsule_width = 172;
    Face face(in);
    CapsuleView v = full_view();
    v.date_text.clear();
    v.net_shown = v.cpu_shown = false;
    Drawn without = face.draw(v);
    // The sole change between the two frames, so the missing gauge can only come from the larger
    // room the live line claims.
    v.capsule_text = "会议 10:30";
    Drawn with = face.draw(v);
    EXPECT_NE(without.text("80%"), nullptr);
    EXPECT_EQ(with.text("80%"), nullptr);
    ASSERT_NE(with.text("会议 10:30"), nullptr);
    EXPECT_EQ(with.text("会议 10:30")->em, 11.0f);

    // A long line is cut with "…" before the right edge.
    Face wide;
    v = CapsuleView{};
    v.time_text = "09:05";
    v.capsule_text = std::string(200, 'x');
    Drawn d = wide.draw(v);
    const dgui::DrawnText* line = nullptr;
    // The cut length depends on the fonts, so the line is found by its beginning instead of its
    // full text.
    for (const auto& t : d.texts)
        if (t.text.starts_with("xx"))
            line = &t;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text.ends_with("…"));
    EXPECT_LE(line->pos.x + line->size.x, 300 - 0.34f * 34 + 1e-3);
    // With no date, the text starts 22 points after the clock: the usual gap of 6, then 16 that
    // leave room for the bell.
    EXPECT_NEAR(line->pos.x, d.text("09:05")->pos.x + d.text("09:05")->size.x + 6 + 16, 1e-3);
}

TEST(CapsuleFace, PulseRingsBellAndBounce) {
    Face face;
    const DozadaPalette pal = dark_palette();
    CapsuleView v;
    v.time_text = "09:05";
    v.capsule_text = "喝水";

    // Without a pulse the bell is still drawn but has no rings. This frame gives the resting
    // positions against which the bounce is measured.
    Drawn calm = face.draw(v, {0, 1}, pal);
    EXPECT_TRUE(calm.of(Shape::CircleFilled).empty());
    auto bell = calm.of(Shape::Circle);  // the bell's dome
    ASSERT_EQ(bell.size(), 1u);
    EXPECT_FLOAT_EQ(bell[0].radius, 0.6f * 11.5f / 2);
    EXPECT_EQ(bell[0].color, pal.accent);
    const float bx = bell[0].points[0].x;
    const float text_x = calm.text("喝水")->pos.x;
    EXPECT_NEAR(text_x - bx, 10.0f, 1e-3);  // bell at after_date + 6, text at + 16

    v.pulse = 1.0f;
    v.pulse_age = 0.2f;  // phase 0.235 of the bell's bounce
    Drawn loud = face.draw(v, {0, 1}, pal);
    auto rings = loud.of(Shape::CircleFilled);
    ASSERT_EQ(rings.size(), 3u);
    const float radii[] = {12, 8.5f, 5.5f};
    const float ks[] = {0.08f, 0.11f, 0.16f};
    const float phase = 0.2f / 0.85f;
    // A decaying sine with two swings per 0.85 seconds. At phase 0.235 it gives about 4.8 x 0.347
    // x 0.184 = 0.31 points; the bell and rings move by all of it, the text by 0.35 of it, about
    // 0.11.
    const float bounce = 4.8f * std::exp(-4.5f * phase) * std::sin(2 * 3.14159265f * 2 * phase);
    // The rings come largest and faintest first, so the smaller, stronger ones lie on top.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(rings[i].radius, radii[i]);
        EXPECT_EQ(rings[i].color, with_alpha(pal.accent, ks[i]));
        EXPECT_NEAR(rings[i].points[0].x, bx + bounce, 1e-3);
    }
    EXPECT_NEAR(loud.of(Shape::Circle)[0].points[0].x, bx + bounce, 1e-3);
    EXPECT_NEAR(loud.text("喝水")->pos.x, text_x + bounce * 0.35f, 1e-3);

    // The live line needs 40 points between the date and the right end.
    GeometryInput in;
    in.capsule_width = 150;
    Face narrow(in);
    // The long clock text uses up the width: the right end is at 150 - 11.56 = 138.44, and fewer
    // than 40 points remain before it, so the live line is dropped whole rather than cut.
    v.time_text = "12:07:03 AM";
    EXPECT_EQ(narrow.draw(v).text("喝水"), nullptr);
}

TEST(CapsuleFace, ExpandedHeaderHasCloseButtonAndNoBackground) {
    GeometryInput in;
    in.expanded = true;
    in.expand_t = 1.0f;
    Face face(in);
    const DozadaPalette pal = dark_palette();
    CapsuleView v;
    v.time_text = "09:05";
    Drawn d = face.draw(v, {1.0f, 0.94f}, pal);
    // The clock moves to the window's left edge + 16; no fill is laid under it.
    ASSERT_NE(d.text("09:05"), nullptr);
    EXPECT_NEAR(d.text("09:05")->pos.x, 16.0f, 1e-3);
    EXPECT_TRUE(d.of(Shape::RectFilled).empty());
    auto lines = d.of(Shape::Line);
    ASSERT_EQ(lines.size(), 2u);  // the close cross, side 8 around (388 - 16 - 4, 17)
    EXPECT_NEAR(lines[0].points[0].x, 364.0f, 1e-3);
    EXPECT_NEAR(lines[0].points[1].x, 372.0f, 1e-3);
    EXPECT_EQ(lines[0].width, 1.25f);
    EXPECT_EQ(lines[0].color, pal.text_dim);

    // Halfway: the background is gone from 0.02 on, the cross fades with t.
    d = face.draw(v, {0.5f, 0.94f}, pal);
    EXPECT_TRUE(d.of(Shape::RectFilled).empty());
    EXPECT_EQ(d.of(Shape::Line)[0].color, with_alpha(pal.text_dim, 0.5f));
    // Near the closed end the cross is left out altogether, not drawn almost transparent.
    d = face.draw(v, {0.01f, 0.94f}, pal);
    EXPECT_TRUE(d.of(Shape::Line).empty());
}

// The collapsed click hits the middle of the 300 x 34 capsule. The open clicks aim at the centre
// of the cross, the header left of it, and a point below the header, and at most one of the two
// flags may be set each time.
TEST(CapsuleFace, ClicksOnCapsuleAndClose) {
    CapsuleView v;
    v.time_text = "09:05";
    Face collapsed;
    CapsuleClicks c = collapsed.click({150, 17}, v, {0, 1});
    EXPECT_TRUE(c.capsule);
    EXPECT_FALSE(c.close);

    GeometryInput in;
    in.expanded = true;
    in.expand_t = 1.0f;
    Face expanded(in);
    c = expanded.click({368, 17}, v, {1, 1});
    EXPECT_TRUE(c.close);
    EXPECT_FALSE(c.capsule);  // the button takes the click from the area below
    c = expanded.click({150, 17}, v, {1, 1});
    EXPECT_TRUE(c.capsule);
    EXPECT_FALSE(c.close);
    c = expanded.click({150, 100}, v, {1, 1});  // the panel body is not the header
    EXPECT_FALSE(c.capsule);
}

}  // namespace
}  // namespace doz::dozada

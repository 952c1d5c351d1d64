#include <gtest/gtest.h>

#include "recording_painter.hpp"
#include "ui/widgets/icons.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {
namespace {

using testing::RecordingPainter;
using testing::Shape;

// Two opaque colours that differ, so a test can tell which argument reached which shape. kNone has
// alpha 0, which counts as no fill at all.
const Color kInk = Color::rgba(10, 20, 30, 255);
const Color kOther = Color::rgba(200, 100, 50, 255);
const Color kNone = Color::rgba(0, 0, 0, 0);

void expect_point(Vec2 p, float x, float y) {
    EXPECT_NEAR(p.x, x, 1e-4) << "x";
    EXPECT_NEAR(p.y, y, 1e-4) << "y";
}

// The defaults put a side of 10 around (100, 200), so the icon's box is 95..105 by 195..205 and
// offsets scale with the half side, 5. Each call uses a fresh painter, so shape 0 is the icon's
// first.
std::vector<Shape> icon(IconKind kind, float cx = 100, float cy = 200, float s = 10,
                        float width = 1.5f, std::optional<Color> backdrop = std::nullopt) {
    RecordingPainter p;
    paint_icon(p, cx, cy, s, kind, kInk, width, backdrop);
    return p.shapes;
}

TEST(IconPainter, CloseIsTwoDiagonals) {
    auto s = icon(IconKind::Close);
    ASSERT_EQ(s.size(), 2u);
    expect_point(s[0].points[0], 95, 195);
    expect_point(s[0].points[1], 105, 205);
    expect_point(s[1].points[0], 105, 195);
    expect_point(s[1].points[1], 95, 205);
    EXPECT_EQ(s[0].width, 1.5f);
    EXPECT_EQ(s[0].color, kInk);
}

TEST(IconPainter, TrashRoundingStaysInPoints) {
    for (float side : {10.0f, 40.0f}) {
        auto s = icon(IconKind::Trash, 100, 200, side);
        // The corner radius is 2 at side 10 and at side 40: it does not grow with the icon, while
        // the positions below do. The lid, for example, is at 200 - 0.55 * 5 = 197.25.
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[2].kind, Shape::RectOutline);
        EXPECT_EQ(s[2].radius, 2.0f);
    }
    auto s = icon(IconKind::Trash);
    expect_point(s[0].points[0], 95, 197.25f);
    expect_point(s[0].points[1], 105, 197.25f);
    expect_point(s[1].points[0], 97.75f, 195.5f);
    expect_point(s[1].points[1], 102.25f, 195.5f);
    expect_point(s[2].points[0], 96.75f, 197.5f);
    expect_point(s[2].points[1], 103.25f, 204.5f);
}

TEST(IconPainter, BubblesBackdropHidesBackBubble) {
    auto plain = icon(IconKind::Bubbles);
    ASSERT_EQ(plain.size(), 4u);
    auto hidden = icon(IconKind::Bubbles, 100, 200, 10, 1.1f, kOther);
    ASSERT_EQ(hidden.size(), 5u);
    EXPECT_EQ(hidden[0].kind, Shape::RectOutline);  // back bubble
    EXPECT_EQ(hidden[1].kind, Shape::RectFilled);   // front fill between the outlines
    EXPECT_EQ(hidden[1].color, kOther);
    EXPECT_EQ(hidden[2].kind, Shape::RectOutline);
    // The fill has to cover just the area of the front outline: smaller would let the back bubble
    // show inside it, larger would spill past it.
    EXPECT_EQ(hidden[1].points, hidden[2].points);
    EXPECT_FLOAT_EQ(hidden[1].radius, 0.46f * 5);
    // Other kinds ignore the backdrop.
    EXPECT_EQ(icon(IconKind::Bubble, 100, 200, 10, 1.1f, kOther).size(), 3u);
}

TEST(IconPainter, FilledShapesIgnoreStrokeWidth) {
    struct Case {
        IconKind kind;
        size_t strokes, fills;
    };
    const Case cases[] = {
        {IconKind::Play, 0, 1},
        {IconKind::Pause, 0, 2},
        {IconKind::Previous, 1, 1},
        {IconKind::Next, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // The same icon at two stroke widths: fills must keep their points, and strokes must take
        // the new width.
        auto thin = icon(c.kind, 0, 0, 12, 1.0f);
        auto thick = icon(c.kind, 0, 0, 12, 4.0f);
        size_t strokes = 0, fills = 0;
        for (size_t i = 0; i < thin.size(); ++i) {
            bool fill = thin[i].kind == Shape::Triangle || thin[i].kind == Shape::RectFilled;
            (fill ? fills : strokes)++;
            if (fill) {
                EXPECT_EQ(thin[i].points, thick[i].points);
                EXPECT_EQ(thin[i].color, kInk);
            } else {
                EXPECT_EQ(thick[i].width, 4.0f);
            }
        }
        EXPECT_EQ(strokes, c.strokes);
        EXPECT_EQ(fills, c.fills);
    }
    auto play = icon(IconKind::Play, 0, 0, 10);
    // The tip of the triangle lies on the centre line, 0.78 of the half side to the right: 0.78 *
    // 5 = 3.9.
    expect_point(play[0].points[1], 3.9f, 0);
}

TEST(IconPainter, GaugeArcPoints) {
    auto s = icon(IconKind::Gauge);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0].kind, Shape::Polyline);
    EXPECT_FALSE(s[0].closed);
    // 13 points make 12 segments, so index 6 is the middle of the arc and its top. The arc runs
    // from the left end over the top to the right end and stays open.
    ASSERT_EQ(s[0].points.size(), 13u);
    expect_point(s[0].points[0], 95, 200);
    expect_point(s[0].points[6], 100, 195);
    expect_point(s[0].points[12], 105, 200);
}

TEST(IconPainter, EveryKindDrawsAndSunRaysGoClockwise) {
    // The loop takes SaveToBox as the last kind; one declared after it would not be visited.
    for (int k = 0; k <= int(IconKind::SaveToBox); ++k)
        EXPECT_FALSE(icon(IconKind(k)).empty()) << k;
    auto sun = icon(IconKind::Sun);
    // Shape 0 precedes the rays, so ray n is shape n. The first ray points right and ends at (105,
    // 200).
    ASSERT_EQ(sun.size(), 7u);
    // The second ray points down-right (60 degrees, y down).
    EXPECT_GT(sun[2].points[1].x, 100);
    EXPECT_GT(sun[2].points[1].y, 200);
    expect_point(sun[1].points[1], 105, 200);
    EXPECT_EQ(icon_for_source(InboxSource::wechat), IconKind::Bubbles);
    EXPECT_EQ(icon_for_source(InboxSource::system), IconKind::Bell);
}

TEST(RoundedRect, RadiusClampAndWhatIsAdded) {
    struct Case {
        const char* name;
        Rect r;
        float radius;
        Color fill;
        Stroke stroke;
        size_t shapes;
        float want_r;        // rounding of the fill when there is one
        size_t outline_pts;  // 0 without an outline
    };
    // A radius of 50 on a height of 40 is clamped to 20, and a negative one to 0. A rounded
    // outline has 84 points, 21 for each corner; at radius 0.4 the corners are single points, 4 in
    // all. A transparent fill or a stroke of width 0 adds no shape, and a rectangle without a
    // positive width and height adds none either.
    const Case cases[] = {
        {"radius beyond half the height", {0, 0, 100, 40}, 50, kInk, {1, kOther}, 2, 20, 84},
        {"small radius: plain corners", {0, 0, 100, 40}, 0.4f, kInk, {1, kOther}, 2, 0.4f, 4},
        {"negative radius", {0, 0, 100, 40}, -3, kInk, {}, 1, 0, 0},
        {"outline only", {0, 0, 100, 40}, 10, kNone, {1, kOther}, 1, 0, 84},
        {"zero stroke width: fill only", {0, 0, 100, 40}, 10, kInk, {0, kOther}, 1, 10, 0},
        {"empty rectangle", {10, 10, 10, 50}, 4, kInk, {1, kOther}, 0, 0, 0},
        {"inverted rectangle", {10, 10, 50, 5}, 4, kInk, {1, kOther}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter p;
        paint_rounded_rect(p, c.r, c.radius, c.fill, c.stroke);
        ASSERT_EQ(p.shapes.size(), c.shapes);
        for (const Shape& s : p.shapes) {
            if (s.kind == Shape::RectFilled) {
                EXPECT_FLOAT_EQ(s.radius, c.want_r);
            }
            if (s.kind == Shape::Polyline) {
                EXPECT_TRUE(s.closed);
                EXPECT_EQ(s.points.size(), c.outline_pts);
                EXPECT_EQ(s.color, kOther);
            }
        }
        if (c.shapes == 2) {
            EXPECT_EQ(p.shapes[0].kind, Shape::RectFilled);  // fill under the outline
        }
    }
}

TEST(RoundedRect, OutlineArcEnds) {
    auto pts = rounded_rect_outline({0, 0, 100, 40}, 10);
    ASSERT_EQ(pts.size(), 84u);
    // Each corner's arc takes 21 points: 0..20, 21..41, 42..62 and 63..83. The indices are the
    // first and last of each, where the arc meets the straight edges, going clockwise on screen
    // from the left edge.
    const struct {
        size_t i;
        float x, y;
    } want[] = {{0, 0, 10},    {20, 10, 0},  {21, 90, 0},  {41, 100, 10},
                {42, 100, 30}, {62, 90, 40}, {63, 10, 40}, {83, 0, 30}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.i);
        expect_point(pts[w.i], w.x, w.y);
    }
}

TEST(ProgressBar, TrackAndFill) {
    struct Case {
        float fraction;
        size_t shapes;
        float fill_w;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The track is 100 wide, so the fill's width is 100 times the fraction. 1.7 is held at the
    // full 100, while a negative fraction or NaN leaves the track alone.
    const Case cases[] = {
        {0.5f, 2, 50}, {0.01f, 1, 0},  // 1 point wide is not more than 1
        {0.02f, 2, 2}, {1.7f, 2, 100}, {-0.5f, 1, 0}, {nan, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        RecordingPainter p;
        draw_progress_bar(p, {10, 20, 110, 26}, c.fraction, kInk, kOther);
        ASSERT_EQ(p.shapes.size(), c.shapes);
        EXPECT_EQ(p.shapes[0].color, kOther);
        EXPECT_EQ(p.shapes[0].radius, 3.0f);
        if (c.shapes == 2) {
            EXPECT_EQ(p.shapes[1].color, kInk);
            EXPECT_EQ(p.shapes[1].radius, 3.0f);
            expect_point(p.shapes[1].points[0], 10, 20);
            expect_point(p.shapes[1].points[1], 10 + c.fill_w, 26);
        }
    }
    // A track of zero width draws nothing, not even its background.
    RecordingPainter p;
    draw_progress_bar(p, {0, 0, 0, 6}, 0.5f, kInk, kOther);
    EXPECT_TRUE(p.shapes.empty());
}

// Every character 10 points wide, the ellipsis too; counts the measurements.
struct FixedWidth {
    // A pointer, so copies of the functor add to one count.
    int* calls;
    float operator()(std::string_view s) const {
        ++*calls;
        float n = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped: the three bytes
        // of "任" count once, 10 points.
        for (char c : s)
            if ((uint8_t(c) & 0xC0) != 0x80)
                ++n;
        return n * 10;
    }
};

TEST(Ellipsize, CutsWholeCharacters) {
    struct Case {
        const char* text;
        float max;
        const char* want;
    };
    // At 59, "abcd…" is 50 wide and a fifth letter would make it 60. At 35, "任务…" is 30 and one
    // more character would make it 40.
    const Case cases[] = {
        {"abcdef", 60, "abcdef"},  // fits exactly
        {"abcdef", 59, "abcd…"},
        {"任务清单很长", 35, "任务…"},  // never half a character
        {"abcdef", 15, "…"},            // not even one character with the ellipsis
        {"abcdef", 5, "…"},             // the ellipsis alone, whatever its width
        {"abcdef", 0, ""},
        {"abcdef", -1, ""},
        {"", 10, ""},
    };
    for (const Case& c : cases) {
        int calls = 0;
        EXPECT_EQ(ellipsize_to_width(c.text, c.max, FixedWidth{&calls}), c.want)
            << c.text << " " << c.max;
    }
}

TEST(Ellipsize, BinarySearchMeasuresLogarithmically) {
    std::string text(1000, 'x');
    int calls = 0;
    // 49 letters and the ellipsis are 500 wide; 50 letters would make 510, over 505.
    std::string want(49, 'x');
    want += "…";
    EXPECT_EQ(ellipsize_to_width(text, 505, FixedWidth{&calls}), want);
    EXPECT_LE(calls, 12);  // one whole measurement and about log2(1000) more
}

}  // namespace
}  // namespace doz::dozada

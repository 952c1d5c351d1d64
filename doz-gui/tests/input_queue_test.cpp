/*
 * These tests feed window input into the queue and check how it is cut into slices, one slice for
 * each toolkit frame, so that no press, key or character is lost or reordered. The first group
 * drives the queue directly: events are pushed, slices are taken, and their sizes or contents are
 * compared. The fixture after it sends the same kinds of events through a headless toolkit, one
 * slice a frame, and checks what buttons and text edits make of them. Two times matter: the window
 * system's milliseconds place a late press among keys, while the seconds set on an event decide
 * double clicks.
 */
#include "dgui/input_queue.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "dgui/response.hpp"
#include "dtest/headless.hpp"

using namespace dgui;
using dtest::Headless;

namespace {

RawInput press(int button, Vec2 at = {10, 10}) {
    return RawInput::button_event(button, true, at, {}, 0);
}
RawInput release(int button, Vec2 at = {10, 10}) {
    return RawInput::button_event(button, false, at, {}, 0);
}
RawInput key(Key k, bool down, Mods mods = {}) {
    return RawInput::key_event(KeyEvent{k, down, false, mods}, Headless::native_key(k), 0);
}
// Differs from a plain key press only in the repeat flag, which lets it share a slice with the
// press before it.
RawInput repeat(Key k) {
    return RawInput::key_event(KeyEvent{k, true, true, {}}, Headless::native_key(k), 0);
}
RawInput text(char32_t c) {
    return RawInput::text_event(c, 0);
}
RawInput move(Vec2 p) {
    return RawInput::move_event(p, 0);
}
// `e` with the window system's time.
RawInput at_ms(RawInput e, uint32_t ms) {
    e.server_ms = ms;
    return e;
}

// Pushes everything first, then counts how many events each take removes. The loop ends only
// because a queue with no hold on it gives up at least one event per take.
std::vector<size_t> slice_sizes(const std::vector<RawInput>& events) {
    InputQueue q;
    for (const RawInput& e : events)
        q.push(e);
    std::vector<size_t> sizes;
    while (!q.empty()) {
        const size_t before = q.size();
        q.take();
        sizes.push_back(before - q.size());
    }
    return sizes;
}

}  // namespace

TEST(InputQueue, SlicesEndWhereTheToolkitWouldLoseAChange) {
    const Mods shift{false, true, false, false};
    struct Case {
        const char* what;
        std::vector<RawInput> events;
        std::vector<size_t> slices;
    };
    // The sizes in a row add up to its number of events. In the drag, the first move goes alone,
    // the press goes alone, the two moves made with the button down share a slice, and the release
    // goes alone: 1, 1, 2, 1.
    const std::vector<Case> cases = {
        {"a click", {press(0), release(0)}, {1, 1}},
        {"a double click", {press(0), release(0), press(0), release(0)}, {1, 1, 1, 1}},
        {"one button change a frame", {press(0), press(1), release(0)}, {1, 1, 1}},
        {"a drag is seen held at every step",
         {move({1, 1}), press(0), move({5, 5}), move({9, 9}), release(0)},
         {1, 1, 2, 1}},
        {"moves and the wheel coalesce",
         {move({1, 1}), RawInput::wheel_event({0, 1}, 0), move({2, 2})},
         {3}},
        {"a key tapped", {key(Key::backspace, true), key(Key::backspace, false)}, {1, 1}},
        {"auto-repeats change nothing",
         {key(Key::left, true), repeat(Key::left), repeat(Key::left)},
         {3}},
        {"a letter and its character", {key(Key::a, true), text('a'), key(Key::a, false)}, {2, 1}},
        {"a character with shift held",
         {key(Key::unknown, true), key(Key::a, true, shift), text('A'), key(Key::a, false, shift)},
         {3, 1}},
        {"a character waits for the edit before it",
         {key(Key::backspace, true), text('y'), key(Key::backspace, false)},
         {1, 2}},
        {"characters before an edit go together", {text('x'), key(Key::backspace, true)}, {2}},
        {"keys after a press wait for the focus it moves",
         {press(0), key(Key::a, true), text('a'), release(0)},
         {1, 3}},
        {"characters after a press too", {press(0), text('0'), release(0)}, {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slice_sizes(c.events), c.slices) << c.what;
}

TEST(InputQueue, HeldCharactersWaitInOrderForALaterSlice) {
    InputQueue q;
    q.push(key(Key::a, true));
    q.push(text('a'));
    q.push(key(Key::a, false));
    // The argument keeps characters back: the key press goes, and the slice ends at the character.
    InputSlice held = q.take(true);
    EXPECT_EQ(held.keys.size(), 1u) << "what comes before the character goes";
    EXPECT_TRUE(held.text.empty());
    EXPECT_EQ(q.size(), 2u);
    // The key release behind the character must not overtake it, so this take removes nothing.
    EXPECT_TRUE(q.take(true).empty()) << "a character first in the queue keeps it all";
    EXPECT_EQ(q.size(), 2u);
    // The press left in an earlier slice, so the release can now go together with the character,
    // and one take empties the queue.
    InputSlice next = q.take();
    EXPECT_EQ(next.text, std::vector<char32_t>{U'a'});
    EXPECT_TRUE(q.empty());
}

// A window manager that focuses on a click holds the press while the keys typed after it
// reach the window: the press goes before them by the window system's times, and keys
// wait while a press the system saw is on its way.
TEST(InputQueue, APressHeldBackGoesBeforeTheKeysTypedAfterIt) {
    // Writes slices as text: v for a button press, ^ for a release, the character itself for typed
    // ones, and a bar after each slice. Other events leave no mark. It stops when the queue is not
    // ready, which can be before it is empty.
    auto kinds = [](InputQueue& q) {
        std::string out;
        while (q.ready()) {
            InputSlice s = q.take();
            for (const InputEvent& e : s.events.events) {
                if (const auto* b = std::get_if<MouseButtonEvent>(&e))
                    out += b->pressed ? 'v' : '^';
                else if (const auto* c = std::get_if<CharEvent>(&e))
                    out += char(c->code_point);
            }
            out += '|';
        }
        return out;
    };
    {
        // Press 100 and release 101 arrive after the keys of 200 and 210 but are put before them
        // and behind the key of 90, giving x, press, release, 0, 1, 2. The slice ends after the
        // press, so the digits come a frame later.
        InputQueue q;
        q.push(at_ms(text('x'), 90));  // typed before the click: stays first
        q.push(at_ms(text('0'), 200));
        q.push(at_ms(text('1'), 210));
        q.push(at_ms(press(0), 100));
        q.push(at_ms(release(0), 101));
        q.push(at_ms(text('2'), 220));
        EXPECT_EQ(kinds(q), "xv|^012|");
    }
    {
        InputQueue q;
        q.push(at_ms(text('x'), 90));
        // Keys later than 100 now wait; the one of 90 is earlier and still goes.
        q.hold_keyboard(100);
        q.push(at_ms(text('0'), 200));
        EXPECT_TRUE(q.ready());
        EXPECT_EQ(kinds(q), "x|") << "what came before the hold goes";
        EXPECT_FALSE(q.ready());
        // A take while the queue is not ready returns nothing and loses nothing: the 0 still comes
        // out below.
        EXPECT_TRUE(q.take().empty());
        q.push(at_ms(press(0), 100));
        // The press itself ends the hold, with no call to release_hold.
        EXPECT_FALSE(q.holding());
        q.push(at_ms(release(0), 101));
        EXPECT_EQ(kinds(q), "v|^0|");
    }
    {
        // The press never comes (the window manager kept it): the keys go when let go.
        InputQueue q;
        q.hold_keyboard(100);
        q.push(at_ms(text('0'), 200));
        q.push(move({3, 3}));
        // The move is queued behind the held key and waits with it, so the order is kept.
        EXPECT_FALSE(q.ready());
        q.release_hold();
        EXPECT_EQ(kinds(q), "0|");
        EXPECT_TRUE(q.empty());
    }
}

TEST(InputQueue, TheProgramSeesEveryEventInOrderAcrossSlices) {
    InputQueue q;
    q.push(press(1, {4, 5}));
    q.push(release(1, {4, 5}));
    q.push(RawInput::button_event(3, true, {4, 5}, {}, 0));  // a side button: toolkit only
    q.push(RawInput::wheel_event({0, 0.001f}, 0));           // under the dead zone
    std::vector<InputEvent> seen;
    for (bool first = true; !q.empty(); first = false) {
        InputSlice s = q.take();
        // No move was queued, so the first slice must take its pointer position from the press.
        if (first) {
            EXPECT_EQ(s.pointer, (std::optional<Vec2>(Vec2{4, 5})));
        }
        seen.insert(seen.end(), s.events.events.begin(), s.events.events.end());
    }
    // Four events went in and two are reported. This has to be an assertion, since the lines below
    // index both.
    ASSERT_EQ(seen.size(), 2u);
    const auto* down = std::get_if<MouseButtonEvent>(&seen[0]);
    const auto* up = std::get_if<MouseButtonEvent>(&seen[1]);
    ASSERT_TRUE(down && up);
    EXPECT_TRUE(down->pressed);
    EXPECT_FALSE(up->pressed);
    EXPECT_EQ(down->button, MouseButton::secondary);
}

// Through the toolkit, as the window hands it: everything that arrived during one slow
// frame is queued at once.
class QueuedInput : public ::testing::Test {
  protected:
    // Frames until the queue is empty, and one more.
    template <class F>
    void run(F&& body) {
        // The bound of 20 frames turns a queue that never drains into a failed check below instead
        // of a hang. With nothing queued, the body still runs once.
        for (int i = 0; i < 20 && h_.queued(); ++i)
            h_.frame([&](const FrameInput&) { body(); });
        h_.frame([&](const FrameInput&) { body(); });
        EXPECT_FALSE(h_.queued());
    }
    void queue_at(RawInput e, double t) {
        e.time_secs = t;
        h_.queue(e);
    }

    Headless h_{{400, 300}};
};

TEST_F(QueuedInput, APressAndReleaseInOneFrameIsOneClick) {
    int clicks = 0, secondaries = 0;
    auto view = [&] {
        Response r = allocate(Rect{100, 100, 200, 140}, "btn", Sense::click);
        clicks += r.clicked;
        secondaries += r.secondary;
    };
    // The pointer rests on the button for a frame before the presses, so they land on something
    // already hovered.
    h_.move_mouse({150, 120});
    run(view);
    const double t = h_.now_secs();
    queue_at(press(0, {150, 120}), t + 0.001);
    queue_at(release(0, {150, 120}), t + 0.002);
    queue_at(press(1, {150, 120}), t + 0.003);
    queue_at(release(1, {150, 120}), t + 0.004);
    run(view);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(secondaries, 1);
}

TEST_F(QueuedInput, ADoubleClickInOneSlowFrameStaysADoubleClick) {
    // Frames slower than the double-click time: only the events' own times can tell.
    h_.set_frame_secs(0.4);
    int clicks = 0, doubles = 0;
    auto view = [&] {
        Response r = allocate(Rect{100, 100, 200, 140}, "btn", Sense::click);
        clicks += r.clicked;
        doubles += r.double_clicked;
    };
    h_.move_mouse({150, 120});
    run(view);
    const double t = h_.now_secs();
    // Even steps press and odd ones release, at 0.01 to 0.04 s. Each takes a slice of its own, so
    // the presses are handled two frames, or 0.8 s, apart, though their own times differ by only
    // 0.02 s.
    for (int i = 0; i < 4; ++i)
        queue_at(RawInput::button_event(0, i % 2 == 0, {150, 120}, {}, 0), t + 0.01 * (i + 1));
    run(view);
    EXPECT_EQ(doubles, 1);
    EXPECT_GE(clicks, 1);
}

// A click on a second edit and characters typed straight after it, all in one slow frame:
// they go to the edit clicked, not to the one that had the keyboard.
TEST_F(QueuedInput, CharactersAfterAClickGoToTheEditClicked) {
    // The toolkit edits these 64 zeroed bytes in place and the strings' size stays 64, so the
    // checks compare up to the first zero through c_str.
    std::string first(64, '\0'), second(64, '\0');
    auto view = [&] {
        // Focus is asked for only at the start; asking in later frames would take it back from the
        // edit clicked.
        if (ImGui::GetFrameCount() <= 2)
            ImGui::SetKeyboardFocusHere();
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        ImGui::InputText("##first", first.data(), first.size());
        ImGui::SetCursorScreenPos(ImVec2(10, 60));
        ImGui::InputText("##second", second.data(), second.size());
    };
    run(view);
    run(view);
    const double t = h_.now_secs();
    // The a and the press share the first slice, so a still goes to the first edit. The digits and
    // the release follow in the next one, once the click has moved the focus.
    queue_at(text('a'), t + 0.001);
    queue_at(press(0, {40, 70}), t + 0.002);
    queue_at(text('0'), t + 0.003);
    queue_at(text('5'), t + 0.004);
    queue_at(release(0, {40, 70}), t + 0.005);
    run(view);
    EXPECT_STREQ(first.c_str(), "a");
    EXPECT_STREQ(second.c_str(), "05");
}

TEST_F(QueuedInput, KeysTappedWithinAFrameEditInOrder) {
    std::string buf = "ab";
    buf.resize(64);
    auto view = [&] {
        if (ImGui::GetFrameCount() <= 2)
            ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##t", buf.data(), buf.size());
    };
    run(view);
    run(view);
    // Cuts the padded buffer at its first zero, so it can be compared with a plain literal.
    auto value = [&] { return std::string(buf.c_str()); };
    ASSERT_EQ(value(), "ab");
    // Focus selects the whole text; Right puts the caret after it.
    h_.queue(key(Key::right, true));
    h_.queue(key(Key::right, false));
    run(view);
    const double t = h_.now_secs();
    // Backspace tapped, then "y" typed while it was still down: the character comes after.
    queue_at(key(Key::backspace, true), t + 0.001);
    // Backspace goes down in one slice, and y with the key's release in the next: ab becomes a,
    // then ay.
    queue_at(text('y'), t + 0.002);
    queue_at(key(Key::backspace, false), t + 0.003);
    run(view);
    EXPECT_EQ(value(), "ay");
    // Two taps in one frame are two deletions.
    const double t2 = h_.now_secs();
    // Press, release, press, release take four slices, so the toolkit sees the key go up between
    // the two deletions: ay, a, empty.
    for (int i = 0; i < 4; ++i)
        queue_at(key(Key::backspace, i % 2 == 0), t2 + 0.001 * (i + 1));
    run(view);
    EXPECT_EQ(value(), "");
    // A character typed with Shift held arrives with Shift seen down.
    bool shift_seen = false;
    auto shifted = [&] {
        view();
        // Latched, because the Shift release is handled in a later frame and the final state would
        // no longer show it. Both conditions must hold in the same frame.
        shift_seen = shift_seen || (ImGui::GetIO().KeyShift && !buf.empty() && buf[0] == 'A');
    };
    const double t3 = h_.now_secs();
    const Mods shift{false, true, false, false};
    // Each Shift event carries the modifiers as they stood before it: none on the press, Shift on
    // the release.
    RawInput shift_down =
        RawInput::key_event(KeyEvent{Key::unknown, true, false, {}}, Headless::kShiftKey, 0);
    RawInput shift_up =
        RawInput::key_event(KeyEvent{Key::unknown, false, false, shift}, Headless::kShiftKey, 0);
    queue_at(shift_down, t3 + 0.001);
    queue_at(key(Key::a, true, shift), t3 + 0.002);
    queue_at(text('A'), t3 + 0.003);
    queue_at(key(Key::a, false, shift), t3 + 0.004);
    queue_at(shift_up, t3 + 0.005);
    run(shifted);
    EXPECT_EQ(value(), "A");
    EXPECT_TRUE(shift_seen);
    // The release carries Shift in its modifiers, and the toolkit must still end with Shift up.
    EXPECT_FALSE(ImGui::GetIO().KeyShift);
}

/*
 * Follows an item's way back to the desktop in two halves joined by a channel. put_back_on_desktop
 * moves the files, drops their records and sends a PutBackPlace for each one that came back; the
 * worker receives these, finds the item in a DesktopView and places it at the wanted point. The
 * tests read the channel directly for the first half and feed the worker scripted views for the
 * second. Waiting is passed in as a function, so retries are added up instead of slept through.
 */
#include "ops/put_back.hpp"
#include "sys/put_back.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "dtest/waits.hpp"
#include "support/ops_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace doz::box {
namespace {

using dtest::TempDir;
using dtest::write_text;
using test::OpsFolders;

class PutBack : public ::testing::Test, protected OpsFolders {
  protected:
    // Everything sent to the worker, in order.
    std::vector<PutBackPlace> sent() {
        std::vector<PutBackPlace> out;
        // Empties the channel without blocking. std::get throws if a message of another kind was
        // sent, which fails the test.
        while (auto r = rx.try_recv())
            out.push_back(std::get<PutBackPlace>(*r.value));
        return out;
    }

    std::pair<doz::Sender<PutBackRequest>, doz::Receiver<PutBackRequest>> channel =
        doz::make_unbounded_channel<PutBackRequest>();
    // References into channel, which must be declared before them. Keeping both ends here holds
    // the channel open for the whole test.
    doz::Sender<PutBackRequest>& tx = channel.first;
    doz::Receiver<PutBackRequest>& rx = channel.second;
};

TEST_F(PutBack, Edges) {
    write_text(lib / "sub" / "deep.txt", "deep");
    write_text(lib / "a.txt", "lib");
    write_text(desk / "a.txt", "desk");
    write_text(desk / "here.txt", "x");
    ASSERT_TRUE(doz::os::set_hidden(desk / "here.txt", true));
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.overrides[dad::path_key(lib / "a.txt")] = "image";
    cfg.hidden.insert(dad::path_key(desk / "here.txt"));
    auto m = model(cfg);
    m.org.config = cfg;

    ItemOutcome out;
    // Four kinds of item in one call: one from a subfolder, one whose name is taken on the
    // desktop, one already there but hidden, and the library itself.
    auto finals =
        put_back_on_desktop(m, {lib / "sub" / "deep.txt", lib / "a.txt", desk / "here.txt", lib},
                            std::pair{10.0, 20.0}, 1.0, tx, out);
    // The library itself is refused; the rest come back, the colliding name numbered.
    const std::vector<fs::path> want = {desk / "deep.txt", desk / "a (1).txt", desk / "here.txt"};
    // The results keep the order of the input, less the refused library.
    EXPECT_EQ(finals, want);
    EXPECT_EQ(out.toast, "已放回桌面 3 项");
    EXPECT_EQ(dtest::read_text(desk / "a (1).txt"), "lib");
    EXPECT_FALSE(doz::os::is_hidden(desk / "here.txt"));
    // The manual category goes when the item leaves the library, and the hidden record goes once
    // the item is visible.
    EXPECT_TRUE(m.org.config.overrides.empty());
    EXPECT_TRUE(m.org.config.hidden.empty());
    auto placed = sent();
    ASSERT_EQ(placed.size(), 3u);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].path, want[i]);
        // All items get the same point; at scale 1.0 the pixels equal the input.
        EXPECT_EQ(placed[i].at, (std::pair<int32_t, int32_t>{10, 20}));
    }

    // Without a point nothing is placed; nothing back gives the failure message; no
    // paths give no message.
    write_text(lib / "b.txt", "x");
    // Cleared before each call, so that an earlier toast cannot pass for a new one.
    out = {};
    put_back_on_desktop(m, {lib / "b.txt"}, std::nullopt, 1.0, tx, out);
    EXPECT_EQ(out.toast, "已放回桌面 1 项");
    EXPECT_TRUE(sent().empty());
    out = {};
    EXPECT_TRUE(
        put_back_on_desktop(m, {lib / "missing.txt"}, std::pair{1.0, 1.0}, 1.0, tx, out).empty());
    EXPECT_EQ(out.toast, "未能放回桌面：文件可能正在使用中");
    EXPECT_TRUE(sent().empty());
    out = {};
    put_back_on_desktop(m, {}, std::pair{1.0, 1.0}, 1.0, tx, out);
    EXPECT_FALSE(out.toast);
}

TEST(PutBackPixels, RoundHalfAwayFromZeroAndSaturate) {
    struct Case {
        double x, y, scale;
        dgui::IPoint want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The product is rounded and then held within the range of int32_t: 7 times 1.5 is 10.5 and
    // gives 11, while 3e9 times 1.5 is 4.5e9 and stops at the limit. NaN needs its own answer, 0,
    // because converting it to an integer is undefined.
    const Case cases[] = {
        {1, 3, 1.5, {2, 5}},              // 1.5 and 4.5
        {-1, -3, 1.5, {-2, -5}},          // halves away from zero
        {100.2, 200.4, 1.5, {150, 301}},  // 150.3 and 300.6
        {nan, 7, 1.5, {0, 11}},
        {3e9, -3e9, 1.5, {INT32_MAX, INT32_MIN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(to_screen_pixels(c.x, c.y, c.scale), c.want);
    }
}

// A desktop view over a list of item paths that shows up after some searches.
struct FakeView final : DesktopView {
    struct Log {
        int searches = 0;
        std::vector<std::pair<std::size_t, dgui::IPoint>> placed;
    };
    std::vector<std::string> items;
    int hidden_searches = 0;  // searches that find nothing yet
    std::optional<dgui::IPoint> origin_at = dgui::IPoint{100, 50};
    std::optional<dgui::IPoint> cell = dgui::IPoint{80, 90};
    bool refuse = false;
    // Shared, so that a test can still read it after the view has been handed to the worker and
    // destroyed.
    std::shared_ptr<Log> log = std::make_shared<Log>();

    std::optional<std::size_t> item_count() override {
        // One call counts as one search. With hidden_searches at 5, calls one to five report no
        // items and the sixth reports them all.
        ++log->searches;
        return log->searches <= hidden_searches ? 0 : items.size();
    }
    std::optional<std::string> item_path(std::size_t i) override { return items.at(i); }
    std::optional<dgui::IPoint> origin() override { return origin_at; }
    std::optional<dgui::IPoint> spacing() override { return cell; }
    bool place(std::size_t i, dgui::IPoint at) override {
        log->placed.emplace_back(i, at);
        return !refuse;
    }
};

TEST(PositionDesktopItem, FindsAndPlacesRelativeToTheView) {
    struct Case {
        const char* name;
        int hidden_searches;
        std::optional<dgui::IPoint> cell;
        int32_t x, y;
        std::optional<dgui::IPoint> placed;
        int sleeps_ms;
    };
    // The target is the screen point less the view's origin and half a cell: 500 - 100 - 40 = 360
    // and 400 - 50 - 45 = 305. Without a usable spacing 50 is taken off on both axes, even if just
    // one side is bad, giving 350 and 300. Negative results become 0, as with 90 - 100 - 40 = -50.
    // The waits add up to 65 ms by the sixth search and 190 ms when the search is given up.
    const Case cases[] = {
        {"half a cell up and left", 0, dgui::IPoint{80, 90}, 500, 400, dgui::IPoint{360, 305}, 0},
        {"no spacing: 50", 0, std::nullopt, 500, 400, dgui::IPoint{350, 300}, 0},
        {"bad spacing: 50", 0, dgui::IPoint{0, 90}, 500, 400, dgui::IPoint{350, 300}, 0},
        {"left of and above the view", 0, dgui::IPoint{80, 90}, 90, 40, dgui::IPoint{0, 0}, 0},
        {"found on the sixth search", 5, dgui::IPoint{80, 90}, 500, 400, dgui::IPoint{360, 305},
         65},
        {"never found", 99, dgui::IPoint{80, 90}, 500, 400, std::nullopt, 190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView v;
        // The wanted item comes second, so index 1 proves a real lookup. It differs in letter
        // case, including the Ä, and must still match.
        v.items = {"/home/u/Desktop/other.txt", "/HOME/U/Desktop/Ärger.TXT"};
        v.hidden_searches = c.hidden_searches;
        v.cell = c.cell;
        int slept = 0;
        bool ok =
            position_desktop_item(v, "/home/u/Desktop/ärger.txt", c.x, c.y,
                                  [&](std::chrono::milliseconds d) { slept += int(d.count()); });
        EXPECT_EQ(ok, c.placed.has_value());
        EXPECT_EQ(slept, c.sleeps_ms);
        if (c.placed) {
            ASSERT_EQ(v.log->placed.size(), 1u);
            EXPECT_EQ(v.log->placed[0].first, 1u);
            EXPECT_EQ(v.log->placed[0].second, *c.placed);
        }
    }
}

// Hands out scripted views and counts what the worker asked for.
struct FakeSource final : DesktopViewSource {
    std::mutex mu;
    std::vector<std::unique_ptr<FakeView>> views;  // guarded by mu: the next ones to hand out
    int acquired = 0;                              // guarded by mu
    std::unique_ptr<DesktopView> acquire() override {
        std::lock_guard lk(mu);
        ++acquired;
        // No view left stands for a desktop that cannot be reached.
        if (views.empty())
            return nullptr;
        auto v = std::move(views.front());
        views.erase(views.begin());
        return v;
    }
};

TEST(DeskPlaceWorker, CachesTheViewAndRefetchesAfterAFailure) {
    const std::string item = "/d/a.txt";
    auto source = std::make_shared<FakeSource>();
    auto stale = std::make_unique<FakeView>();  // lists nothing: the desktop restarted
    auto fresh = std::make_unique<FakeView>();
    fresh->items = {item};
    // The logs are copied out first, because the moves below leave both pointers empty.
    auto stale_log = stale->log;
    auto fresh_log = fresh->log;
    source->views.push_back(std::move(stale));
    source->views.push_back(std::move(fresh));

    auto [tx, rx] = doz::make_unbounded_channel<PutBackRequest>();
    // The first warm-up fetches the stale view. The first placing searches it in vain, drops it
    // and tries again on the fresh one, which then stays for the rest.
    tx.send(PutBackWarmUp{});
    tx.send(PutBackWarmUp{});  // a cached view is kept
    tx.send(PutBackPlace{item, std::pair{500, 400}});
    tx.send(PutBackPlace{item, std::nullopt});
    tx.send(PutBackPlace{item, std::pair{300, 200}});
    // The worker runs on this thread and returns once the closed channel is empty; left open, it
    // would wait forever.
    tx.close();
    int slept = 0;
    desk_place_worker(std::move(rx), source,
                      [&](std::chrono::milliseconds d) { slept += int(d.count()); });

    // Read without the lock, which is fine because the worker has already returned.
    EXPECT_EQ(source->acquired, 2);
    // One full round of searches on the stale view, with the 190 ms of waiting that goes with it;
    // the fresh view answers at once.
    EXPECT_EQ(stale_log->searches, 10);
    EXPECT_EQ(slept, 190);
    // The fresh view placed the first request, then stayed cached for the last one.
    ASSERT_EQ(fresh_log->placed.size(), 2u);
    EXPECT_EQ(fresh_log->placed[0].second, (dgui::IPoint{360, 305}));
    // 300 - 100 - 40 = 160 and 200 - 50 - 45 = 105.
    EXPECT_EQ(fresh_log->placed[1].second, (dgui::IPoint{160, 105}));
}

TEST(DeskPlaceWorker, NoViewLeavesItemsWhereTheyAreAndKeepsServing) {
    TempDir dir;
    write_text(dir / "a.txt", "x");
    ASSERT_TRUE(doz::os::set_hidden(dir / "a.txt", true));
    // Unlike the test above, this starts the worker in the background with the system's own view
    // source, so its effect has to be waited for.
    auto started = start_desk_place_worker(DesktopViewSource::system());
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->send(PutBackWarmUp{}));
    EXPECT_TRUE(started->send(PutBackPlace{dir / "a.txt", std::pair{1, 2}}));
    // The worker makes the item visible even though it cannot place it.
    EXPECT_TRUE(
        dtest::wait_until([&] { return !doz::os::is_hidden(dir / "a.txt"); }, dtest::kWaitMs));
    // Failing to place an item must not end the worker, or later requests would be lost.
    EXPECT_TRUE(started->is_connected());
}

}  // namespace
}  // namespace doz::box

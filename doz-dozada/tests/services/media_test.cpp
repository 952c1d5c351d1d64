/*
 * Tests the media service in three layers: loading cover pictures from file addresses, turning a
 * raw reading into a MediaState, and the worker thread on a real session bus. The bus tests start
 * a private bus, and one also runs mpv with a generated sound file. The worker reports through its
 * rx channel and takes commands through tx, so those tests wait for an update that fits and ignore
 * the others. Dropping the worker handle ends its thread.
 */
#include "services/media.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "clipboard/image.hpp"
#include "peers.hpp"

namespace doz::dozada {
namespace {

using testing::TempDir;

// Every byte of the picture is 90, at four bytes per pixel; only the dimensions matter to these
// tests.
std::string png_of(uint32_t w, uint32_t h) {
    return *encode_png(RgbaImage{std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 90), w, h});
}

TEST(MediaCover, OnlyBoundedLocalImageFiles) {
    TempDir d;
    testing::write_file(d / "wide.png", png_of(1024, 512));
    testing::write_file(d / "small.png", png_of(3, 2));
    // The file starts with a complete 1 × 1 picture, so it is the 3 MiB of zeros behind it that
    // make it unacceptable, not its content.
    testing::write_file(d / "huge.png", png_of(1, 1) + std::string(3u << 20, '\0'));
    testing::write_file(d / "empty.png", "");
    testing::write_file(d / "text.png", "not an image");
    // 16385 is one more than 2^14; the compressed file is small, so the bound on its dimensions
    // has to catch it.
    testing::write_file(d / "tall.png", png_of(1, 16385));
    fs::create_directories(d / "dir.png");
    fs::create_symlink(d / "small.png", d / "link.png");
    auto url = [&](const char* name) { return "file://" + (d / name).string(); };

    auto wide = load_cover(url("wide.png"));
    ASSERT_TRUE(wide);
    // Both sides shrink by the same factor of four, from 1024 × 512, so the shape is kept. Small
    // pictures are not enlarged, as the 3 × 2 one shows.
    EXPECT_EQ(wide->width, 256u);
    EXPECT_EQ(wide->height, 128u);
    // The hash covers the scaled pixels, not the bytes of the file.
    EXPECT_EQ(wide->hash, fnv1a64(wide->rgba.data(), wide->rgba.size()));

    auto small = load_cover(url("small.png"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 3u);
    EXPECT_TRUE(load_cover(url("link.png")));

    for (const char* bad : {"huge.png", "empty.png", "text.png", "tall.png", "dir.png", "none.png"})
        EXPECT_FALSE(load_cover(url(bad))) << bad;
    EXPECT_FALSE(load_cover("https://example.com/cover.png"));
    EXPECT_FALSE(load_cover((d / "small.png").string()));  // a path, not an address
}

TEST(MediaCover, HashIsFnv1a64) {
    // No input gives the FNV offset basis, and a null pointer is accepted when the length is 0.
    EXPECT_EQ(fnv1a64(nullptr, 0), 0xcbf29ce484222325ull);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(fnv1a64(a, 1), 0xaf63dc4c8601ec8cull);
}

TEST(MediaState, FallbacksAndClamps) {
    win::MediaReading r;
    r.title = "t";
    r.position_secs = -3;
    // Without playback data the rate falls back to 1.0 and previous and next are off, but toggling
    // stays on. The position of -3 becomes 0.
    MediaState none = media_state_of(r);  // playback unreadable
    EXPECT_EQ(none.position_secs, 0);
    EXPECT_EQ(none.duration_secs, 0);
    EXPECT_FALSE(none.playing);
    EXPECT_EQ(none.rate, 1.0);
    EXPECT_FALSE(none.can_prev);
    EXPECT_TRUE(none.can_toggle);
    EXPECT_FALSE(none.can_next);

    for (double rate : {0.0, 32.0, -1.0}) {
        // A rate out of range is replaced by 1.0 and not moved to the nearest limit: 32 gives 1.0,
        // not 16. The value 16 itself is still accepted, as the next block shows.
        r.playback = win::MediaPlayback{true, rate, true, false, true};
        EXPECT_EQ(media_state_of(r).rate, 1.0) << rate;
    }
    r.playback = win::MediaPlayback{true, 16.0, true, false, true};
    MediaState s = media_state_of(r);
    EXPECT_EQ(s.rate, 16.0);
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(s.can_prev);
    EXPECT_FALSE(s.can_toggle);
}

// A silent WAV with title and artist tags.
std::string silent_wav(const std::string& title, const std::string& artist) {
    // Copies the number's bytes as they lie in memory. RIFF wants the lowest byte first, so this
    // relies on a little-endian machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
    // The text gets a closing zero and, if its length is then odd, one more, since RIFF chunks
    // begin at even offsets. "Doz Artist" has 10 bytes, becomes 11 and is padded to 12.
    auto sub = [&](const char* tag, std::string text) {
        text.push_back('\0');
        if (text.size() % 2)
            text.push_back('\0');
        return std::string(tag) + u32(static_cast<uint32_t>(text.size())) + text;
    };
    std::string info = "INFO" + sub("INAM", title) + sub("IART", artist);
    // PCM, two channels, 44100 frames a second, 44100 × 4 = 176400 bytes a second, 4 bytes a
    // frame, 16 bits a sample.
    std::string fmt_chunk = u16(1) + u16(2) + u32(44100) + u32(44100 * 4) + u16(4) + u16(16);
    // 30 seconds of zeros at that byte rate; the player test expects this duration.
    std::string data(44100 * 4 * 30, '\0');
    std::string body = "WAVE" + std::string("fmt ") + u32(16) + fmt_chunk + "LIST" +
                       u32(static_cast<uint32_t>(info.size())) + info + "data" +
                       u32(static_cast<uint32_t>(data.size())) + data;
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

class MediaBus : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start"; }

    void start_player() {
        testing::write_file(dir_ / "song.wav", silent_wav("测试曲目 Test Track", "Doz Artist"));
        // The mpris script puts mpv on the session bus, where the worker can find it. Endless
        // looping keeps the track playing until a command pauses it, and the null output needs no
        // sound device.
        auto mpv = win::ChildProcess::spawn(
            "/usr/bin/mpv",
            {"--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--no-video",
             "--no-terminal", "--loop-file=inf", (dir_ / "song.wav").string()});
        ASSERT_TRUE(mpv);
        mpv_.emplace(std::move(*mpv));
    }

    // The next update that satisfies `want`, within the limit.
    template <class F>
    std::optional<MediaUpdate> wait_update(MediaWorker& w, F want) {
        // The limit covers the whole wait, however many updates come in. Those that do not fit are
        // consumed, so a later wait sees only newer ones.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            auto r = w.rx.recv_timeout(std::chrono::milliseconds(500));
            if (r && want(*r.value))
                return std::move(*r.value);
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the player object goes before the folder with its
    // sound file and the bus it talks to.
    testing::SessionBus bus_;
    TempDir dir_;
    std::optional<win::ChildProcess> mpv_;
};

// Must be checked before std::get, which throws when the update holds another alternative.
bool is_session(const MediaUpdate& u) {
    return std::holds_alternative<MediaSessionUpdate>(u);
}

TEST_F(MediaBus, NoPlayerGivesNoSession) {
    auto worker = start_media_thread(true);
    ASSERT_TRUE(worker);
    auto u = wait_update(*worker, [](const MediaUpdate&) { return true; });
    ASSERT_TRUE(u);
    EXPECT_TRUE(std::holds_alternative<MediaNoSession>(*u));
}

TEST_F(MediaBus, PlayerIsReadAndCommandsReachIt) {
    start_player();
    auto worker = start_media_thread(true);
    ASSERT_TRUE(worker);
    // The player fills in its track as it loads it; wait for the whole of it.
    auto playing = wait_update(*worker, [](const MediaUpdate& u) {
        return is_session(u) && std::get<MediaSessionUpdate>(u).state.playing &&
               !std::get<MediaSessionUpdate>(u).state.artist.empty() &&
               std::get<MediaSessionUpdate>(u).state.duration_secs > 0;
    });
    ASSERT_TRUE(playing);
    const MediaState& s = std::get<MediaSessionUpdate>(*playing).state;
    EXPECT_EQ(s.title, "测试曲目 Test Track");
    EXPECT_EQ(s.artist, "Doz Artist");
    EXPECT_NEAR(s.duration_secs, 30.0, 0.5);
    EXPECT_TRUE(s.can_toggle);
    EXPECT_EQ(s.rate, 1.0);

    worker->tx.send(MediaCommand::PlayPause);
    // Updates sent before the command took effect still say playing; the condition passes over
    // them.
    auto paused = wait_update(*worker, [](const MediaUpdate& u) {
        return is_session(u) && !std::get<MediaSessionUpdate>(u).state.playing;
    });
    EXPECT_TRUE(paused);
}

TEST_F(MediaBus, DroppingTheHandleEndsTheThread) {
    {
        auto worker = start_media_thread(true);
        ASSERT_TRUE(worker);
        // Waiting for a first update makes sure that the thread is running before it is counted;
        // the end of this block then destroys the handle.
        ASSERT_TRUE(wait_update(*worker, [](const MediaUpdate&) { return true; }));
        EXPECT_EQ(testing::threads_named("doz-island-media"), 1);
    }
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("doz-island-media") == 0; },
                                    std::chrono::seconds(2)));
}

TEST(MediaUnavailable, UnreachableBusIsTheLastMessage) {
    TempDir d;
    // No socket exists at this path, so connecting fails. The worker still starts, reports the
    // reason as its one message and ends, which disconnects the channel.
    testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-bus").string());
    auto worker = start_media_thread(true);
    ASSERT_TRUE(worker);
    auto r = worker->rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<MediaUnavailable>(*r.value));
    EXPECT_TRUE(std::get<MediaUnavailable>(*r.value).text.starts_with("媒体会话不可用："));
    EXPECT_EQ(worker->rx.recv_timeout(std::chrono::seconds(60)).status, RecvStatus::disconnected);
    // With false no worker is started at all.
    EXPECT_FALSE(start_media_thread(false));
}

}  // namespace
}  // namespace doz::dozada

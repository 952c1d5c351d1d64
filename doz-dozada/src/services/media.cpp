/*
 * Polls the current media session on a worker thread and turns readings into updates for the
 * island. start_media_thread builds the channels, stop flag and exit gate that the thread shares
 * with the returned MediaWorker. In the loop the wait for commands doubles as the timer; a
 * command, a change signal or an elapsed period leads to a read, which goes through media_state_of
 * and, for a new track, load_cover. The followed session, track key and cover are locals of the
 * thread, so they need no lock.
 */
#include "services/media.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "clipboard/image.hpp"
#include "doz/os/clock.hpp"
#include "sys/local_url.hpp"

namespace doz::dozada {

// XOR comes before the multiply, which is what makes this the 1a variant; the product wraps modulo
// 2^64. With size 0 the data pointer is not touched and the starting constant comes back.
uint64_t fnv1a64(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::shared_ptr<const MediaCover> load_cover(std::string_view art_url) {
    // Only a local file: a cover address is never fetched from the network.
    auto bytes = win::read_local_url(art_url, kMediaCoverMaxFileBytes);
    if (!bytes)
        return nullptr;
    auto image = decode_image_file(*bytes);
    if (!image)
        return nullptr;
    RgbaImage fitted = fit_within(*image, kMediaCoverMaxSide);
    auto cover = std::make_shared<MediaCover>();
    // Hashed after scaling, so the value describes the pixels handed out and not the file's
    // encoding.
    cover->hash = fnv1a64(fitted.rgba.data(), fitted.rgba.size());
    cover->width = fitted.width;
    cover->height = fitted.height;
    cover->rgba.assign(fitted.rgba.begin(), fitted.rgba.end());
    return cover;
}

MediaState media_state_of(const win::MediaReading& r) {
    MediaState s;
    s.title = r.title;
    s.artist = r.artist;
    s.album = r.album;
    // The 0.0 must stay the first argument: std::max then returns it for a NaN as well as for a
    // negative value.
    s.position_secs = std::max(0.0, r.position_secs.value_or(0));
    s.duration_secs = std::max(0.0, r.duration_secs.value_or(0));
    if (r.playback) {
        s.playing = r.playback->playing;
        double rate = r.playback->rate.value_or(1.0);
        // A rate of 2.0 is kept, while 0, -1, 20 and NaN all become 1.0.
        s.rate = rate > 0 && rate <= 16.0 ? rate : 1.0;
        s.can_prev = r.playback->can_prev.value_or(false);
        s.can_toggle = r.playback->can_toggle.value_or(true);
        s.can_next = r.playback->can_next.value_or(false);
    }
    return s;
}

void media_session_thread(Sender<MediaUpdate> updates, Receiver<MediaCommand> commands,
                          StopFlag stop, std::unique_ptr<win::MediaSessions> sessions,
                          std::shared_ptr<ExitGate> gate) {
    if (!sessions) {
        auto connected = win::connect_media_sessions();
        if (!connected) {
            updates.send(
                MediaUnavailable{fmt::format("媒体会话不可用：{}", connected.error().message())});
            // There are no sessions to hand over on this path, but the gate must still be left or
            // the handle would wait out its bound.
            if (gate)
                gate->leave();
            return;
        }
        sessions = std::move(*connected);
    }

    std::optional<win::MediaSessionId> subscribed;
    bool changed = false;
    int64_t last_read = os::monotonic_millis();
    // Starts empty, which differs from any string, so the first successful read always looks up
    // the cover.
    std::optional<std::string> last_key;
    std::shared_ptr<const MediaCover> last_cover;

    auto read_once = [&]() -> MediaUpdate {
        last_read = os::monotonic_millis();
        auto current = sessions->current_session();
        // The old session is unfollowed before the new one is followed, so at most one is followed
        // at a time.
        if (!subscribed || !current || !(*subscribed == *current)) {
            if (subscribed)
                sessions->unfollow();
            subscribed.reset();
            if (!current)
                return MediaNoSession{};
            // A failed subscription only means changes wait for the periodic read.
            sessions->follow(*current);
            subscribed = current;
        }
        auto reading = sessions->read(*subscribed);
        if (!reading)
            return MediaNoSession{};
        MediaState state = media_state_of(*reading);
        // The \x01 separators keep fields apart: "ab" with "c" and "a" with "bc" give different
        // keys.
        std::string key = fmt::format("{}\x01{}\x01{}", state.title, state.artist, state.album);
        if (key != last_key) {
            last_key = key;
            last_cover = reading->art_url ? load_cover(*reading->art_url) : nullptr;
        }
        state.cover = last_cover;
        return MediaSessionUpdate{std::move(state)};
    };

    while (!stop->load()) {
        auto got = commands.recv_timeout_ms(kMediaWakeMs);
        if (got.status == RecvStatus::disconnected)
            break;
        // A command that arrives before a session is followed has no target and is dropped.
        if (got && subscribed) {
            auto what = *got.value == MediaCommand::Previous ? win::MediaControl::previous
                        : *got.value == MediaCommand::Next   ? win::MediaControl::next
                                                             : win::MediaControl::play_pause;
            (void)sessions->control(*subscribed, what);
            changed = true;
        }
        if (sessions->take_changed())
            changed = true;
        bool was_changed = std::exchange(changed, false);
        // With 250 ms wakes and a 1000 ms period, a quiet session is read on about every fourth
        // wake.
        if (!was_changed && os::monotonic_millis() - last_read < kMediaReadPeriodMs)
            continue;
        if (!updates.send(read_once()))
            break;
    }
    if (subscribed)
        sessions->unfollow();
    if (gate)
        gate->leave(sessions);
}

std::optional<MediaWorker> start_media_thread(bool enabled) {
    if (!enabled)
        return std::nullopt;
    auto [up_tx, up_rx] = make_unbounded_channel<MediaUpdate>();
    auto [cmd_tx, cmd_rx] = make_unbounded_channel<MediaCommand>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<ExitGate>();
    auto started = spawn_named(
        "doz-island-media", [up_tx = std::move(up_tx),
                             cmd_rx = std::make_shared<Receiver<MediaCommand>>(std::move(cmd_rx)),
                             stop, gate]() mutable {
            // The null session source makes the thread connect by itself, so the caller does not
            // wait for it.
            media_session_thread(std::move(up_tx), std::move(*cmd_rx), stop, nullptr, gate);
        });
    if (!started)
        return std::nullopt;
    return MediaWorker(std::move(up_rx), std::move(cmd_tx), std::move(stop), std::move(gate));
}

}  // namespace doz::dozada

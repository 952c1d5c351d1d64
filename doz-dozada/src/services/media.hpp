#pragma once
// The media session reader: the thread "doz-island-media" reads the current media
// session about once a second (at once after a change signal or a command), sends a
// MediaUpdate for each read and carries out the MediaCommand values sent back.
//
// Threads: the island talks to the worker only through the two channels and the stop
// flag of MediaWorker; load_cover and fnv1a64 are pure and run anywhere.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "sys/exit_gate.hpp"
#include "sys/media_sessions.hpp"

namespace doz::dozada {

// Album art, shared read-only between updates of the same track.
struct MediaCover {
    std::vector<uint8_t> rgba;  // straight RGBA, rows top to bottom
    uint64_t hash = 0;          // FNV-1a 64 over rgba
    uint32_t width = 0;         // at most 256
    uint32_t height = 0;        // at most 256
};

struct MediaState {
    std::string title;
    std::string artist;
    std::string album;
    double position_secs = 0;
    double duration_secs = 0;
    double rate = 1.0;
    std::shared_ptr<const MediaCover> cover;
    bool playing = false;
    bool can_prev = false;
    bool can_toggle = true;
    bool can_next = false;
};

struct MediaSessionUpdate {
    MediaState state;
};
struct MediaNoSession {};
struct MediaUnavailable {
    std::string text;  // "媒体会话不可用：{}"
};
using MediaUpdate = std::variant<MediaSessionUpdate, MediaNoSession, MediaUnavailable>;

enum class MediaCommand : uint8_t { Previous = 0, PlayPause = 1, Next = 2 };

inline constexpr uint32_t kMediaCoverMaxSide = 256;
inline constexpr uint64_t kMediaCoverMaxFileBytes = 2u << 20;
inline constexpr int64_t kMediaWakeMs = 250;
inline constexpr int64_t kMediaReadPeriodMs = 1000;

// The handle the island keeps. Dropping it sets `stop` and drops the command sender,
// which ends the worker's wait at once, then waits (bounded, see ExitGate) until the
// worker has closed its bus connection.
struct MediaWorker {
    Receiver<MediaUpdate> rx;
    Sender<MediaCommand> tx;
    StopFlag stop;
    std::shared_ptr<ExitGate> gate;

    MediaWorker(Receiver<MediaUpdate> r, Sender<MediaCommand> t, StopFlag s,
                std::shared_ptr<ExitGate> g = nullptr)
        : rx(std::move(r)), tx(std::move(t)), stop(std::move(s)), gate(std::move(g)) {}
    MediaWorker(MediaWorker&&) noexcept = default;
    MediaWorker& operator=(MediaWorker&& o) noexcept {
        if (this != &o) {
            halt();
            rx = std::move(o.rx);
            tx = std::move(o.tx);
            stop = std::move(o.stop);
            gate = std::move(o.gate);
        }
        return *this;
    }
    ~MediaWorker() { halt(); }

  private:
    void halt() {
        if (stop)
            stop->store(true);
        if (gate)
            (void)gate->stop_and_wait([this] { tx = Sender<MediaCommand>(); });
        gate.reset();
    }
};

uint64_t fnv1a64(const uint8_t* data, size_t size);

// The cover behind a player's art address: only a local regular file of 1 byte to 2 MiB
// (never fetched from the network), decoded with the image bounds and scaled to fit
// 256 x 256. nullptr when any step fails.
std::shared_ptr<const MediaCover> load_cover(std::string_view art_url);

// The island's view of one reading.
MediaState media_state_of(const win::MediaReading& reading);

// Nothing when `enabled` is false or the thread cannot be started.
std::optional<MediaWorker> start_media_thread(bool enabled);

// The worker body over the given session source (the bus when null). The sessions are
// closed through `gate` when one is given.
void media_session_thread(Sender<MediaUpdate> updates, Receiver<MediaCommand> commands,
                          StopFlag stop, std::unique_ptr<win::MediaSessions> sessions = nullptr,
                          std::shared_ptr<ExitGate> gate = nullptr);

}  // namespace doz::dozada

#pragma once
// The system's media sessions: the players that publish themselves for the desktop's
// media controls (MPRIS players on the session bus). One object is one connection of
// its own; change signals of the followed session are delivered while take_changed()
// runs, on the calling thread.
//
// Threads: one owner thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "doz/error.hpp"

namespace doz::dozada::win {

// One session's identity: equal ids are the same session object.
struct MediaSessionId {
    std::string bus_name;  // the player's published name
    std::string owner;     // the connection that holds it now
    friend bool operator==(const MediaSessionId&, const MediaSessionId&) = default;
};

struct MediaPlayback {
    bool playing = false;
    std::optional<double> rate;
    std::optional<bool> can_prev;
    std::optional<bool> can_toggle;
    std::optional<bool> can_next;
};

// One reading of a session.
struct MediaReading {
    std::string title;
    std::string artist;  // several artists joined by ", "
    std::string album;
    std::optional<std::string> art_url;     // the cover's address as the player gives it
    std::optional<MediaPlayback> playback;  // nullopt when unreadable
    std::optional<double> position_secs;
    std::optional<double> duration_secs;
};

enum class MediaControl { previous, play_pause, next };

class MediaSessions {
  public:
    virtual ~MediaSessions() = default;
    // The current session: the first playing player, else the first player; nullopt
    // when there is none.
    virtual std::optional<MediaSessionId> current_session() = 0;
    // Follows the change signals of `id` (replacing the one followed before); false
    // when the subscription failed.
    virtual bool follow(const MediaSessionId& id) = 0;
    virtual void unfollow() = 0;
    // nullopt when the session's media properties cannot be read or hold no track.
    virtual std::optional<MediaReading> read(const MediaSessionId& id) = 0;
    virtual Status control(const MediaSessionId& id, MediaControl what) = 0;
    // Delivers pending signals; true when the followed session changed since the last call.
    virtual bool take_changed() = 0;
};

// Connects to the session bus; the error's text is the system's.
Result<std::unique_ptr<MediaSessions>> connect_media_sessions();

}  // namespace doz::dozada::win

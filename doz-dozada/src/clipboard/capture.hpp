#pragma once
// Clipboard capture: the listener thread ("doz-island-clip") watches the clipboard and
// hands each new clipboard state to a capture thread; each capture reads the clipboard
// once into a CapturedClip (text or an RGBA image) and sends it through the process-wide
// sender slot to the island. At most kMaxCaptures captures (each with its own display
// connection) run at once; a change that arrives while they are busy is remembered as one
// pending capture, which a later change replaces, so an owner that re-claims the
// clipboard without pause costs a bounded number of threads and connections. A capture
// that finishes after a newer one is dropped.
//
// Threads: the listener and the captures run on their own threads; the functions on
// the process-wide state may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "clipboard/image.hpp"
#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "sys/clipboard_x11.hpp"

namespace doz::dozada {

struct ClipText {
    std::string text;  // up to the first NUL, invalid UTF-8 replaced by U+FFFD
    friend bool operator==(const ClipText&, const ClipText&) = default;
};
// Images are straight RGBA with both sides at least 1.
using CapturedClip = std::variant<ClipText, RgbaImage>;

// What the capture rules see of one clipboard state.
struct CaptureSwitches {
    bool capture_images = true;
    bool skip_password_fields = true;
};

// The capture rules over one reading of the clipboard, in format order: password hint
// (content its source marks as secret is always skipped), opt-out, PNG, text, bitmap. `switches` is
// asked again before each image step, so a change in between takes effect.
std::optional<CapturedClip> capture_from(win::ClipboardReader& clipboard,
                                         const std::function<CaptureSwitches()>& switches);

inline constexpr int kMaxCaptures = 2;

// The handle the island keeps. Dropping it stops the listener: the stop flag is set, the
// listener's wait is woken, and the drop waits (at most kStopWait) until the listener and
// its captures have closed their display connections, so none is closed while the
// process exits. A thread still running after that never touches its connection again.
class ClipboardListener {
  public:
    static constexpr std::chrono::milliseconds kStopWait{3000};

    ClipboardListener(ClipboardListener&&) noexcept = default;
    ClipboardListener& operator=(ClipboardListener&&) noexcept;
    ~ClipboardListener();

    Receiver<CapturedClip>& rx() { return rx_; }
    // True once the listener receives clipboard changes.
    bool has_window() const;

    // What the listener, its captures and the handle share.
    struct State;

  private:
    friend std::optional<ClipboardListener> start_clipboard_listener(bool);
    ClipboardListener(Receiver<CapturedClip> rx, std::shared_ptr<State> state)
        : rx_(std::move(rx)), state_(std::move(state)) {}
    void shutdown();

    Receiver<CapturedClip> rx_;
    std::shared_ptr<State> state_;
};

// Replaces the sender slot with a new channel and starts "doz-island-clip". Nothing
// when the thread cannot be started.
std::optional<ClipboardListener> start_clipboard_listener(bool capture_images);

// The process-wide switches read by every capture.
void set_clipboard_capture_images(bool on);
void set_clipboard_skip_password_fields(bool on);

// The clipboard's sequence number: a counter of distinct clipboard states seen by the
// listener (0 before the first). The island's own write-backs (win::own_clipboard) are
// counted too, but the listener starts no capture for them.
uint32_t clipboard_sequence_number();

// Sends through the sender slot; dropped when the slot is empty or the receiver gone.
void send_captured_clip(CapturedClip clip);

// The body of the listener thread.
void clipboard_listener_thread(std::shared_ptr<ClipboardListener::State> state,
                               bool capture_images);

}  // namespace doz::dozada

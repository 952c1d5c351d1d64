#pragma once
// Clipboard capture: the listener thread ("doz-island-clip") watches the clipboard and
// starts one short-lived capture thread per new clipboard state; each capture reads the
// clipboard once into a CapturedClip (text or an RGBA image) and sends it through the
// process-wide sender slot to the island.
//
// Threads: the listener and the captures run on their own threads; the functions on
// the process-wide state may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "clipboard/image.hpp"
#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "win/clipboard_x11.hpp"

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

// The capture rules over one reading of the clipboard, in format order: opt-out,
// password hint (with skip_password_fields), PNG, text, bitmap. `switches` is asked
// again before each image step, so a change in between takes effect.
std::optional<CapturedClip> capture_from(win::ClipboardReader& clipboard,
                                         const std::function<CaptureSwitches()>& switches);

// The handle the island keeps. Dropping it stops the listener: the stop flag is set and
// the listener's wait is woken; nobody waits for the thread.
class ClipboardListener {
  public:
    ClipboardListener(ClipboardListener&&) noexcept = default;
    ClipboardListener& operator=(ClipboardListener&&) noexcept;
    ~ClipboardListener();

    Receiver<CapturedClip>& rx() { return rx_; }
    // True once the listener receives clipboard changes.
    bool has_window() const;

    struct WindowSlot {
        mutable std::mutex mu;
        std::shared_ptr<win::ClipboardWaker> waker;  // guarded by mu; null until listening
    };

  private:
    friend std::optional<ClipboardListener> start_clipboard_listener(bool);
    ClipboardListener(Receiver<CapturedClip> rx, StopFlag stop, std::shared_ptr<WindowSlot> w)
        : rx_(std::move(rx)), stop_(std::move(stop)), window_(std::move(w)) {}
    void shutdown();

    Receiver<CapturedClip> rx_;
    StopFlag stop_;
    std::shared_ptr<WindowSlot> window_;
};

// Replaces the sender slot with a new channel and starts "doz-island-clip". Nothing
// when the thread cannot be started.
std::optional<ClipboardListener> start_clipboard_listener(bool capture_images);

// The process-wide switches read by every capture.
void set_clipboard_capture_images(bool on);
void set_clipboard_skip_password_fields(bool on);

// The clipboard's sequence number: a counter of distinct clipboard states seen by the
// listener (0 before the first).
uint32_t clipboard_sequence_number();

// Sends through the sender slot; dropped when the slot is empty or the receiver gone.
void send_captured_clip(CapturedClip clip);

// The body of one capture thread.
void capture_clipboard();

// The body of the listener thread.
void clipboard_listener_thread(std::shared_ptr<ClipboardListener::WindowSlot> window, StopFlag stop,
                               bool capture_images);

}  // namespace doz::dozada

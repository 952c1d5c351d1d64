#include "clipboard/capture.hpp"

#include "doz/utf8.hpp"
#include "log.hpp"

namespace doz::dozada {
namespace {

struct SenderSlot {
    std::mutex mu;
    std::optional<Sender<CapturedClip>> sender;  // guarded by mu
};

SenderSlot& sender_slot() {
    static SenderSlot slot;
    return slot;
}

std::atomic<bool> g_capture_images{true};
std::atomic<bool> g_skip_password_fields{true};
std::atomic<uint32_t> g_sequence{0};       // distinct clipboard states seen
std::atomic<uint32_t> g_last_sequence{0};  // the listener's last captured state

uint32_t le_u32(const std::string& b) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
}

}  // namespace

std::optional<CapturedClip> capture_from(win::ClipboardReader& clipboard,
                                         const std::function<CaptureSwitches()>& switches) {
    using win::ClipFormat;
    // A password manager's secret is never recorded while the switch is on.
    if (switches().skip_password_fields && clipboard.has(ClipFormat::secret_hint)) {
        auto hint = clipboard.read(ClipFormat::secret_hint);
        if (hint && trim_white_space(*hint) == "secret")
            return std::nullopt;
    }
    if (clipboard.has(ClipFormat::opt_out)) {
        auto flag = clipboard.read(ClipFormat::opt_out);
        if (flag && (flag->size() < 4 || le_u32(*flag) == 0))
            return std::nullopt;
    }
    if (switches().capture_images && clipboard.has(ClipFormat::png)) {
        if (auto bytes = clipboard.read(ClipFormat::png))
            if (auto image = decode_image_file(*bytes))
                return CapturedClip(std::move(*image));
    }
    if (auto text = clipboard.read(ClipFormat::text); text && !text->empty()) {
        std::string_view upto(*text);
        upto = upto.substr(0, upto.find('\0'));
        return CapturedClip(ClipText{decode_utf8_lossy(upto)});
    }
    if (!switches().capture_images || !clipboard.has(ClipFormat::bitmap))
        return std::nullopt;
    auto dib = clipboard.read(ClipFormat::bitmap);
    if (!dib)
        return std::nullopt;
    if (auto image = decode_dib(*dib))
        return CapturedClip(std::move(*image));
    return std::nullopt;
}

void set_clipboard_capture_images(bool on) {
    g_capture_images.store(on);
}
void set_clipboard_skip_password_fields(bool on) {
    g_skip_password_fields.store(on);
}
uint32_t clipboard_sequence_number() {
    return g_sequence.load();
}

void send_captured_clip(CapturedClip clip) {
    auto& slot = sender_slot();
    std::lock_guard lock(slot.mu);
    if (slot.sender)
        slot.sender->send(std::move(clip));
}

void capture_clipboard() {
    auto reader = win::open_clipboard_reader();
    if (!reader)
        return;
    auto clip = capture_from(**reader, [] {
        return CaptureSwitches{g_capture_images.load(), g_skip_password_fields.load()};
    });
    if (clip)
        send_captured_clip(std::move(*clip));
}

void clipboard_listener_thread(std::shared_ptr<ClipboardListener::WindowSlot> window, StopFlag stop,
                               bool capture_images) {
    auto watch = win::open_clipboard_watch();
    if (!watch) {
        ::dozada::dozada_log("clipboard listener window could not be created");
        return;
    }
    g_capture_images.store(capture_images);
    if (!(*watch)->listen())
        ::dozada::dozada_log("AddClipboardFormatListener failed");
    {
        std::lock_guard lock(window->mu);
        window->waker = (*watch)->waker();
    }
    // A stop that came before the waker was published is seen here.
    if (stop->load())
        return;
    while ((*watch)->wait_change()) {
        uint32_t n = g_sequence.fetch_add(1) + 1;
        if (n == 0 || n != g_last_sequence.load()) {
            g_last_sequence.store(n);
            // A capture that cannot be started leaves this update uncaptured.
            (void)spawn_named("", capture_clipboard);
        }
        if (stop->load())
            break;
    }
}

std::optional<ClipboardListener> start_clipboard_listener(bool capture_images) {
    auto [tx, rx] = make_unbounded_channel<CapturedClip>();
    {
        auto& slot = sender_slot();
        std::lock_guard lock(slot.mu);
        slot.sender = std::move(tx);
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto window = std::make_shared<ClipboardListener::WindowSlot>();
    if (!spawn_named("doz-island-clip", [window, stop, capture_images] {
            clipboard_listener_thread(window, stop, capture_images);
        }))
        return std::nullopt;
    return ClipboardListener(std::move(rx), std::move(stop), std::move(window));
}

bool ClipboardListener::has_window() const {
    if (!window_)
        return false;
    std::lock_guard lock(window_->mu);
    return window_->waker != nullptr;
}

void ClipboardListener::shutdown() {
    if (!stop_)
        return;
    stop_->store(true);
    {
        std::lock_guard lock(window_->mu);
        if (window_->waker)
            window_->waker->wake();
    }
    rx_.close();
    stop_.reset();
    window_.reset();
}

ClipboardListener& ClipboardListener::operator=(ClipboardListener&& o) noexcept {
    if (this != &o) {
        shutdown();
        rx_ = std::move(o.rx_);
        stop_ = std::move(o.stop_);
        window_ = std::move(o.window_);
    }
    return *this;
}

ClipboardListener::~ClipboardListener() {
    shutdown();
}

}  // namespace doz::dozada

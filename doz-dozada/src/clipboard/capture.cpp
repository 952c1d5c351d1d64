#include "clipboard/capture.hpp"

#include <condition_variable>

#include "doz/utf8.hpp"
#include "log.hpp"

namespace doz::dozada {
namespace {

struct SenderSlot {
    std::mutex mu;
    std::optional<Sender<CapturedClip>> sender;  // guarded by mu
};

// Never destroyed: a capture that outlives the listener's bounded stop may still send
// while the process exits.
SenderSlot& sender_slot() {
    static SenderSlot* slot = new SenderSlot;
    return *slot;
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
    // Content its source marks as secret is never recorded, whatever the switches say.
    if (clipboard.has(ClipFormat::secret_hint)) {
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

struct ClipboardListener::State {
    std::mutex mu;
    std::condition_variable changed;
    bool stop = false;         // guarded by mu
    bool abandoned = false;    // guarded by mu: the handle stopped waiting for the threads
    int alive = 0;             // guarded by mu: listener and captures that still run
    int captures = 0;          // guarded by mu: running captures
    bool pending = false;      // guarded by mu: a change arrived while the captures were busy
    uint64_t next_ticket = 0;  // guarded by mu
    uint64_t sent_ticket = 0;  // guarded by mu: the newest capture delivered
    std::shared_ptr<win::ClipboardWaker> waker;  // guarded by mu; null until listening

    // Ends one thread's share; `conn` is the thread's connection, closed only while the
    // handle still waits (after that the process may be exiting).
    template <class T>
    void thread_done(std::unique_ptr<T>& conn) {
        std::unique_lock lk(mu);
        if (abandoned) {
            (void)conn.release();
        } else {
            lk.unlock();
            conn.reset();
            lk.lock();
        }
        --alive;
        changed.notify_all();
    }
};

namespace {

using State = ClipboardListener::State;

void capture_thread(const std::shared_ptr<State>& s, uint64_t ticket) {
    std::unique_ptr<win::ClipboardReader> reader;
    for (;;) {
        if (!reader) {
            if (auto r = win::open_clipboard_reader())
                reader = std::move(*r);
        }
        std::optional<CapturedClip> clip;
        if (reader)
            clip = capture_from(*reader, [] {
                return CaptureSwitches{g_capture_images.load(), g_skip_password_fields.load()};
            });
        std::unique_lock lk(s->mu);
        if (clip && !s->stop && ticket > s->sent_ticket) {
            s->sent_ticket = ticket;
            lk.unlock();
            send_captured_clip(std::move(*clip));
            lk.lock();
        }
        if (s->pending && !s->stop) {
            s->pending = false;
            ticket = ++s->next_ticket;
            continue;
        }
        // The slot is given back only once the connection is closed, so that the captures'
        // threads and connections stay within the bound; a change that came meanwhile is
        // taken by this thread.
        const bool abandoned = s->abandoned;
        lk.unlock();
        if (abandoned)
            (void)reader.release();
        else
            reader.reset();
        lk.lock();
        if (s->pending && !s->stop && !s->abandoned) {
            s->pending = false;
            ticket = ++s->next_ticket;
            continue;
        }
        --s->captures;
        --s->alive;
        s->changed.notify_all();
        return;
    }
}

// Starts a capture of the clipboard's new state, or leaves it pending while the captures
// are busy.
void on_clipboard_change(const std::shared_ptr<State>& s) {
    std::lock_guard lk(s->mu);
    if (s->stop)
        return;
    if (s->captures >= kMaxCaptures) {
        s->pending = true;
        return;
    }
    uint64_t ticket = ++s->next_ticket;
    ++s->captures;
    ++s->alive;
    // A capture that cannot be started leaves this update uncaptured.
    if (!spawn_named("", [s, ticket] { capture_thread(s, ticket); })) {
        --s->captures;
        --s->alive;
    }
}

}  // namespace

void clipboard_listener_thread(std::shared_ptr<State> state, bool capture_images) {
    std::unique_ptr<win::ClipboardWatch> watch;
    if (auto w = win::open_clipboard_watch())
        watch = std::move(*w);
    if (!watch) {
        ::dozada::dozada_log("clipboard listener window could not be created");
        state->thread_done(watch);
        return;
    }
    g_capture_images.store(capture_images);
    if (!watch->listen())
        ::dozada::dozada_log("AddClipboardFormatListener failed");
    bool stopped = false;
    {
        std::lock_guard lock(state->mu);
        state->waker = watch->waker();
        // A stop that came before the waker was published is seen here.
        stopped = state->stop;
    }
    while (!stopped) {
        auto change = watch->wait_change();
        if (!change)
            break;
        uint32_t n = g_sequence.fetch_add(1) + 1;
        // The island's own write-back counts as a change but is never captured.
        if (!win::is_own_clipboard_claim(*change) && (n == 0 || n != g_last_sequence.load())) {
            g_last_sequence.store(n);
            on_clipboard_change(state);
        }
        std::lock_guard lock(state->mu);
        stopped = state->stop;
    }
    state->thread_done(watch);
}

std::optional<ClipboardListener> start_clipboard_listener(bool capture_images) {
    auto [tx, rx] = make_unbounded_channel<CapturedClip>();
    {
        auto& slot = sender_slot();
        std::lock_guard lock(slot.mu);
        slot.sender = std::move(tx);
    }
    auto state = std::make_shared<State>();
    state->alive = 1;
    if (!spawn_named("doz-island-clip",
                     [state, capture_images] { clipboard_listener_thread(state, capture_images); }))
        return std::nullopt;
    return ClipboardListener(std::move(rx), std::move(state));
}

bool ClipboardListener::has_window() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->mu);
    return state_->waker != nullptr;
}

void ClipboardListener::shutdown() {
    if (!state_)
        return;
    {
        std::unique_lock lock(state_->mu);
        state_->stop = true;
        state_->pending = false;
        if (state_->waker)
            state_->waker->wake();
        if (!state_->changed.wait_for(lock, kStopWait, [&] { return state_->alive == 0; }))
            state_->abandoned = true;
    }
    rx_.close();
    state_.reset();
}

ClipboardListener& ClipboardListener::operator=(ClipboardListener&& o) noexcept {
    if (this != &o) {
        shutdown();
        rx_ = std::move(o.rx_);
        state_ = std::move(o.state_);
    }
    return *this;
}

ClipboardListener::~ClipboardListener() {
    shutdown();
}

}  // namespace doz::dozada

#include "sys/sound.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"
#include "doz/thread.hpp"

// Last: Xlib defines Status, Bool and friends as macros.
#include <X11/Xlib.h>

namespace doz::dozada {
namespace {

struct WavFormat {
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::span<const uint8_t> samples;
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Only what the island writes itself: 16-bit PCM with the data chunk at byte 36.
bool parse_wav(std::span<const uint8_t> wav, WavFormat& out) {
    if (wav.size() < 44)
        return false;
    const uint8_t* p = wav.data();
    auto tag = [p](size_t at, const char* t) { return std::equal(t, t + 4, p + at); };
    if (!tag(0, "RIFF") || !tag(8, "WAVE") || !tag(12, "fmt ") || !tag(36, "data"))
        return false;
    if (le16(p + 20) != 1 || le16(p + 34) != 16)
        return false;
    out.channels = le16(p + 22);
    out.rate = le32(p + 24);
    size_t size = std::min<size_t>(le32(p + 40), wav.size() - 44);
    out.samples = wav.subspan(44, size & ~size_t(1));
    return out.channels > 0 && out.rate > 0;
}

// The server's own cap on a stream's buffer.
constexpr size_t kMaxBufferBytes = 4u << 20;

// The play still sounding; replacing it stops its writer.
std::mutex g_mu;
Worker g_current;  // guarded by g_mu

// Writers that have not let go of their stream yet.
std::mutex g_sounding_mu;
std::condition_variable g_sounding_cv;
int g_sounding = 0;  // guarded by g_sounding_mu

void sounding_changed(int by) {
    std::lock_guard lock(g_sounding_mu);
    g_sounding += by;
    g_sounding_cv.notify_all();
}

void write_stream(pa_simple* stream, std::span<const uint8_t> samples, uint32_t rate,
                  uint16_t channels, const StopFlag& stop) {
    // About 50 ms per write, so a newer play ends this one without a long tail.
    const size_t chunk = size_t(rate / 20) * channels * 2;
    int err = 0;
    bool stopped = false;
    for (size_t at = 0; at < samples.size(); at += chunk) {
        if (stop->load()) {
            stopped = true;
            break;
        }
        size_t n = std::min(chunk, samples.size() - at);
        if (pa_simple_write(stream, samples.data() + at, n, &err) < 0)
            break;
    }
    if (stopped)
        pa_simple_flush(stream, &err);
    else
        pa_simple_drain(stream, &err);
    pa_simple_free(stream);
    sounding_changed(-1);
}

}  // namespace

bool play_wav_async(std::span<const uint8_t> wav) {
    WavFormat fmt;
    if (!parse_wav(wav, fmt))
        return false;
    pa_sample_spec sample{};
    sample.format = PA_SAMPLE_S16LE;
    sample.rate = fmt.rate;
    sample.channels = uint8_t(fmt.channels);
    // The server starts the stream once its buffer is full or on the drain. Asked for four
    // times the sound (half of it goes to the sink's latency), the whole sound is written
    // before it starts, so a writer that a busy machine holds back leaves no gap in it.
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    // A long sound gets room for 2 s of it, so that its writer still blocks between
    // writes and sees a newer play's stop.
    const size_t second = size_t(fmt.rate) * fmt.channels * 2;
    buffer.tlength = uint32_t(std::min({4 * fmt.samples.size(), 4 * 2 * second, kMaxBufferBytes}));
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "doz-island", PA_STREAM_PLAYBACK, nullptr, "chime",
                                      &sample, nullptr, &buffer, &err);
    if (!stream)
        return false;

    std::lock_guard lock(g_mu);
    g_current = Worker();  // ends the older play before the new one writes
    auto stop = std::make_shared<std::atomic<bool>>(false);
    sounding_changed(1);
    auto started = spawn_named("", [stream, fmt, stop] {
        write_stream(stream, fmt.samples, fmt.rate, fmt.channels, stop);
    });
    if (!started) {
        pa_simple_free(stream);
        sounding_changed(-1);
        return false;
    }
    g_current = Worker(stop, {});
    return true;
}

bool wait_for_plays_to_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_sounding_mu);
    return g_sounding_cv.wait_for(lock, limit, [] { return g_sounding == 0; });
}

void ring_bell() {
    Display* display = dgui::open_display(nullptr);
    if (!display)
        return;
    dgui::ConnectionLoss loss;
    loss.watch(display);
    XBell(display, 0);
    XFlush(display);
    dgui::close_display(display, loss.lost());
}

}  // namespace doz::dozada

// The island's --chime-test against a private audio server whose only sink is a null sink:
// the chime is heard on the sink's monitor as one stretch of sound, and without a server
// the island reports the refusal, logs it and rings the bell instead.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "sys/sound.hpp"

// Last: Xlib's macros would rename the project's types.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace doz::dozada {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::exit_code_within;
using testing::ScopedEnv;
using testing::TempDir;
using win::ChildProcess;

// How long a step waits for the audio server, its tools or the island: generous, as a
// loaded machine and the sanitizer build are slow.
constexpr auto kWait = 180s;

bool succeeds(const std::string& program, const std::vector<std::string>& args) {
    auto child = ChildProcess::spawn(program, args);
    if (!child)
        return false;
    return exit_code_within(*child, kWait) == 0;
}

std::string pactl_out(const std::vector<std::string>& args) {
    auto child = ChildProcess::spawn("/usr/bin/pactl", args);
    if (!child)
        return {};
    eventually([&] {
        auto r = child->try_wait();
        return r && *r;
    });
    child->finish_output();
    return child->stdout_text();
}

// The island run to its end with --chime-test: its exit code and standard output.
struct ChimeRun {
    std::optional<int> code;
    std::string out;
};

ChimeRun chime_test() {
    ChimeRun run;
    auto child = ChildProcess::spawn(DOZ_DOZADA_BINARY, {"--chime-test"});
    if (!child)
        return run;
    run.code = exit_code_within(*child, kWait);
    child->finish_output();
    run.out = child->stdout_text();
    return run;
}

// The stretches of 10 ms windows louder than -40 dBFS, as (start, length) in seconds.
std::vector<std::pair<double, double>> loud_segments(const std::string& raw) {
    constexpr size_t kWindow = 441;
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    std::vector<std::pair<double, double>> out;
    // A plain index and flag: GCC 12 takes an optional's value here for uninitialized.
    bool in_loud = false;
    size_t start = 0;
    size_t k = 0;
    for (; (k + 1) * kWindow <= s.size(); ++k) {
        int peak = 0;
        for (size_t i = k * kWindow; i < (k + 1) * kWindow; ++i)
            peak = std::max(peak, std::abs(int(s[i])));
        bool loud = peak > 328;
        if (loud && !in_loud) {
            start = k;
            in_loud = true;
        }
        if (!loud && in_loud) {
            out.push_back({start / 100.0, (k - start) / 100.0});
            in_loud = false;
        }
    }
    if (in_loud)
        out.push_back({start / 100.0, (k - start) / 100.0});
    return out;
}

class ChimeSound : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(run_dir_.c_str(), 0700);
        ::mkdir(home_.c_str(), 0700);
    }

    // The private server with its null sink "test"; a fatal failure when it does not answer.
    void start_server() {
        auto server =
            ChildProcess::spawn("/usr/bin/pulseaudio",
                                {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                                 "--log-target=stderr", "-L", "module-native-protocol-unix", "-L",
                                 "module-null-sink sink_name=test rate=44100 channels=1"});
        ASSERT_TRUE(server) << server.error().message();
        server_.emplace(std::move(*server));
        ASSERT_TRUE(eventually([] { return succeeds("/usr/bin/pactl", {"info"}); }, kWait));
    }
    void TearDown() override {
        if (server_)
            server_->kill_and_wait();
    }

    TempDir dir_;
    std::optional<ChildProcess> server_;
    std::string run_dir_ = (dir_ / "run").string();
    std::string home_ = (dir_ / "home").string();
    ScopedEnv home_env_{"HOME", home_};
    ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", run_dir_};
    ScopedEnv data_env_{"LOCALAPPDATA", (dir_ / "data").string()};
    ScopedEnv server_env_{"PULSE_SERVER", std::nullopt};
    ScopedEnv display_env_{"DISPLAY", std::nullopt};
};

TEST_F(ChimeSound, PlaysIntoTheNullSinkAsOneStretchOfSound) {
    start_server();

    // A 20 ms reader keeps the sink running in real time; the suspend pair ends the
    // silent block a new null sink renders first.
    const std::string capture = (dir_ / "cap.raw").string();
    auto rec = ChildProcess::spawn(
        "/bin/sh", {"-c",
                    "exec /usr/bin/parec --latency-msec=20 -d test.monitor --format=s16le "
                    "--rate=44100 --channels=1 --raw > '" +
                        capture + "'"});
    ASSERT_TRUE(rec) << rec.error().message();
    ASSERT_TRUE(eventually(
        [] {
            return !pactl_out({"list", "short", "source-outputs"}).empty();
        },
        kWait));
    ASSERT_TRUE(succeeds("/usr/bin/pactl", {"suspend-sink", "test", "1"}));
    ASSERT_TRUE(succeeds("/usr/bin/pactl", {"suspend-sink", "test", "0"}));
    ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(capture) > 0; }, kWait));

    ChimeRun run = chime_test();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "chime: PlaySound accepted the WAV (listen on the default output device)\n");
    // The recorder lags behind the player: it stops once silence follows the sound.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string raw = testing::read_all(capture);
            const auto segs = loud_segments(raw);
            const double recorded = double(raw.size() / 2) / 44100;
            return !segs.empty() && recorded - (segs.back().first + segs.back().second) >= 0.1;
        },
        kWait))
        << "the sound never ended in the capture";
    rec->kill_and_wait();

    auto segments = loud_segments(testing::read_all(capture));
    ASSERT_EQ(segments.size(), 1u) << "the chime is one stretch of sound";
    // The notes sound for 1.19 s of the 1.3 s file (the last 0.11 s are silence).
    EXPECT_GE(segments[0].second, 1.1);
    EXPECT_LE(segments[0].second, 1.35);
    EXPECT_EQ(testing::read_all(dir_ / "data" / "doz" / "dozada.log").find("refused"),
              std::string::npos);
}

// A silent 16-bit mono WAV of `secs` seconds at 44.1 kHz, kept for the process.
const std::vector<uint8_t>& silent_wav(uint32_t secs) {
    static std::deque<std::vector<uint8_t>> kept;  // a player may read them until the end
    auto* wav = &kept.emplace_back(44 + size_t(secs) * 88200);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            (*wav)[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(wav->data(), "RIFF", 4);
    put(4, uint32_t(wav->size() - 8), 4);
    std::memcpy(wav->data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, 44100, 4);
    put(28, 88200, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(wav->data() + 36, "data", 4);
    put(40, uint32_t(wav->size() - 44), 4);
    return *wav;
}

// The indexes of the server's playback streams.
std::vector<std::string> sink_inputs() {
    std::vector<std::string> ids;
    std::string out = pactl_out({"list", "short", "sink-inputs"});
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        if (!line.empty())
            ids.push_back(line.substr(0, line.find('\t')));
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return ids;
}

TEST_F(ChimeSound, ANewerPlayEndsTheOlderOne) {
    start_server();
    // Long sounds, so that the older one would still play for the whole wait.
    const auto& first = silent_wav(30);
    const auto& second = silent_wav(30);
    ASSERT_TRUE(play_wav_async(first));
    std::vector<std::string> before;
    ASSERT_TRUE(eventually([&] { return (before = sink_inputs()).size() == 1; }, 10s));
    ASSERT_TRUE(play_wav_async(second));
    std::vector<std::string> after;
    EXPECT_TRUE(
        eventually([&] { return (after = sink_inputs()).size() == 1 && after != before; }, 10s))
        << after.size() << " streams";
    // A header that is no 16-bit PCM WAV is refused without a stream.
    std::vector<uint8_t> junk(first.begin(), first.begin() + 100);
    junk[20] = 3;  // float samples
    EXPECT_FALSE(play_wav_async(junk));
}

// Counts the bells rung on the display named by DISPLAY, from the keyboard extension's
// bell notifications.
class BellWatch {
  public:
    BellWatch() {
        int ev = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        display_ = XkbOpenDisplay(nullptr, &ev, &err, &major, &minor, nullptr);
        if (!display_)
            return;
        event_base_ = ev;
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        XSync(display_, False);
    }
    ~BellWatch() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    int bells() {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == event_base_ &&
                reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type == XkbBellNotify)
                ++bells_;
        }
        return bells_;
    }

  private:
    Display* display_ = nullptr;
    int event_base_ = 0;
    int bells_ = 0;
};

TEST_F(ChimeSound, WithoutAServerReportsTheRefusalAndRingsTheBell) {
    testing::Desktop desktop(false);
    ASSERT_TRUE(desktop.ok());
    BellWatch watch;
    ASSERT_TRUE(watch.ok());
    ScopedEnv nowhere("PULSE_SERVER", "unix:" + (dir_ / "no-such-socket").string());
    ChimeRun run = chime_test();
    EXPECT_TRUE(eventually([&] { return watch.bells() == 1; }, 5s)) << watch.bells();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "chime: PlaySound refused the WAV; MessageBeep fallback was used\n");
    EXPECT_NE(testing::read_all(dir_ / "data" / "doz" / "dozada.log")
                  .find("chime: PlaySound refused the in-memory WAV; fell back to MessageBeep"),
              std::string::npos);
}

}  // namespace
}  // namespace doz::dozada

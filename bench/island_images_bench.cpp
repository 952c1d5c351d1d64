// Clipboard images and the GUI thread, each figure beside the same work done on the GUI
// thread as it was before the workers (the before-figure of the same run):
//  - a 3000 x 2000 screenshot and an 8192 x 8192 all-zero image captured: the longest
//    tick spent in the intake while the worker stores the image; at most 50 ms;
//  - opening the clipboard tab over two 3000 x 2000 images: the longest frame's share
//    (asking for the thumbnails, taking and uploading them); at most 50 ms;
//  - the resident memory after the 3000 x 2000 capture: back within 10 % of its value
//    before it, within 10 s.
// Prints one line per figure with the load average and exits 1 when a target is missed.
// Usage: dozada_images_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "clipboard/image.hpp"
#include "dtest/temp_dir.hpp"
#include "fake_island_port.hpp"
#include "passes/clip_intake.hpp"
#include "passes/clip_thumbs.hpp"

using namespace doz::dozada;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

long rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return 0;
}

bool report(const std::string& what, double value, double target, const char* unit,
            const std::string& beside) {
    const bool ok = value <= target;
    std::printf("%-46s %9.1f %s (target %.0f %s)  %s  [load %s]  %s\n", what.c_str(), value, unit,
                target, unit, beside.c_str(), load().c_str(), ok ? "ok" : "OVER");
    return ok;
}

RgbaImage screenshot(uint32_t w, uint32_t h, uint8_t seed) {
    RgbaImage img{PixelBuffer(size_t(w) * h * 4), w, h};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 7 ^ y * 13 ^ seed), p[1] = uint8_t(x + y),
            p[2] = uint8_t(x * y >> 5);
            p[3] = 255;
        }
    return img;
}

struct Intake {
    DozadaState state;
    ClipIntake intake{IntakeDeps{
        .api_token = [] { return std::optional<std::string>(); },
        .sequence_number = [] { return 1u; },
        .unix_now = [] { return uint64_t(1'700'000'000); },
    }};
    explicit Intake(const fs::path& dir) {
        state.clips.path = dir / "dozada_clipboard.json";
        state.clips.image_dir = dir / "dozada_clipboard";
        fs::create_directories(state.clips.image_dir);
        state.config.clipboard.max_image_mb = 0;
    }
};

}  // namespace

int main() {
    const dtest::TempDir tmp("island_images_bench");
    const fs::path& dir = tmp.path();
    bool ok = true;

    // Captures: the intake's ticks (every 16 ms here) while the worker stores the image.
    {
        Intake worker(dir / "after");
        if (!worker.intake.start_image_worker()) {
            std::printf("the image worker did not start\n");
            return 1;
        }
        Intake inline_(dir / "before");
        struct Case {
            const char* name;
            uint32_t w, h;
            bool zero;
        };
        for (const Case& c : {Case{"3000 x 2000 screenshot", 3000, 2000, false},
                              Case{"8192 x 8192 all-zero image", 8192, 8192, true}}) {
            auto make = [&] {
                return c.zero ? RgbaImage{PixelBuffer(size_t(c.w) * c.h * 4), c.w, c.h}
                              : screenshot(c.w, c.h, 1);
            };
            // Memory is measured from before the capture's pixels exist, as in the island,
            // where they come from the capture thread.
            const long rss_before = rss_kb();
            auto [tx, rx] = doz::make_unbounded_channel<CapturedClip>();
            tx.send(CapturedClip(make()));
            double longest = 0;
            const auto start = Clock::now();
            do {
                auto t0 = Clock::now();
                worker.intake.take_captures(rx, worker.state);
                longest = std::max(longest, ms_since(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            } while (worker.intake.images_pending());
            const double stored = ms_since(start);
            // Memory after the capture, polled every 100 ms up to 10 s.
            double back_after = -1;
            long rss_back = 0;
            const auto freed = Clock::now();
            if (!c.zero) {
                while (ms_since(freed) < 10'000) {
                    rss_back = rss_kb();
                    if (rss_back <= rss_before * 1.1) {
                        back_after = ms_since(freed);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            // Before: the same capture stored by the tick itself.
            RgbaImage again = make();
            again.rgba[0] ^= 1;  // not a repeat of the entry above
            auto t0 = Clock::now();
            inline_.intake.apply(inline_.state, CapturedClip(std::move(again)), std::nullopt);
            const double before = ms_since(t0);
            ok &= report(fmt::format("capture {}: longest intake tick", c.name), longest, 50, "ms",
                         fmt::format("stored in {:.0f} ms on the worker; on the GUI thread "
                                     "before: {:.0f} ms",
                                     stored, before));
            if (!c.zero) {
                ok &= report("  rss back within 10 % after the capture",
                             back_after < 0 ? 10'000.0 : back_after, 10'000, "ms",
                             fmt::format("{} KiB before, {} KiB then", rss_before, rss_back)) &&
                      back_after >= 0;
            }
        }
    }

    // Thumbnails: the clipboard tab opened over two stored 3000 x 2000 images.
    {
        const fs::path images = dir / "thumbs";
        fs::create_directories(images);
        std::vector<ClipItem> items;
        for (uint64_t id = 1; id <= 2; ++id) {
            std::ofstream(images / clip_image_name(id), std::ios::binary)
                << encode_clip_png(screenshot(3000, 2000, uint8_t(id))).value();
            ClipItem c;
            c.id = id;
            c.kind = ClipKind::image;
            c.image = clip_image_name(id);
            c.width = 3000;
            c.height = 2000;
            items.push_back(c);
        }
        testing::FakeIslandPort port;
        ClipThumbnails thumbs;
        double longest = 0;
        const auto start = Clock::now();
        do {
            auto t0 = Clock::now();
            thumbs.take_ready(port);
            for (const ClipItem& c : items)
                thumbs.find_or_request(c, images);
            longest = std::max(longest, ms_since(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        } while (thumbs.size() < items.size() && ms_since(start) < 60'000);
        const double shown = ms_since(start);
        // Before: both decoded whole and scaled in the frame that drew them.
        auto t0 = Clock::now();
        for (const ClipItem& c : items) {
            std::ifstream f(images / *c.image, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)), {});
            auto whole = decode_image_file(bytes);
            if (whole)
                (void)fit_within(*whole, kClipThumbSide);
        }
        const double before = ms_since(t0);
        ok &= report("clipboard tab, two 3000 x 2000 thumbnails: longest frame", longest, 50, "ms",
                     fmt::format("both shown after {:.0f} ms; decoded in the frame before: "
                                 "{:.0f} ms",
                                 shown, before));
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}

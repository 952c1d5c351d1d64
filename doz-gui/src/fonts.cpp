// The fonts object: the faces and sizes a program asks for, the glyphs its text needs,
// and the worker that bakes them off the GUI thread. The faces, the bake and the text
// layout are sources of their own.

#include "dgui/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/utf8.hpp"
#include "font_bake.hpp"
#include "font_faces.hpp"
#include "fonts_in_use.hpp"

namespace dgui {

namespace {

Fonts* g_fonts = nullptr;

// A bound on the glyphs picked up from drawn text, so that odd input cannot grow the
// atlas without limit; the file keeps the most recent ones.
constexpr size_t kMaxSeen = 20000;
// Counts characters, not bytes. A character up to U+FFFF takes at most 3 bytes in UTF-8, so a full
// list of 8000 is at most 24000 bytes, well within the 64000 that read_seen accepts.
constexpr size_t kMaxRemembered = 8000;

// Notes arriving within this time after the first go into the same bake (a frame draws
// all its rows before the worker starts).
constexpr auto kBakeDelay = std::chrono::milliseconds(15);

bool in_base(char32_t c) {
    // The table holds inclusive first and last pairs and ends at a zero in the first place of a
    // pair.
    for (size_t i = 0; kBaseRanges[i] != 0; i += 2) {
        if (c >= kBaseRanges[i] && c <= kBaseRanges[i + 1])
            return true;
    }
    return false;
}

// Calls `f` with each code point the text spells, leniently (see
// doz::decode_utf8_lenient_at); bad bytes and NUL are left out.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        const doz::DecodedChar d = doz::decode_utf8_lenient_at(s, i);
        i += d.length;
        if (d.code_point != 0)
            f(d.code_point);
    }
}

// The filter for characters that may ask for a bake. U+1F600 lies above U+FFFF and is refused, so
// drawing it never wakes the worker.
bool bakeable(char32_t c) {
    return c >= 0x20 && c <= 0xFFFF && c != kPlaceholder && !in_base(c);
}

std::vector<char32_t> read_seen(const std::filesystem::path& path) {
    std::vector<char32_t> out;
    if (path.empty())
        return out;
    // Refuses FIFOs, devices and oversized files without blocking the GUI thread.
    auto bytes = doz::os::read_file(path, kMaxRemembered * 4 * 2);
    if (!bytes)
        return out;
    for_each_code_point(*bytes, [&](char32_t c) {
        if (bakeable(c))
            out.push_back(c);
    });
    return out;
}

}  // namespace

std::filesystem::path seen_glyphs_file() {
    return doz::os::data_dir() / "glyphs_seen.txt";
}

// ---- the fonts object -----------------------------------------------------------------

struct Fonts::Impl {
    // The fields down to memory are filled in by create before the worker starts and stay
    // unchanged after that, so both threads read them without the lock.
    FontOptions options;
    std::shared_ptr<const Face> sans;
    std::shared_ptr<const Face> mono;
    std::shared_ptr<const Face> emoji;
    std::vector<char32_t> start_set;  // common set and fixed texts
    std::vector<BakeEntry> entries;
    BakeMemory memory;

    // Guards the fields below it, apart from cv and worker, once the worker runs. It is not
    // recursive: adopt and stats take it themselves, so their callers must not hold it.
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    // Begins with the characters remembered in the seen file. It is not emptied after a bake,
    // because each new atlas replaces the old one whole and must contain them all again.
    std::vector<char32_t> extra;  // noted after the start set, first seen first
    float wanted_scale = 1;
    // Work is due while wanted is greater than done. Several requests can be met by one bake: with
    // done at 2 and wanted at 5, a single bake moves done to 5.
    uint64_t wanted = 0;  // bake generations asked for
    uint64_t done = 0;
    bool busy = false;
    // The finished atlas waiting for the GUI thread to take it. There is one slot, so a newer bake
    // replaces an atlas that was not collected in time.
    std::unique_ptr<ImFontAtlas> ready;
    float ready_scale = 1;
    std::function<void()> on_ready;
    FontStats stats;
    std::thread worker;

    BakePlan plan(const std::vector<char32_t>& more, float scale) const {
        BakePlan s;
        s.sans = sans;
        s.mono = mono;
        s.emoji = emoji;
        s.entries = entries;
        s.scale = scale;
        std::vector<char32_t> all = start_set;
        all.insert(all.end(), more.begin(), more.end());
        s.ranges = make_ranges(all);
        std::vector<char32_t> few;
        // few leaves out the common set but keeps the fixed texts and everything noted, while
        // ranges holds all of them.
        if (options.common_cjk) {
            // Without room for the common set at every size: fixed texts and seen ones.
            for_each_code_point(options.text, [&](char32_t c) {
                if (bakeable(c))
                    few.push_back(c);
            });
            few.insert(few.end(), more.begin(), more.end());
        }
        s.first_only = options.common_cjk ? make_ranges(few) : s.ranges;
        if (options.common_cjk && !options.common_cjk_sizes.empty()) {
            const auto& want = options.common_cjk_sizes;
            // One flag per entry, in the same order. Mono entries are always flagged; sans entries
            // only when their size is listed, compared exactly as floats.
            for (const BakeEntry& e : entries)
                s.common_at.push_back(e.family == FontFamily::mono ||
                                      std::find(want.begin(), want.end(), e.em) != want.end());
        }
        s.max_texture = options.max_texture_size;
        s.memory = &memory;
        s.log = options.log;
        return s;
    }

    // ASCII and the first text at every size.
    BakePlan first_plan(float scale) const {
        // Starts from the ordinary plan for its faces, entries and limits, then replaces both
        // range lists with the same small set, so nothing from the common set is left in them.
        BakePlan s = plan({}, scale);
        ImFontGlyphRangesBuilder rb;
        rb.AddRanges(kAsciiRanges);
        for_each_code_point(options.first_text, [&](char32_t c) {
            if (c <= 0xFFFF && c != kPlaceholder)
                rb.AddChar(ImWchar(c));
        });
        ImVector<ImWchar> built;
        rb.BuildRanges(&built);
        s.ranges.assign(built.begin(), built.end());
        s.first_only = s.ranges;
        return s;
    }

    // Runs on the worker without the lock, on an atlas the GUI thread cannot see yet. Characters
    // for which the first font has no glyph are not written, so they are not loaded again at the
    // next start.
    void save(const ImFontAtlas& atlas, const std::vector<char32_t>& chars) const {
        if (options.seen_file.empty() || atlas.Fonts.empty())
            return;
        const ImFont* f = atlas.Fonts[0];
        std::vector<char32_t> keep;
        for (char32_t c : chars) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(c));
            if (g && g->Codepoint != kPlaceholder)
                keep.push_back(c);
        }
        // The oldest characters are at the front: with 8001 the first one is dropped.
        if (keep.size() > kMaxRemembered)
            keep.erase(keep.begin(), keep.end() - kMaxRemembered);
        std::string text;
        for (char32_t c : keep)
            doz::append_utf8(text, c);
        (void)doz::atomic_write(options.seen_file, text);
    }

    void run() {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return stop || wanted > done; });
            if (stop)
                return;
            // The timed wait releases the lock, so note can add more characters during the delay.
            // Only stop ends it early.
            busy = true;
            cv.wait_for(lock, kBakeDelay, [&] { return stop; });
            if (stop)
                return;
            // The request number, characters and scale are copied together under the lock. A
            // request that arrives during the bake raises wanted above gen, so the loop bakes once
            // more instead of losing it.
            uint64_t gen = wanted;
            std::vector<char32_t> more = extra;
            float scale = wanted_scale;
            lock.unlock();
            // Called on the worker thread with the lock released, as are the bake and the save, so
            // the GUI thread can go on noting text meanwhile.
            if (options.before_background_bake)
                options.before_background_bake();
            auto t0 = std::chrono::steady_clock::now();
            int shrinks = 0;
            std::unique_ptr<ImFontAtlas> atlas;
            try {
                atlas = bake(plan(more, scale), &shrinks);
            } catch (const std::bad_alloc&) {
                // The plan itself found no memory: the live atlas stays.
            }
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (atlas)
                save(*atlas, more);
            lock.lock();
            if (atlas) {
                ready = std::move(atlas);
                ready_scale = scale;
            }
            // Set even when no atlas was made: a failed bake is not repeated until something new
            // is requested, and wait_idle does not hang on it.
            done = gen;
            busy = false;
            stats.background_builds++;
            stats.shrunk_bakes += shrinks;
            stats.last_build_ms = ms;
            // Copied under the lock and called without it, so the callback may itself call
            // functions that lock, such as stats.
            std::function<void()> wake = on_ready;
            cv.notify_all();
            if (wake) {
                lock.unlock();
                wake();
                lock.lock();
            }
        }
    }
};

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<Fonts> Fonts::create(FontOptions options, float scale) {
    install_bake_allocator();
    std::unique_ptr<Fonts> f(new Fonts());
    Impl& m = *f->impl_;
    // A size asked for twice is baked once.
    auto unique = [](std::vector<float>& sizes) {
        std::vector<float> out;
        for (float em : sizes) {
            if (std::find(out.begin(), out.end(), em) == out.end())
                out.push_back(em);
        }
        sizes = std::move(out);
    };
    unique(options.sizes);
    unique(options.mono_sizes);
    if (options.sizes.empty())
        options.sizes.push_back(13.0f);
    m.memory.may_allocate = options.may_allocate;
    f->scale_ = scale > 0 ? scale : 1.0f;
    {
        // Loaded only when a face is left to look for.
        // On the heap: GCC cannot follow an optional engaged from the lambda and warns of
        // its destructor.
        std::unique_ptr<FontConfig> fc;
        auto config = [&]() -> const FontConfig& {
            if (!fc)
                fc = std::make_unique<FontConfig>();
            return *fc;
        };
        // config() runs only when no face was given, so a program that names all its faces never
        // loads the fontconfig configuration. If loading the face fails, sans stays null and
        // has_cjk returns false.
        if (auto face = options.face ? options.face : cjk_face_in(config()))
            m.sans = load_face(*face);
        if (!options.mono_sizes.empty()) {
            if (auto face = options.mono_face ? options.mono_face : mono_face_in(config()))
                m.mono = load_face(*face);
        }
        if (auto face = options.emoji_face ? options.emoji_face : emoji_face_in(config()))
            m.emoji = load_face(*face);
    }
    for (float em : options.sizes)
        m.entries.push_back({FontFamily::sans, em});
    for (float em : options.mono_sizes)
        m.entries.push_back({FontFamily::mono, em});

    auto add_start = [&](char32_t c) {
        // known_ holds what was already asked for; a character found there is not added a second
        // time here, nor treated as new by note.
        if (bakeable(c) && f->known_.insert(c).second)
            m.start_set.push_back(c);
    };
    if (options.common_cjk) {
        // Where some sizes lack the common set, its characters count as new when drawn,
        // so that those sizes get them too.
        const bool some_sizes = !options.common_cjk_sizes.empty();
        auto add_common = [&](char32_t c) {
            if (!some_sizes)
                add_start(c);
            else if (bakeable(c))
                m.start_set.push_back(c);
        };
        for (char32_t c : gb2312_hanzi())
            add_common(c);
        static const std::vector<char32_t> symbols = gb2312_rows(1, 9);
        for (char32_t c : symbols)
            add_common(c);
    }
    for_each_code_point(options.text, add_start);
    for_each_code_point(options.first_text, add_start);
    // Comes after the start set, so remembered characters that are already in it stay out of
    // extra.
    for (char32_t c : read_seen(options.seen_file)) {
        if (f->known_.insert(c).second)
            m.extra.push_back(c);
    }
    // The local options are empty from here on; the code below must use m.options.
    m.options = std::move(options);
    m.wanted_scale = f->scale_;

    // With a first text, the worker bakes the full set right away.
    const bool quick = !m.options.first_text.empty();
    auto t0 = std::chrono::steady_clock::now();
    // The quick plan leaves out the characters in extra. Setting wanted to 1 below makes the
    // worker bake the full set, including them, as soon as it starts.
    BakePlan start = quick ? m.first_plan(f->scale_) : m.plan(m.extra, f->scale_);
    int shrinks = 0;
    std::unique_ptr<ImFontAtlas> atlas = bake(start, &shrinks);
    if (!atlas)
        atlas = default_atlas(start);
    m.stats.start_bake_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    m.stats.builds_on_gui_thread = 1;
    m.stats.shrunk_bakes = shrinks;
    if (quick)
        m.wanted = 1;

    f->atlas_ = ImGui::GetIO().Fonts;
    f->adopt(*atlas, f->scale_);
    const size_t n_sans = m.options.sizes.size();
    // Fonts follow the order of the entries, sans first. With sizes 13 and 16 and mono size 13,
    // fonts 0 and 1 go to fonts_ and font 2 to mono_.
    for (size_t i = 0; i < size_t(f->atlas_->Fonts.Size); ++i) {
        const BakeEntry& e = m.entries[i];
        (i < n_sans ? f->fonts_ : f->mono_).emplace_back(e.em, f->atlas_->Fonts[int(i)]);
    }
    ImGui::GetIO().FontDefault = f->fonts_.front().second;
    // Started last, because everything above writes the shared fields without the lock. The
    // reference stays valid when f is returned, since Impl lives on the heap.
    m.worker = std::thread([&m] { m.run(); });
    return f;
}

Fonts::~Fonts() {
    if (g_fonts == this)
        g_fonts = nullptr;
    {
        // stop is set under the lock so that the worker cannot miss it between testing its
        // condition and going to sleep. A bake already running is finished before join returns.
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->worker.joinable())
        impl_->worker.join();
}

void Fonts::adopt(ImFontAtlas& fresh, float scale) {
    ImFontAtlas& live = *atlas_;
    if (live.Fonts.Size == fresh.Fonts.Size && live.Fonts.Size > 0) {
        // Same fonts in the same order: the font objects stay, their glyphs change.
        swap_atlas_data(live, fresh);
        for (int i = 0; i < live.Fonts.Size; ++i) {
            // Swapping the contents keeps the ImFont pointers in fonts_ and mono_ valid. The back
            // pointers are swapped along with the rest and must be set again on both sides.
            swap_font(*live.Fonts[i], *fresh.Fonts[i]);
            live.Fonts[i]->ContainerAtlas = &live;
            fresh.Fonts[i]->ContainerAtlas = &fresh;
        }
    } else {
        live.Clear();
        swap_atlas_data(live, fresh);
        live.Fonts.swap(fresh.Fonts);
        for (ImFont* f : live.Fonts)
            f->ContainerAtlas = &live;
    }
    scale_ = scale;
    // Turns glyphs baked for the display scale back into layout units: at scale 2 the factor is
    // 0.5, and the frame loop's framebuffer scale of 2 restores the full size.
    ImGui::GetIO().FontGlobalScale = 1.0f / scale_;
    size_t glyphs = 0;
    for (ImFont* f : live.Fonts)
        glyphs += size_t(f->Glyphs.Size);
    std::lock_guard lock(impl_->mu);
    impl_->stats.texture_width = live.TexWidth;
    impl_->stats.texture_height = live.TexHeight;
    impl_->stats.glyphs = glyphs;
}

bool Fonts::has_cjk() const {
    return impl_->sans != nullptr;
}

float Fonts::pixel_size(float em, FontFamily family) const {
    // With no mono fonts, mono() hands out a sans font, so the height must come from the sans
    // calculation too.
    if (family == FontFamily::mono && !mono_.empty())
        return em * (impl_->mono ? impl_->mono->height_per_em : kEmToPixelHeight);
    return pixel_size(em);
}

static ImFont* nearest(const std::vector<std::pair<float, ImFont*>>& list, float em) {
    ImFont* best = nullptr;
    float best_d = 1e9f;
    for (const auto& [size, f] : list) {
        float d = std::fabs(size - em);
        // On a tie the earlier entry wins: for 13, a list of 12 and 14 gives 12. An empty list
        // gives nullptr.
        if (d < best_d) {
            best_d = d;
            best = f;
        }
    }
    return best;
}

ImFont* Fonts::font(float em) const {
    return nearest(fonts_, em);
}

ImFont* Fonts::mono(float em) const {
    return mono_.empty() ? font(em) : nearest(mono_, em);
}

void Fonts::note(std::string_view text) {
    if (known_.size() >= kMaxSeen)
        return;
    bool added = false;
    for_each_code_point(text, [&](char32_t c) {
        // known_ is used without the lock and so belongs to the GUI thread alone. The lock is
        // taken only at the first new character, so redrawing familiar text costs no locking.
        if (!bakeable(c) || known_.size() >= kMaxSeen || !known_.insert(c).second)
            return;
        if (!added) {
            impl_->mu.lock();
            added = true;
        }
        impl_->extra.push_back(c);
    });
    if (added) {
        // Raised once per call, however many characters were new, and after they are all in extra.
        impl_->wanted++;
        impl_->mu.unlock();
        impl_->cv.notify_all();
    }
}

bool Fonts::rebuild_if_needed(float scale) {
    Impl& m = *impl_;
    std::unique_ptr<ImFontAtlas> fresh;
    float fresh_scale = scale_;
    {
        std::lock_guard lock(m.mu);
        // Compared with the scale last requested, not the one in use, so a change from 1 to 1.5
        // asks for one bake rather than one in every frame until it is ready.
        if (scale > 0 && std::fabs(scale - m.wanted_scale) > 1e-3f) {
            m.wanted_scale = scale;
            m.wanted++;
            m.cv.notify_all();
        }
        if (m.ready) {
            fresh = std::move(m.ready);
            fresh_scale = m.ready_scale;
            m.stats.swaps++;
        }
    }
    if (!fresh)
        return false;
    auto t0 = std::chrono::steady_clock::now();
    // The lock is released by now, as adopt takes it again. After a true result the caller must
    // upload the atlas before drawing, since the texture still shows the old glyphs.
    adopt(*fresh, fresh_scale);
    fresh.reset();  // the previous glyphs
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard lock(m.mu);
        m.stats.last_swap_ms = ms;
    }
    return true;
}

void Fonts::set_on_ready(std::function<void()> on_ready) {
    // The callback runs on the worker thread. One that the worker has already copied may still be
    // called after it is replaced here.
    std::lock_guard lock(impl_->mu);
    impl_->on_ready = std::move(on_ready);
}

FontStats Fonts::stats() const {
    std::lock_guard lock(impl_->mu);
    return impl_->stats;
}

bool Fonts::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    // True means the bakes are finished, not that their atlas is in use: that takes a call to
    // rebuild_if_needed. On a timeout the result is false.
    return impl_->cv.wait_for(lock, timeout,
                              [&] { return impl_->done == impl_->wanted && !impl_->busy; });
}

Fonts& fonts() {
    // Needs an earlier set_fonts with an object that still exists; code that may run without one
    // uses fonts_in_use and tests for nullptr.
    return *g_fonts;
}
Fonts* fonts_in_use() {
    return g_fonts;
}
void set_fonts(Fonts* f) {
    // Stores the pointer without taking ownership. The destructor of the current object resets it
    // to nullptr.
    g_fonts = f;
}

}  // namespace dgui

#include "index/snapshot.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

#include <fmt/format.h>

#include "doz/os/files.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "sys/stream_file.hpp"
#include "trace.hpp"

namespace doz::search {

namespace {

constexpr char kMagic[8] = {'Z', 'A', 'V', 'I', 'D', 'X', '0', '1'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = kSnapshotHeaderBytes;
// Larger than a disk block run so the reader pays one system call per megabyte.
constexpr size_t kReadBuffer = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 16;

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t get_u32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
uint64_t get_u64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint64_t unix_secs_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// Buffered sequential reading over an InFile.
class Reader {
  public:
    // Room for the whole file up to kReadBuffer, left uninitialised: a small file does not
    // pay for a megabyte of zeroes.
    explicit Reader(sys::InFile& file)
        : file_(file),
          cap_(static_cast<size_t>(std::min<uint64_t>(file.size(), kReadBuffer))),
          buf_(new char[cap_ ? cap_ : 1]) {}

    // A pointer to the next n bytes (n <= buffer size), or nullptr at a short read.
    const char* take(size_t n) {
        if (end_ - pos_ < n) {
            if (!refill(n))
                return nullptr;
        }
        const char* p = buf_.get() + pos_;
        pos_ += n;
        return p;
    }

  private:
    bool refill(size_t need) {
        if (need > cap_)
            return false;  // more than the file held when it was opened
        size_t have = end_ - pos_;
        std::memmove(buf_.get(), buf_.get() + pos_, have);
        pos_ = 0;
        end_ = have;
        while (end_ < need) {
            auto got = file_.read(buf_.get() + end_, cap_ - end_);
            if (!got || *got == 0)
                return false;
            end_ += *got;
        }
        return true;
    }

    sys::InFile& file_;
    size_t cap_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

uint64_t size_or_zero(const std::filesystem::path& path) {
    return os::file_size(path).value_or(0);
}

}  // namespace

namespace {

inline bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The full check of a text holding a byte >= 0x80: ASCII runs are passed eight bytes a
// step, and each sequence is checked in place with the ranges of the strict UTF-8 rule
// (no overlong form, no surrogate, nothing above U+10FFFF, nothing cut short).
bool utf8_valid(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            const uint64_t high = w & 0x8080808080808080ull;
            if (high == 0) {
                i += 8;
                continue;
            }
            // Straight to the first byte >= 0x80 of the eight.
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<size_t>(__builtin_ctzll(high)) / 8;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Most non-ASCII names are CJK: three bytes led by E1..EC or EE..EF take every
        // continuation, so one masked compare settles them.
        if (i + 4 <= n && c != 0xE0 && c != 0xED) {
            uint32_t w;
            std::memcpy(&w, p + i, 4);
            if constexpr (std::endian::native == std::endian::little) {
                if ((w & 0xC0C0F0u) == 0x8080E0u) {
                    i += 3;
                    continue;
                }
            }
        }
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i <= need || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= need; ++k)
            if (!continuation(p[i + k]))
                return false;
        i += need + 1;
    }
    return true;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define DOZ_UTF8_WIDE 1

namespace {

// The strict UTF-8 rule checked 32 bytes a step, with no branch on what the bytes are:
// each byte is classed with the one before it by three table look-ups (the high and low
// half of the earlier byte, the high half of this one); a pair that no valid text holds
// keeps a bit of its kind in the result. The look-ups cannot tell a third or fourth byte
// of a sequence from a stray continuation, so those are compared with where the lead bytes
// two and three places back require one.
constexpr char kTooShort = 1 << 0;   // a lead byte or ASCII where a continuation belongs
constexpr char kTooLong = 1 << 1;    // a continuation after ASCII
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // above U+10FFFF
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0 or C1 as a lead
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;  // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i earlier(__m256i in, __m256i prev, int n) {
    // The bytes n places back, taken across the two halves of the register.
    const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
    switch (n) {
        case 1:
            return _mm256_alignr_epi8(in, joined, 15);
        case 2:
            return _mm256_alignr_epi8(in, joined, 14);
        default:
            return _mm256_alignr_epi8(in, joined, 13);
    }
}

__attribute__((target("avx2"))) inline __m256i block_errors(__m256i in, __m256i prev) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte_1_high_table = _mm256_setr_epi8(
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
        kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
        kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i byte_1_low_table = _mm256_setr_epi8(
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
        kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
        kLarge | kSurrogate, kLarge, kLarge, kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge,
        kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
    constexpr char kCont8 =
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
    const __m256i byte_2_high_table = _mm256_setr_epi8(
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kCont8, kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kCont8, kCont9,
        kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort);
    const __m256i prev1 = earlier(in, prev, 1);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble);
    const __m256i low1 = _mm256_and_si256(prev1, nibble);
    const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(byte_1_high_table, high1),
                                          _mm256_shuffle_epi8(byte_1_low_table, low1)),
                         _mm256_shuffle_epi8(byte_2_high_table, high2));
    // Third bytes follow E0..FF two places back, fourth bytes F0..FF three places back.
    const __m256i third = _mm256_subs_epu8(earlier(in, prev, 2), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth =
        _mm256_subs_epu8(earlier(in, prev, 3), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(kTwoConts));
    return _mm256_xor_si256(must_continue, special);
}

__attribute__((target("avx2"))) bool utf8_valid_wide(const char* p, size_t n) {
    // A sequence cut short at the end of a block shows in its last three bytes.
    const __m256i last_leads =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    __m256i prev = _mm256_setzero_si256();
    __m256i errors = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const unsigned high_a = static_cast<unsigned>(_mm256_movemask_epi8(a));
        const unsigned high_b = static_cast<unsigned>(_mm256_movemask_epi8(b));
        // An ASCII block can only be wrong by a sequence the bytes before left open.
        if ((high_a | high_b) == 0) {
            errors = _mm256_or_si256(errors, _mm256_subs_epu8(prev, last_leads));
        } else {
            errors = _mm256_or_si256(
                errors, high_a ? block_errors(a, prev) : _mm256_subs_epu8(prev, last_leads));
            errors = _mm256_or_si256(errors,
                                     high_b ? block_errors(b, a) : _mm256_subs_epu8(a, last_leads));
        }
        prev = b;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        errors = _mm256_or_si256(errors, block_errors(in, prev));
        prev = in;
    }
    // The rest padded with ASCII, which also shows a sequence cut short at the end: at
    // least one byte of padding always follows.
    alignas(32) char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    errors = _mm256_or_si256(
        errors, block_errors(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), prev));
    return _mm256_testz_si256(errors, errors) != 0;
}

}  // namespace
#endif

// Most paths are ASCII: the blocks of a text are or-ed together, and only a text with a
// byte >= 0x80 gets the full check. The last block overlaps the ones before it rather
// than being read byte by byte.
bool snapshot_texts_valid(const char* p, size_t n) {
#if defined(DOZ_UTF8_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return utf8_valid_wide(p, n);
#endif
    return snapshot_text_valid(p, n);
}

bool snapshot_text_valid_from_high(const char* p, size_t n) {
    return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
}

bool snapshot_text_valid(const char* p, size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        for (size_t i = 0; i + 16 <= n; i += 16)
            high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (_mm_movemask_epi8(high) == 0)
            return true;
        return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
    }
#endif
    uint64_t high = 0;
    if (n >= 8) {
        uint64_t w;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            high |= w;
        }
        std::memcpy(&w, p + n - 8, 8);
        high |= w;
    } else {
        for (size_t i = 0; i < n; ++i)
            high |= static_cast<unsigned char>(p[i]);
    }
    if ((high & 0x8080808080808080ull) == 0)
        return true;
    return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
}

std::optional<SnapshotHeader> check_snapshot_header(const char* head, uint64_t file_size,
                                                    uint64_t expected_signature) {
    if (file_size < kHeaderBytes || std::memcmp(head, kMagic, 8) != 0)
        return std::nullopt;
    if (get_u32(head + 8) != kVersion)
        return std::nullopt;
    SnapshotHeader h;
    h.saved_at = get_u64(head + 12);
    if (get_u64(head + 20) != expected_signature)
        return std::nullopt;
    h.count = get_u64(head + 28);
    if (h.count < 1 || h.count > kSnapshotMaxRecords)
        return std::nullopt;
    // A record takes at least five bytes: a count the file cannot hold is refused here,
    // before a reader reserves room for millions of entries on a few bytes' word.
    if (h.count > (file_size - kHeaderBytes) / 5)
        return std::nullopt;
    return h;
}

std::filesystem::path snapshot_path() {
    return search_data_dir() / "search_index.bin";
}

Status write_snapshot(const SearchIndex& index, const std::filesystem::path& path,
                      uint64_t signature) {
    return write_snapshot(index, path, signature, kSnapshotMaxRecords);
}

Status write_snapshot(const SearchIndex& index, const std::filesystem::path& path,
                      uint64_t signature, uint64_t max_records) {
    const uint64_t saved_at = unix_secs_now();
    auto entries = index.entries();
    uint64_t count = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].deleted && entries[i].path_len <= kSnapshotMaxPathBytes)
            ++count;
    // The reader refuses such a file, so writing it would only replace a usable one.
    if (count > max_records)
        return fail(ErrorKind::invalid_input,
                    fmt::format("index has {} entries, more than a snapshot holds ({})", count,
                                max_records));

    std::filesystem::path tmp = path;
    tmp.replace_extension("bin.tmp");
    sys::OutFile out = DOZ_TRY(sys::OutFile::create(tmp));
    std::string buf;
    buf.reserve(kWriteBuffer + kSnapshotMaxPathBytes + 8);
    buf.append(kMagic, 8);
    put_u32(buf, kVersion);
    put_u64(buf, saved_at);
    put_u64(buf, signature);
    put_u64(buf, count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry& e = entries[i];
        if (e.deleted || e.path_len > kSnapshotMaxPathBytes)
            continue;
        put_u32(buf, e.path_len);
        buf.append(index.entry_path(i));
        if (buf.size() >= kWriteBuffer) {
            DOZ_TRYV(out.write(buf));
            buf.clear();
        }
    }
    DOZ_TRYV(out.write(buf));
    DOZ_TRYV(out.close_durable());
    DOZ_TRYV(os::replace_file(tmp, path));
    return {};
}

struct SnapshotRecords::State {
    sys::InFile file;
    Reader in;
    explicit State(sys::InFile f) : file(std::move(f)), in(file) {}
};

SnapshotRecords::SnapshotRecords(std::unique_ptr<State> state) : state_(std::move(state)) {}
SnapshotRecords::SnapshotRecords(SnapshotRecords&&) noexcept = default;
SnapshotRecords::~SnapshotRecords() = default;

std::optional<SnapshotRecords> SnapshotRecords::open(const std::filesystem::path& path,
                                                     uint64_t expected_signature) {
    auto file = sys::InFile::open(path);
    if (!file)
        return std::nullopt;
    uint64_t size = file->size();
    auto state = std::make_unique<State>(std::move(*file));
    const char* head = state->in.take(kHeaderBytes);
    if (!head)
        return std::nullopt;
    auto header = check_snapshot_header(head, size, expected_signature);
    if (!header)
        return std::nullopt;
    uint64_t count = header->count, saved_at = header->saved_at;
    SnapshotRecords records(std::move(state));
    records.count_ = count;
    records.saved_at_ = saved_at;
    records.file_size_ = size;
    return std::optional<SnapshotRecords>(std::move(records));
}

std::optional<std::string_view> SnapshotRecords::next() {
    const char* lp = state_->in.take(4);
    if (!lp)
        return std::nullopt;
    uint32_t len = get_u32(lp);
    if (len < 1 || len > kSnapshotMaxPathBytes)
        return std::nullopt;
    const char* p = state_->in.take(len);
    if (!p || !snapshot_text_valid(p, len))
        return std::nullopt;
    return std::string_view(p, len);
}

std::optional<LoadedSnapshot> read_snapshot(const std::filesystem::path& path,
                                            uint64_t expected_signature) {
    auto records = SnapshotRecords::open(path, expected_signature);
    if (!records)
        return std::nullopt;
    const uint64_t count = records->count();
    // The file size bounds the arena exactly, so it is allocated once.
    uint64_t fixed = kHeaderBytes + 4 * count;
    uint64_t body = records->file_size() > fixed ? records->file_size() - fixed : 0;
    LoadedSnapshot loaded{SearchIndex(), records->saved_at(), 0};
    loaded.index.reserve(count, static_cast<size_t>(std::min<uint64_t>(body, kArenaLimit)));
    for (uint64_t r = 0; r < count; ++r) {
        auto text = records->next();
        if (!text)
            return std::nullopt;
        loaded.index.insert_hashed(*text, fnv1a64(*text));
    }
    loaded.live = loaded.index.live();
    return std::optional<LoadedSnapshot>(std::move(loaded));
}

void request_snapshot_save(IndexHandle& handle, bool force) {
    if (force) {
        if (handle.saving->exchange(true)) {
            handle.dirty->store(true);
            return;
        }
    } else {
        if (!handle.dirty->load())
            return;
        // A running save keeps the mark for the next request instead of dropping it.
        bool expected = false;
        if (!handle.saving->compare_exchange_strong(expected, true))
            return;
        handle.dirty->store(false);
    }
    handle.last_save = IndexHandle::Clock::now();
    auto started =
        spawn_named("", [path = snapshot_path(), index = handle.index, dirty = handle.dirty,
                         saving = handle.saving, signature = handle.signature] {
            snapshot_save_thread(path, index, dirty, saving, signature);
        });
    if (!started) {
        search_trace(fmt::format("index snapshot save failed: {}", started.error().message()));
        handle.dirty->store(true);
        handle.saving->store(false);
    }
}

void snapshot_save_thread(std::filesystem::path path, SharedIndex index, Flag dirty, Flag saving,
                          uint64_t signature) {
    Status result;
    {
        auto reader = index->read();
        if (reader.poisoned())
            result = fail(ErrorKind::other, "index lock poisoned");
        else
            result = write_snapshot(*reader, path, signature);
    }
    if (!result) {
        search_trace(fmt::format("index snapshot save failed: {}", result.error().message()));
        dirty->store(true);
        saving->store(false);
        return;
    }
    search_trace(fmt::format("index snapshot saved: {} bytes", size_or_zero(path)));
    saving->store(false);
}

void save_snapshot_on_exit(IndexHandle& handle) {
    auto now = IndexHandle::Clock::now();
    if (now - handle.last_save < std::chrono::seconds(600))
        return;
    if (!handle.dirty->exchange(false))
        return;
    handle.last_save = now;
    auto reader = handle.index->read();
    if (reader.poisoned())
        return;
    std::filesystem::path path = snapshot_path();
    Status result = write_snapshot(*reader, path, handle.signature);
    if (!result) {
        search_trace(
            fmt::format("index snapshot save on exit failed: {}", result.error().message()));
        handle.dirty->store(true);
        return;
    }
    search_trace(fmt::format("index snapshot saved on exit: {} bytes", size_or_zero(path)));
}

}  // namespace doz::search

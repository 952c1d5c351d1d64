/*
 * Saves the live paths of an index to a file and loads them back, refusing a file whose header or
 * records fail a check. Writing counts the records first, puts the header and records through a
 * buffer into a temporary file, then renames it into place. Reading goes through one buffered
 * reader: SnapshotRecords::open checks the header, next hands out one path at a time, and
 * read_snapshot inserts each into a fresh index. The save functions at the end coordinate through
 * two flags, dirty for changes still to be saved and saving for a background save in progress.
 */
#include "index/snapshot.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "index/utf8_check.hpp"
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

// Shifting byte by byte fixes the order as little-endian on every host: 513 is written as 01 02 00
// 00.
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
    // Starts at the highest byte, so bytes 01 02 00 00 give 0x0201 = 513. The unsigned cast stops
    // bytes from 0x80 up being sign-extended where char is signed.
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
        // The unread bytes are those from pos_ up to end_; a request they cover costs no read.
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
        // Moves the unread tail to the front, with memmove because the ranges may overlap. This
        // overwrites what earlier take() pointers refer to.
        std::memmove(buf_.get(), buf_.get() + pos_, have);
        pos_ = 0;
        end_ = have;
        // One read may deliver less than asked, so it repeats until `need` bytes are there. Each
        // read asks for all the remaining room, which fills the buffer ahead of later calls.
        while (end_ < need) {
            auto got = file_.read(buf_.get() + end_, cap_ - end_);
            if (!got || *got == 0)
                return false;
            end_ += *got;
        }
        return true;
    }

    sys::InFile& file_;
    // Must stay declared before buf_, whose initialiser uses it.
    size_t cap_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

uint64_t size_or_zero(const std::filesystem::path& path) {
    return os::file_size(path).value_or(0);
}

}  // namespace

// The signature follows 8 bytes of magic, 4 of version and 8 of saved_at, hence offset 20.
uint64_t snapshot_header_signature(const char* head) {
    return get_u64(head + 20);
}

std::optional<SnapshotHeader> check_snapshot_header(const char* head, uint64_t file_size,
                                                    uint64_t expected_signature) {
    // Testing the size first also keeps the subtraction in the record bound below from wrapping.
    // That bound allows a file of 86 bytes at most (86 - 36) / 5 = 10 records.
    if (file_size < kHeaderBytes || std::memcmp(head, kMagic, 8) != 0)
        return std::nullopt;
    if (get_u32(head + 8) != kVersion)
        return std::nullopt;
    SnapshotHeader h;
    h.saved_at = get_u64(head + 12);
    if (snapshot_header_signature(head) != expected_signature)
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
    const uint64_t saved_at = os::unix_secs_or_zero();
    auto entries = index.entries();
    uint64_t count = 0;
    // This condition must match the skip in the writing loop, because the count goes into the
    // header before any record. The caller's read lock keeps both passes looking at the same
    // entries.
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].deleted && entries[i].path_len <= kSnapshotMaxPathBytes)
            ++count;
    // The reader refuses such a file, so writing it would only replace a usable one.
    if (count > max_records)
        return fail(ErrorKind::invalid_input,
                    fmt::format("index has {} entries, more than a snapshot holds ({})", count,
                                max_records));

    std::filesystem::path tmp = path;
    // Turns "search_index.bin" into "search_index.bin.tmp" in the same folder.
    tmp.replace_extension("bin.tmp");
    sys::OutFile out = DOZ_TRY(sys::OutFile::create(tmp));
    std::string buf;
    // The buffer holds less than kWriteBuffer before a record adds at most 4 + 65,536 bytes, so
    // this room is enough for the whole loop.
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
    // Writes what stayed below the threshold, which for a small index is the whole file, header
    // included.
    DOZ_TRYV(out.write(buf));
    DOZ_TRYV(out.close_durable());
    // Comes last so that `path` keeps its previous content until the new file is written and
    // closed.
    DOZ_TRYV(os::replace_file(tmp, path));
    return {};
}

struct SnapshotRecords::State {
    // Declared before `in`, which keeps a reference to it. The state lives on the heap so that
    // this reference survives a move of SnapshotRecords.
    sys::InFile file;
    Reader in;
    explicit State(sys::InFile f) : file(std::move(f)), in(file) {}
};

SnapshotRecords::SnapshotRecords(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// State.
SnapshotRecords::SnapshotRecords(SnapshotRecords&&) noexcept = default;
SnapshotRecords::~SnapshotRecords() = default;

std::optional<SnapshotRecords> SnapshotRecords::open(const std::filesystem::path& path,
                                                     uint64_t expected_signature) {
    auto file = sys::InFile::open(path);
    if (!file)
        return std::nullopt;
    // Read before the file is moved into the state.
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

// Does not count records, so the caller stops after count() of them; the end of the file and a bad
// record both give nullopt.
std::optional<std::string_view> SnapshotRecords::next() {
    const char* lp = state_->in.take(4);
    if (!lp)
        return std::nullopt;
    // Decoded before the next take(), which may refill the buffer and overwrite these four bytes.
    uint32_t len = get_u32(lp);
    if (len < 1 || len > kSnapshotMaxPathBytes)
        return std::nullopt;
    const char* p = state_->in.take(len);
    if (!p || !utf8_text_valid(p, len))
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
    // What remains after the header and the length fields is path text: 1,000 bytes with 10
    // records leave 1,000 - 76 = 924.
    uint64_t body = records->file_size() > fixed ? records->file_size() - fixed : 0;
    LoadedSnapshot loaded{SearchIndex(), records->saved_at(), 0};
    loaded.index.reserve(count, static_cast<size_t>(std::min<uint64_t>(body, kArenaLimit)));
    for (uint64_t r = 0; r < count; ++r) {
        auto text = records->next();
        // One bad record discards the whole load, so a caller never gets a partly filled index.
        if (!text)
            return std::nullopt;
        loaded.index.insert_hashed(*text, fnv1a64(*text));
    }
    // Can be lower than the header's count, since inserting drops repeated paths.
    loaded.live = loaded.index.live();
    return std::optional<LoadedSnapshot>(std::move(loaded));
}

void request_snapshot_save(IndexHandle& handle, bool force) {
    if (force) {
        // If a save is already running, the forced request leaves the dirty mark so that a later
        // request saves again.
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
        // Cleared before the thread reads the index, so a mark set during the save survives and
        // leads to another one.
        handle.dirty->store(false);
    }
    handle.last_save = IndexHandle::Clock::now();
    // The thread gets its own copies of what it uses and does not refer back to `handle`.
    auto started =
        spawn_named("", [path = snapshot_path(), index = handle.index, dirty = handle.dirty,
                         saving = handle.saving, signature = handle.signature] {
            snapshot_save_thread(path, index, dirty, saving, signature);
        });
    if (!started) {
        search_trace(fmt::format("index snapshot save failed: {}", started.error().message()));
        // No thread will run to reset the flags, so it is done here; with saving left true, later
        // requests would start nothing.
        handle.dirty->store(true);
        handle.saving->store(false);
    }
}

void snapshot_save_thread(std::filesystem::path path, SharedIndex index, Flag dirty, Flag saving,
                          uint64_t signature) {
    Status result;
    {
        // The block ends the read lock before the flags and the trace are dealt with, so writers
        // wait only for the write itself.
        auto reader = index->read();
        if (reader.poisoned())
            result = fail(ErrorKind::other, "index lock poisoned");
        else
            result = write_snapshot(*reader, path, signature);
    }
    if (!result) {
        search_trace(fmt::format("index snapshot save failed: {}", result.error().message()));
        // Set before saving is released, so a request that can start a save also finds the mark.
        dirty->store(true);
        saving->store(false);
        return;
    }
    search_trace(fmt::format("index snapshot saved: {} bytes", size_or_zero(path)));
    saving->store(false);
}

void save_snapshot_on_exit(IndexHandle& handle) {
    auto now = IndexHandle::Clock::now();
    // Skips the save when the last one was started under 600 seconds ago, whether or not it
    // succeeded.
    if (now - handle.last_save < std::chrono::seconds(600))
        return;
    // Tests and clears the mark in one step; a failed write below puts it back.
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

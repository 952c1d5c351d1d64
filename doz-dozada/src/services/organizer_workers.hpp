#pragma once
// The organizer's two island workers: the library count ("doz-island-library"), which
// counts the desktop and library items every 5 s or at once when organizer.toml
// changes, and the move jobs (one unnamed thread per job), which collect dropped files
// or staged clipboard items into the library and save the organizer's records.
//
// Threads: each worker owns what it is given; they share only their channels, the stop
// flag and the files (organizer.toml is written under the configuration lock only).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "doz/thread.hpp"

namespace doz::dozada {

struct LibrarySnapshot {
    uint64_t desktop_count = 0;
    uint64_t library_count = 0;
    friend bool operator==(const LibrarySnapshot&, const LibrarySnapshot&) = default;
};

struct OrganizeOutcome {
    uint64_t collected = 0;
    bool saved = true;  // false only when the records could not be saved
    bool from_clipboard = false;
    // The items left where they were, the first by name with its reason; empty for none.
    std::string skipped;
    friend bool operator==(const OrganizeOutcome&, const OrganizeOutcome&) = default;
};

inline constexpr int64_t kLibraryRecountMs = 5000;
inline constexpr int64_t kLibraryPassSleepMs = 250;

// What the count worker remembers between passes.
struct LibraryScanState {
    std::optional<int64_t> last_count_ms;  // monotonic
    bool file_was_present = false;
    std::optional<int64_t> mtime_at_last_count;
};

// Whether this pass counts, given the file's presence and modification time now.
bool library_count_due(const LibraryScanState& state, int64_t now_ms, bool present,
                       std::optional<int64_t> mtime);

// One count with the organizer's own settings, listing rules and categories.
LibrarySnapshot count_library();

// The body of "doz-island-library": counts and sends until `stop` is set or the
// receiver is gone.
void organizer_scan_thread(Sender<LibrarySnapshot> sender, const StopFlag& stop);

// Starts the count worker; dropping the handle stops it within one 250 ms pass.
Result<Worker> start_organizer_scan(Sender<LibrarySnapshot> sender);

// One move job: collects `paths` into the library and saves the records.
OrganizeOutcome run_organize_job(const std::vector<std::filesystem::path>& paths,
                                 bool from_clipboard);

// The body of a move job's thread: runs the job and sends its one outcome.
void organizer_move_worker(Sender<OrganizeOutcome> sender, std::vector<std::filesystem::path> paths,
                           bool from_clipboard);

// Starts one move job on an unnamed thread.
Status start_organizer_move(Sender<OrganizeOutcome> sender,
                            std::vector<std::filesystem::path> paths, bool from_clipboard);

}  // namespace doz::dozada

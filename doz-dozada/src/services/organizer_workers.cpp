/*
 * Counts desktop and library items on a repeating scan and runs one-off jobs that collect paths
 * into the library. The scan wakes in short passes, asks library_count_due whether to count, and
 * sends a LibrarySnapshot when it does. A move job runs run_organize_job once on its own thread
 * and sends a single OrganizeOutcome. Both load the organizer's configuration afresh for their
 * work, so they share no Organizer in memory.
 */
#include "services/organizer_workers.hpp"

#include <chrono>
#include <thread>

#include "dad/collect.hpp"
#include "dad/config.hpp"
#include "dad/listing.hpp"
#include "dad/organizer.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"

namespace doz::dozada {

bool library_count_due(const LibraryScanState& state, int64_t now_ms, bool present,
                       std::optional<int64_t> mtime) {
    if (!state.last_count_ms)
        return true;
    // A count at 10000 ms is due again from 15000 ms on, even if the file has not changed.
    if (now_ms - *state.last_count_ms >= kLibraryRecountMs)
        return true;
    if (present != state.file_was_present)
        return true;
    // Compares for difference, not for later, so a file replaced by an older copy also triggers a
    // count.
    return present && state.file_was_present && mtime != state.mtime_at_last_count;
}

LibrarySnapshot count_library() {
    dad::Organizer org = dad::resolve_library_root(dad::OrganizerConfig::load());
    LibrarySnapshot snap;
    for (const auto& e : dad::read_dir_entries(org.desktop))
        if (dad::entry_is_listed(org, e))
            ++snap.desktop_count;
    // Filtered once into a list so that the category loop below does not read the folder again for
    // each category.
    std::vector<dad::LibraryEntry> listed;
    for (auto& e : dad::read_dir_entries(org.library))
        if (dad::entry_is_listed(org, e))
            listed.push_back(std::move(e));
    // An entry counts only if its class is the key of a configured category; others are listed but
    // left out of the total.
    for (const auto& cat : org.config.categories)
        for (const auto& e : listed)
            if (dad::classify_entry(org, e) == cat.key)
                ++snap.library_count;
    return snap;
}

void organizer_scan_thread(Sender<LibrarySnapshot> sender, const StopFlag& stop) {
    if (stop->load())
        return;
    // A collect killed in its copy left temporary names; the island's start removes them.
    dad::sweep_move_leftovers(dad::resolve_library_root(dad::OrganizerConfig::load()));
    LibraryScanState state;
    // Found once: finding it makes sure the data folder exists, two more calls a pass.
    const std::filesystem::path toml = dad::organizer_toml_path();
    for (;;) {
        // The time is read before the count. A file saved while the count runs then differs from
        // the stored time, and the next pass counts again.
        auto mtime = os::modified_ms(toml);
        bool present = mtime.has_value();
        int64_t now = os::monotonic_millis();
        if (library_count_due(state, now, present, mtime)) {
            state.last_count_ms = now;
            if (!sender.send(count_library()))
                return;
            // A missing file keeps the time of the last pass that saw it.
            if (present)
                state.mtime_at_last_count = mtime;
        }
        // Updated on passes that do not count too, so each appearance or removal of the file is
        // noticed once.
        state.file_was_present = present;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLibraryPassSleepMs));
        if (stop->load())
            return;
    }
}

Result<Worker> start_organizer_scan(Sender<LibrarySnapshot> sender) {
    return spawn_worker("doz-island-library",
                        [sender = std::move(sender)](const StopFlag& stop) mutable {
                            organizer_scan_thread(std::move(sender), stop);
                        });
}

OrganizeOutcome run_organize_job(const std::vector<std::filesystem::path>& paths,
                                 bool from_clipboard) {
    dad::Organizer org = dad::resolve_library_root(dad::OrganizerConfig::load());
    // saved starts as true, so a job with no paths, or one that collects nothing, does not report
    // a failed save.
    OrganizeOutcome out{0, true, from_clipboard, {}};
    if (paths.empty())
        return out;
    std::vector<dad::CollectSkip> skipped;
    out.collected = dad::collect_into_library(org, paths, nullptr, &skipped);
    out.skipped = dad::skipped_note(skipped);
    // The records are written only after something was collected; if all items were skipped, the
    // configuration file is left alone.
    if (out.collected > 0)
        out.saved = org.config.persist().has_value();
    return out;
}

void organizer_move_worker(Sender<OrganizeOutcome> sender, std::vector<std::filesystem::path> paths,
                           bool from_clipboard) {
    sender.send(run_organize_job(paths, from_clipboard));
}

Status start_organizer_move(Sender<OrganizeOutcome> sender,
                            std::vector<std::filesystem::path> paths, bool from_clipboard) {
    return spawn_named(
        "", [sender = std::move(sender), paths = std::move(paths), from_clipboard]() mutable {
            // The thread owns the sender and the paths by move, so the caller's copies need not
            // outlive this call.
            organizer_move_worker(std::move(sender), std::move(paths), from_clipboard);
        });
}

}  // namespace doz::dozada

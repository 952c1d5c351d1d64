/*
 * Lets a second start wake the running window through the last-write time of one small file, and
 * decides whether a first start shows its window. The second start replaces the file, and the
 * window polls its time and reacts when it differs from the one it kept. set_process_start_now has
 * to run before compute_start_hidden, which compares the file's time with it; an unset start reads
 * as 0 and makes an existing signal look new.
 */
#include "app/show_signal.hpp"

#include <atomic>
#include <string>

#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/process.hpp"
#include "trace.hpp"

namespace doz::search {

namespace {
std::atomic<int64_t> g_start_micros{0};
}

void set_process_start_now() {
    int64_t expected = 0;
    // Stores only while the value is still 0, so the first call wins.
    g_start_micros.compare_exchange_strong(expected, doz::os::unix_micros());
}

int64_t process_start_micros() {
    return g_start_micros.load();
}

std::filesystem::path show_signal_path() {
    return search_data_dir() / kShowSignalName;
}

uint64_t search_show_mtime_ms() {
    auto ms = doz::os::modified_ms(show_signal_path());
    if (!ms || *ms < 0)
        return 0;
    return static_cast<uint64_t>(*ms);
}

void write_show_signal() {
    int64_t now = doz::os::unix_millis();
    std::string text = now < 0 ? std::string() : std::to_string(now);
    auto path = show_signal_path();
    // Replaced whole, so that its time changes once: truncating and writing in place
    // changes it twice, and a window that looks in between shows and hides again.
    auto tmp = path;
    // The process id keeps two starts at the same moment from writing the same temporary file.
    tmp += ".tmp-" + std::to_string(doz::os::current_pid());
    if (doz::os::write_durable(tmp, text, path) && doz::os::replace_file(tmp, path))
        return;
    doz::os::remove_file_quiet(tmp);
}

bool compute_start_hidden(bool activation_enabled) {
    if (!activation_enabled)
        return false;
    auto ms = doz::os::modified_ms(show_signal_path());
    if (!ms)
        return true;
    int64_t start_ms = process_start_micros() / 1000;
    // For a start at 10000 ms, a signal of 9980 ms still shows the window, and one of 9979 ms
    // leaves it hidden.
    return *ms + kShowSignalSlackMs < start_ms;
}

std::optional<InstanceLock> take_instance_lock() {
    auto m = doz::os::InstanceLock::try_acquire(kSingletonMutex);
    if (m)
        return InstanceLock{std::move(*m)};
    // would_block means another instance holds the lock. Any other error lets this start go on
    // with an empty mutex.
    if (m.error().kind() == doz::ErrorKind::would_block)
        return std::nullopt;
    search_trace("single-instance lock unavailable: " + m.error().message());
    return InstanceLock{};
}

}  // namespace doz::search

/*
 * Runs the search program as a child process and turns whatever happens into one SearchOutcome.
 * start_quick_search spawns the thread, quick_search_worker finds the program, and
 * run_quick_search starts it, polls it until exit or deadline, and parses its standard output.
 * Failures travel as error texts inside the outcome, so the receiver has one type to handle.
 */
#include "search/quick_search.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "doz/os/clock.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "sys/child_process.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kNotFound = "找不到 doz-search.exe（应与vad放在同一目录）";
constexpr std::string_view kTimeout = "文件检索超时（索引可能损坏，重新打开一次文件检索可重建）";

}  // namespace

SearchOutcome search_failed_outcome(std::string_view query, std::string error) {
    return SearchOutcome{std::string(query), {}, std::move(error), 0};
}

std::optional<std::filesystem::path> search_program_path() {
    // An unknown own folder must not turn into a program looked up in the current folder.
    std::filesystem::path dir = os::exe_dir();
    // A relative or empty folder would be resolved against the current folder, so it counts as
    // unknown.
    if (!dir.is_absolute())
        return std::nullopt;
    return dir / "doz-search";
}

SearchOutcome run_quick_search(const std::filesystem::path& program, std::string_view query,
                               uint64_t limit, int64_t deadline_ms) {
    if (!os::exists_following(program))
        return search_failed_outcome(query, std::string(kNotFound));
    // The query is an argument of its own, with no command line put together here, so blanks in it
    // need no quoting at this point.
    auto child = win::ChildProcess::spawn(
        program, {"--query", std::string(query), "--limit", fmt::format("{}", limit), "--json"});
    if (!child)
        return search_failed_outcome(query,
                                     fmt::format("启动文件检索失败：{}", child.error().message()));

    // Counted from after the start of the child, on the monotonic clock, so a change of the system
    // time neither shortens nor extends the wait.
    int64_t deadline = os::monotonic_millis() + deadline_ms;
    int exit_code = 0;
    for (;;) {
        // Output is taken on every poll so that a large reply cannot fill the pipe and
        // hold the child until the deadline.
        child->pump_output();
        // Three results: an error, an exit code once the child has ended, or an empty optional
        // while it still runs.
        auto status = child->try_wait();
        if (!status) {
            // Each early return from the loop ends the child first, which keeps the rule that a
            // worker does not end before its child.
            child->kill_and_wait();
            return search_failed_outcome(
                query, fmt::format("等待检索进程失败：{}", status.error().message()));
        }
        if (*status) {
            exit_code = **status;
            break;
        }
        // Tested after try_wait, so a child that finished during the last sleep still delivers its
        // reply. The wait can overrun the deadline by about one poll interval.
        if (os::monotonic_millis() >= deadline) {
            child->kill_and_wait();
            return search_failed_outcome(query, std::string(kTimeout));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuickSearchPollMs));
    }
    // Takes what the child wrote between the last pump and its exit; without it the end of the
    // reply could be missing and the JSON would not parse.
    child->finish_output();

    if (exit_code != 0) {
        // Decoded lossily because error output need not be valid UTF-8; the text is only shown,
        // not parsed.
        std::string err(trim_white_space(decode_utf8_lossy(child->stderr_text())));
        if (err.empty())
            err = fmt::format("检索退出码 {}", exit_code);
        return search_failed_outcome(query, std::move(err));
    }
    auto reply = parse_reply(child->stdout_text());
    if (!reply)
        return search_failed_outcome(query,
                                     fmt::format("解析检索结果失败：{}", reply.error().text()));
    return SearchOutcome{std::string(query), std::move(reply->hits), std::nullopt,
                         reply->index_age_secs};
}

void quick_search_worker(Sender<SearchOutcome> sender, std::string query, uint64_t limit) {
    auto program = search_program_path();
    sender.send(program ? run_quick_search(*program, query, limit)
                        : search_failed_outcome(query, std::string(kNotFound)));
}

Status start_quick_search(Sender<SearchOutcome> sender, std::string query, uint64_t limit) {
    // The lambda is mutable so that the captured sender and query can be moved on to the worker.
    return spawn_named("doz-island-search",
                       [sender = std::move(sender), query = std::move(query), limit]() mutable {
                           quick_search_worker(std::move(sender), std::move(query), limit);
                       });
}

// For key "no", "note" goes before "notepad" (4 characters against 7), and both go before "nano",
// which is no prefix match. The byte comparison settles equal lengths, so only identical keys tie.
bool compare_search_hits(std::string_view key, std::string_view a, std::string_view b) {
    bool pa = a.starts_with(key), pb = b.starts_with(key);
    if (pa != pb)
        return pa;
    size_t ca = utf8_char_count(a), cb = utf8_char_count(b);
    if (ca != cb)
        return ca < cb;
    return a < b;
}

}  // namespace doz::dozada

/*
 * Runs one name search from the command line against the saved index snapshot and appends either a
 * JSON reply or a message to the caller's strings. The arguments are scanned first, then the
 * snapshot scan is started, and the settings are loaded while it runs. Their signature decides
 * whether the scan's result may be used. The exit code is 0 for a reply, 1 for a missing or blank
 * query and 2 when no usable snapshot is found.
 */
#include "headless/headless.hpp"

#include <fmt/format.h>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "headless/reply.hpp"
#include "headless/snapshot_query.hpp"
#include "index/scope.hpp"
#include "index/snapshot.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"
#include "sys/file_meta.hpp"

namespace doz::search {

namespace {

// "+"? digits, no overflow; nullopt otherwise.
std::optional<uint64_t> parse_limit(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap: with v at 1844674407370955161 a
        // digit 5 still fits UINT64_MAX and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

HeadlessArgs scan_headless_args(const std::vector<std::string>& args) {
    HeadlessArgs out;
    for (size_t i = 0; i < args.size(); ++i) {
        // A repeated option replaces the earlier one, and its value is taken whatever it looks
        // like: "--query --limit 5" searches for "--limit". A last "--query" without a value
        // clears the query.
        if (args[i] == "--query") {
            if (i + 1 < args.size())
                out.query = args[++i];
            else
                out.query.reset();
        } else if (args[i] == "--limit") {
            // Back to the default first, so "--limit 5 --limit x" gives 12, not 5. A number is
            // clamped: 0 becomes 1 and 99 becomes 50.
            out.limit = 12;
            if (i + 1 < args.size()) {
                if (auto v = parse_limit(args[++i]))
                    out.limit = std::clamp<uint64_t>(*v, 1, 50);
            }
        }
    }
    return out;
}

int run_headless(const std::vector<std::string>& args, std::string& out, std::string& err) {
    HeadlessArgs a = scan_headless_args(args);
    if (!a.query || is_blank(*a.query)) {
        err += kUsageText;
        return 1;
    }
    std::filesystem::path path = snapshot_path();
    SearchRequest request;
    request.query = *a.query;
    request.category = "all";
    request.scope = ComputerScope{};
    request.query_id = 1;
    request.max_results = a.limit;
    request.mode = SearchMode::Name;
    request.match_case = false;
    // The budget is the settings' and holds from finish() on; until then the scan runs on.
    request.time_budget_ms = UINT64_MAX;
    // The snapshot is read while the settings are: the rows are taken only once its
    // signature is the settings'.
    auto started = start_snapshot_search(request, path);

    SearchConfig config = load_search_config();
    // Only the roots enter the signature: the drives' labels are not read here.
    std::vector<DriveInfo> drives = list_drive_roots();
    uint64_t signature = scope_signature(config, drives);

    // Empty both when the scan could not start and when finish() refuses the signature or the
    // records; both end in the same message.
    auto found = started ? std::move(*started).finish(signature, config.content.time_budget_ms)
                         : std::nullopt;
    if (!found) {
        err += fmt::format("索引快照不存在或已过期（{}）；先打开一次文件检索建立索引\n",
                           path.string());
        return 2;
    }
    // Stays 0 when the file time cannot be read or lies in the future, which keeps the unsigned
    // difference from wrapping.
    uint64_t age = 0;
    if (auto mtime = sys::modified_secs(path.string())) {
        const int64_t now = os::unix_secs();
        if (now > *mtime)
            age = static_cast<uint64_t>(now - *mtime);
    }

    Reply reply;
    reply.query = *a.query;
    // Also set when the hits reach the limit, even if no further match exists.
    reply.partial = found->partial;
    reply.elapsed_ms = found->elapsed_ms;
    reply.index_age_secs = age;
    for (SearchHit& h : found->hits) {
        if (reply.hits.size() >= a.limit)
            break;
        reply.hits.push_back(file_hit_for(std::move(h.path), h.size, h.mtime));
    }
    out += write_reply_json(reply);
    return 0;
}

}  // namespace doz::search

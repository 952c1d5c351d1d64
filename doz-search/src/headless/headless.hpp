#pragma once
// The one-shot search of "doz-search --query": the argument scan, the snapshot load,
// one name query and the Reply on standard output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doz::search {

struct HeadlessArgs {
    std::optional<std::string> query;
    uint64_t limit = 12;
};

inline constexpr const char* kUsageText = "用法：doz-search --query <关键词> [--limit N] --json\n";

// The scan of the arguments after the program name.
HeadlessArgs scan_headless_args(const std::vector<std::string>& args);

// The whole run; output and messages go to `out` and `err`. Returns the exit code.
int run_headless(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace doz::search

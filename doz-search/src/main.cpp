// doz-search: the file search program. The first argument chooses the mode: the
// one-shot headless search, the usage text, or the search window. The window is the
// program beside this one, which takes over this process, so the one-shot modes load
// none of the window's libraries.

#include <cstdio>
#include <string>
#include <vector>

#include "doz/os/data_trust.hpp"
#include "doz/os/folders.hpp"
#include "doz/thread.hpp"
#include "headless/headless.hpp"
#include "sys/exec_program.hpp"
#include "sys/one_heap.hpp"
#include "trace.hpp"

namespace {

constexpr const char* kWindowProgram = "doz-search-window";

constexpr const char* kHelpText =
    "doz-search [--help]\n"
    "  (no option) : search window (normally started by dez-avav)\n"
    "  --query <词> [--limit N] --json : one-shot search against the index snapshot\n"
    "  settings are edited in dez-avav.exe --settings (桌面整理)\n";

void write_all(std::FILE* f, const std::string& text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
    doz::set_panic_reporter([](std::string_view d) { doz::search::search_panic_log(d); });
    // Findings about the data folder go to the trace log, not into the JSON replies.
    doz::os::set_trust_sink(
        [](const doz::os::TrustNotice& n) { doz::search::search_trace(n.text()); });
    doz::install_panic_hooks();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "--query") {
        doz::search::sys::share_one_heap();
        std::string out, err;
        int code = doz::search::run_headless(args, out, err);
        write_all(stdout, out);
        write_all(stderr, err);
        return code;
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        write_all(stdout, kHelpText);
        return 0;
    }
    auto window = doz::os::exe_dir() / kWindowProgram;
    auto started = doz::search::sys::exec_program(window, args);
    std::string why = started.error().message();
    doz::search::search_trace("search window not started: " + why);
    write_all(stderr, "doz-search: " + why + "\n");
    return 1;
}

// doz-dozada: the island's process entry. Help and the push client run beside a running
// island, before the single-instance check; everything else is the island itself.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/push_client.hpp"
#include "api/server.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/named_mutex.hpp"
#include "doz/thread.hpp"
#include "log.hpp"
#include "settings/config.hpp"

namespace {

using namespace doz::dozada;

constexpr std::string_view kUsage =
    "doz-island [--help]\n"
    "  (no option) : the island (normally started by dez-avav)\n"
    "  --push JSON : post one card to the running island's push API\n"
    "  --push-file PATH : same, JSON read from a UTF-8 file (use this from\n"
    "                     PowerShell 5.1 — its native quoting mangles embedded quotes)\n"
    "  --chime-test : play the reminder chime once and report whether Windows accepted it\n"
    "  settings     : edit in dez-avav.exe --settings → zudor\n";

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int push_file(std::string_view path) {
    auto text = read_push_file(path);
    if (!text) {
        write_err(text.error() + "\n");
        return 1;
    }
    return push_client(*text);
}

void report_panic_to_log(std::string_view description) {
    (void)doz::os::append_file(dozada_data_dir() / "dozada_panic.log",
                               fmt::format("[doz-island] PANIC: {}\n", description));
}

// Until the window arrives, the island without a window serves its local API.
int run_island() {
    auto instance = doz::os::NamedMutex::try_acquire("DOZ_DOZADA_SINGLETON");
    if (!instance && instance.error().kind() == doz::ErrorKind::would_block) {
        int64_t ms = doz::os::unix_millis();
        std::string stamp = ms >= 0 ? std::to_string(ms) : std::string();
        (void)doz::os::write_durable(dozada_data_dir() / "dozada_show", stamp,
                                     dozada_data_dir() / "dozada_show");
        return 0;
    }
    if (!instance) {
        // Not knowing whether another island runs is no licence to start a second one.
        std::string line =
            fmt::format("single instance check failed: {}", instance.error().message());
        ::dozada::dozada_log(line);
        write_err(line + "\n");
        return 1;
    }
    DozadaConfig config = load_dozada_config();
    if (!config.enabled) {
        ::dozada::dozada_log("disabled in dozada.toml; not creating a window");
        return 0;
    }
    std::optional<ApiServer> api = start_api_server(config.api.enabled, config.api.port);
    if (!api)
        return 0;
    for (;;) {
        if (api->events.recv_timeout(std::chrono::seconds(1)).status ==
            doz::RecvStatus::disconnected)
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    doz::set_panic_reporter(report_panic_to_log);
    doz::install_panic_hooks();
    std::string_view first = argc > 1 ? argv[1] : "";
    std::string_view second = argc > 2 ? argv[2] : "";
    if (first == "-h" || first == "--help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (first == "--push")
        return push_client(second);
    if (first == "--push-file")
        return push_file(second);
    return run_island();
}

#include "log.hpp"

#include <fmt/format.h>

#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"

namespace dozada {

void dozada_log_to(const std::filesystem::path& file, std::string_view message) {
    // No rotation: a file past the limit is simply started afresh.
    if (auto size = doz::os::file_size(file); size && *size > kLogLimitBytes)
        doz::os::remove_file_quiet(file);
    const auto t = doz::os::local_now();
    std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} {}\n", t.hour, t.minute, t.second,
                                   t.millisecond, message);
    (void)doz::os::append_file(file, line);
}

void dozada_log(std::string_view message) {
    dozada_log_to(doz::os::data_dir() / "dozada.log", message);
}

}  // namespace dozada

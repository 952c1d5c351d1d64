/*
 * Stamps a message with the local time and appends it to a size-limited log file, by default the
 * one in the data folder.
 */
#include "log.hpp"

#include <fmt/format.h>

#include "doz/log_file.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/folders.hpp"

namespace dozada {

void dozada_log_to(const std::filesystem::path& file, std::string_view message) {
    const auto t = doz::os::local_now();
    // Zero padding keeps the stamp's width fixed, as in 09:05:03.007.
    std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} {}\n", t.hour, t.minute, t.second,
                                   t.millisecond, message);
    doz::append_log_line(file, kLogLimitBytes, line);
}

void dozada_log(std::string_view message) {
    dozada_log_to(doz::os::data_dir() / "dozada.log", message);
}

}  // namespace dozada

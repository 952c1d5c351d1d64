#pragma once
// The command-line client of the local API: posts one card text to the running island
// and reports the reply. The token goes only to a listener of the same user.
//
// Threads: blocking; the process's main thread.

#include <chrono>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::dozada {

// The whole exchange with the island, from the request's first byte to the reply's last.
inline constexpr std::chrono::milliseconds kPushDeadline{10000};

// Posts `text` (UTF-8) and returns the exit code: 0 only for status 200. Error lines go
// to `err`, the reply body with a line end to `out`. Each read and write waits at most 5 s,
// and the exchange ends by `deadline` however the server paces its reply.
int push_client(std::string_view text, std::string& out, std::string& err,
                std::chrono::milliseconds deadline = kPushDeadline);

// The text of a --push-file argument: the whole file as UTF-8 without its leading byte
// order marks. The error's text is the line for standard error (without its line end).
Result<std::string> read_push_file(std::string_view path);

// The same writing to standard output and standard error.
int push_client(std::string_view text);

}  // namespace doz::dozada

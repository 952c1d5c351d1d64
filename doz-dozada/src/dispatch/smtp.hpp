#pragma once
// Sending the reminder mail over implicit TLS with AUTH LOGIN: one connection, one
// message, then QUIT. Error texts are the user-facing ones (without the "邮箱：" prefix);
// the kind is invalid_input for a refused address, timed_out for a time-out, else other.
//
// Threads: blocking; runs on the dispatch worker. Nothing is shared.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/tls_stream.hpp"
#include "doz/error.hpp"
#include "settings/config.hpp"

namespace doz::dozada {

// Longest reply line accepted from a server; a longer one fails the read.
inline constexpr size_t kSmtpMaxLineBytes = 65536;

// How long one delivery may wait: for each reply, and for the whole of it from the connect
// to QUIT, however the server paces its bytes (the name's look-up aside).
struct SmtpLimits {
    std::chrono::milliseconds receive{25000};
    std::chrono::milliseconds exchange{60000};
};

// Lines of a byte stream through an 8192-byte buffer.
class LineReader {
  public:
    using ReadFn = std::function<Result<size_t>(std::span<char>)>;
    explicit LineReader(ReadFn read) : read_(std::move(read)) {}

    // The next line including its line feed; the rest of the stream when it ends without
    // one; empty at the end. A line over kSmtpMaxLineBytes fails (invalid_data).
    Result<std::string> read_line();

  private:
    ReadFn read_;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
};

// Reads one reply, skipping continuation lines ("250-..."); the last line, trimmed, when
// it starts with `code`.
Result<std::string> smtp_read_reply(LineReader& reader, std::string_view code);

// Writes `line` and CR LF.
Status smtp_send_command(TlsStream& stream, std::string_view line);

// Refuses addresses that could break out of an SMTP command or a header line: CR, LF,
// NUL, "<" and ">".
Status check_mail_address(std::string_view address);

// The whole delivery to `mail.smtp_host`:`mail.smtp_port` as `user`, to `mail.to` (or
// `user` when blank).
Status send_reminder_mail(const MailCfg& mail, std::string_view user, std::string_view password,
                          std::string_view text, const SmtpLimits& limits = {});

}  // namespace doz::dozada

#pragma once
// The reminder mail's text form: Base64 and the fixed plain-text message.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace doz::dozada {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// The reminder message, CR LF line ends: From, To (`to`, or `from` when `to` is blank),
// the encoded-word Subject, the MIME headers, an empty line and the Base64 of `text` in
// lines of 76 characters.
std::string build_reminder_mail(std::string_view from, std::string_view to, std::string_view text);

// The recipient: `to` when it is not blank, else `from` (both untrimmed).
std::string_view mail_recipient(std::string_view from, std::string_view to);

}  // namespace doz::dozada

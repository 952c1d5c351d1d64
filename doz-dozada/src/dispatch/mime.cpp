/*
 * Composes the reminder mail as one string. The subject and the text both go through Base64, so
 * line breaks or non-ASCII characters in a reminder cannot disturb the message's lines. The
 * addresses are inserted as given, so a caller has to check them first.
 */
#include "dispatch/mime.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "doz/utf8.hpp"

namespace doz::dozada {

std::string base64_encode(std::string_view bytes) {
    // Each started group of 3 bytes becomes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (out.empty())
        return out;
    // EVP_EncodeBlock takes an int length; a reminder mail is far below that.
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string_view mail_recipient(std::string_view from, std::string_view to) {
    return doz::is_blank(to) ? from : to;
}

std::string build_reminder_mail(std::string_view from, std::string_view to, std::string_view text) {
    std::string subject = fmt::format("=?utf-8?B?{}?=", base64_encode("zudor提醒"));
    std::string encoded = base64_encode(text);
    std::string body;
    // The final 2 covers the break after a short last line: 100 characters make two lines and need
    // 100 + 2 + 2 = 104.
    body.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (size_t i = 0; i < encoded.size(); i += 76) {
        body.append(encoded, i, 76);
        body += "\r\n";
    }
    return fmt::format(
        "From: {}\r\nTo: {}\r\nSubject: {}\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n{}",
        from, mail_recipient(from, to), subject, body);
}

}  // namespace doz::dozada

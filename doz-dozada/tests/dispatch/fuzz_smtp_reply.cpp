// Fuzzes the SMTP reply reader as a hostile server would: after two control bytes the
// input is what the server sends (the first byte is the most it hands over per read, 0
// for all at once; an odd second byte repeats the bytes up to 200,000 so lines can pass
// the length limit). The replies of one delivery are read in order; each must come back
// as a UTF-8 line with the wanted code or as a UTF-8 failure text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dispatch/smtp.hpp"
#include "doz/utf8.hpp"

namespace {

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_smtp_reply: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    const bool repeat = data[1] & 1;
    const std::string_view script(reinterpret_cast<const char*>(data) + 2, size - 2);
    size_t left = repeat ? 200000 : script.size();
    size_t at = 0;
    doz::dozada::LineReader reader([&](std::span<char> buf) -> doz::Result<size_t> {
        size_t n = std::min({buf.size(), chunk, left, script.size() - at});
        std::copy_n(script.data() + at, n, buf.data());
        at = (at + n) % script.size();
        left -= n;
        return n;
    });
    for (std::string_view code : {"220", "250", "334", "334", "235", "250", "250", "354", "250"}) {
        auto reply = doz::dozada::smtp_read_reply(reader, code);
        if (!reply) {
            require(doz::is_valid_utf8(reply.error().text()), "a failure text that is not UTF-8",
                    script);
            break;
        }
        require(reply->starts_with(code), "a reply without its code", *reply);
        require(reply->size() <= doz::dozada::kSmtpMaxLineBytes, "an overlong reply", "");
        require(doz::is_valid_utf8(*reply), "a reply that is not UTF-8", *reply);
    }
    return 0;
}

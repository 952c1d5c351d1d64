#include "sys/gb18030_decoder.hpp"

#include <iconv.h>

#include <cerrno>

namespace doz::search::sys {

struct Gb18030Decoder::State {
    iconv_t cd;
    ~State() { iconv_close(cd); }
};

Result<Gb18030Decoder> Gb18030Decoder::create() {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return fail_os("iconv_open GB18030");
    }
    return Gb18030Decoder(std::unique_ptr<State>(new State{cd}));
}

Gb18030Decoder::Gb18030Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Gb18030Decoder::Gb18030Decoder(Gb18030Decoder&&) noexcept = default;
Gb18030Decoder& Gb18030Decoder::operator=(Gb18030Decoder&&) noexcept = default;
Gb18030Decoder::~Gb18030Decoder() = default;

void Gb18030Decoder::reset() {
    iconv(state_->cd, nullptr, nullptr, nullptr, nullptr);
}

size_t Gb18030Decoder::decode(std::string_view in, bool last, std::string& out) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
        // GB18030 never takes more than 3 UTF-8 bytes per input byte (4-byte sequences
        // give at most 4), so this room converts the whole chunk in one call.
        // The room is not zero-filled first: iconv writes what is kept.
        size_t rc = 0;
        const size_t old = out.size();
        out.resize_and_overwrite(old + src_left * 3 + 8, [&](char* buf, size_t room) {
            char* dst = buf + old;
            size_t dst_left = room - old;
            rc = iconv(state_->cd, &src, &src_left, &dst, &dst_left);
            return room - dst_left;
        });
        if (rc != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            continue;
        }
        if (errno == EINVAL && !last) {
            break;  // a character cut at the chunk end: wait for more bytes
        }
        // An invalid or (at the end) incomplete sequence: one replacement per byte.
        out.append(kReplacement);
        ++src;
        --src_left;
    }
    return in.size() - src_left;
}

std::optional<std::string> gb18030_encode(std::string_view text) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out(text.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || src_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace doz::search::sys

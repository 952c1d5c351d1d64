/*
 * Converts between UTF-8 and GB18030 with iconv, opening a fresh converter for each call, so calls
 * share no state. Encoding is all or nothing, while the code point lookup resumes after each
 * refused code and keeps its result in step with the input.
 */
#include "sys/gb18030_iconv.hpp"

#include <iconv.h>

#include <cerrno>

#include "doz/utf8.hpp"

namespace doz::search::sys {

namespace {

// Owns the iconv descriptor and closes it on every return path; copying is deleted so that it is
// closed once.
struct Converter {
    iconv_t cd;
    explicit Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            iconv_close(cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

std::optional<std::string> gb18030_encode(std::string_view text) {
    Converter conv("GB18030", "UTF-8");
    if (!conv.ok()) {
        return std::nullopt;
    }
    // A GB18030 character takes at most four bytes and comes from at least one UTF-8 byte, so one
    // call has room for everything.
    std::string out(text.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(conv.cd, &src, &src_left, &dst, &dst_left);
    if (rc == static_cast<size_t>(-1) || src_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - dst_left);
    return out;
}

std::optional<std::vector<char32_t>> gb18030_code_points(std::string_view codes, size_t width) {
    Converter conv("UTF-8", "GB18030");
    if (!conv.ok() || width == 0 || codes.size() % width != 0) {
        return std::nullopt;
    }
    std::vector<char32_t> points;
    points.reserve(codes.size() / width);
    // The codes are converted in one call up to the first one refused, which is passed
    // over; the text of each run is then cut into its characters, one a code.
    std::string text(codes.size() * 4 + 8, '\0');
    size_t at = 0;
    while (at < codes.size()) {
        char* src = const_cast<char*>(codes.data() + at);
        size_t src_left = codes.size() - at;
        char* dst = text.data();
        size_t dst_left = text.size();
        const size_t rc = iconv(conv.cd, &src, &src_left, &dst, &dst_left);
        // Bytes accepted before the stop. With width 2 and the second of three codes refused, done
        // is 2: one point is added, then a 0, and at moves to 4 for the third code.
        const size_t done = codes.size() - src_left - at;
        if ((rc == static_cast<size_t>(-1) && errno != EILSEQ) || done % width != 0) {
            return std::nullopt;
        }
        const std::string_view run(text.data(), text.size() - dst_left);
        size_t chars = 0;
        for (size_t i = 0; i < run.size(); ++chars) {
            const DecodedChar c = decode_utf8_at(run, i);
            if (!c.valid) {
                return std::nullopt;
            }
            points.push_back(c.code_point);
            i += c.length;
        }
        // Catches codes that split into several characters: a 4-byte code read as two 2-byte
        // characters gives chars 2 against 1.
        if (chars != done / width) {
            return std::nullopt;
        }
        at += done;
        if (rc == static_cast<size_t>(-1)) {
            // The 0 holds the refused code's place, so points[i] still belongs to code i.
            points.push_back(0);
            at += width;
        }
    }
    return points;
}

}  // namespace doz::search::sys

/*
 * Cuts both texts into characters as the user saw them, keeps the longest common start, then the
 * longest common end of what remains, and joins the original's bytes for those two parts around
 * the edited text's middle. Comparison is by shown text, so an invalid run in the original matches
 * the U+FFFD that stood for it and keeps its own bytes.
 */
#include "app/edited_name.hpp"

#include <algorithm>
#include <vector>

#include "doz/utf8.hpp"

namespace doz::box {

namespace {

// One character as shown: its bytes in the shown text, and where it came from.
struct Shown {
    std::string text;
    size_t from = 0, length = 0;  // in the source
};

std::vector<Shown> shown_chars(std::string_view bytes) {
    std::vector<Shown> out;
    for (size_t pos = 0; pos < bytes.size();) {
        const doz::DecodedChar d = doz::decode_utf8_at(bytes, pos);
        Shown s;
        if (d.valid)
            s.text.assign(bytes.substr(pos, d.length));
        else
            doz::append_utf8(s.text, d.code_point);
        s.from = pos;
        s.length = d.length;
        out.push_back(std::move(s));
        pos += d.length;
    }
    return out;
}

}  // namespace

std::string edited_name_bytes(std::string_view original, std::string_view edited) {
    const std::vector<Shown> was = shown_chars(original);
    const std::vector<Shown> now = shown_chars(edited);
    const size_t most = std::min(was.size(), now.size());
    size_t head = 0;
    while (head < most && was[head].text == now[head].text)
        ++head;
    // The end may not reach into the start already matched: for "aa" edited to "aaa", head is 2
    // and tail stays 0, so one "a" is inserted.
    size_t tail = 0;
    while (head + tail < most && was[was.size() - 1 - tail].text == now[now.size() - 1 - tail].text)
        ++tail;
    const size_t head_end = head < was.size() ? was[head].from : original.size();
    const size_t tail_start = tail > 0 ? was[was.size() - tail].from : original.size();
    const size_t mid_from = head < now.size() ? now[head].from : edited.size();
    const size_t mid_end = tail > 0 ? now[now.size() - tail].from : edited.size();
    std::string out(original.substr(0, head_end));
    out.append(edited.substr(mid_from, mid_end - mid_from));
    out.append(original.substr(tail_start));
    return out;
}

}  // namespace doz::box

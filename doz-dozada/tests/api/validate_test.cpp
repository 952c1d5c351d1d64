// Push card validation and the link test.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/validate.hpp"

namespace {

using namespace doz::dozada;

// Table tests for `validate_push_card` and `is_http_url`. Each row pairs an input with the exact
// message, or with `nullopt` when the card passes. Cards start from this helper, which fills only
// the id and title, so a row changes just the field it is about. `validate_push_card` may also
// rewrite its argument, so the tests hand it a card of their own and can read the corrected value
// afterwards.
PushCard card_with(std::string id, std::string title) {
    PushCard c;
    c.id = std::move(id);
    c.title = std::move(title);
    return c;
}

// Works on a string rather than a `char`, because "字" takes three bytes in UTF-8 and the fill
// constructor of `std::string` cannot repeat it.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(ValidatePushCardTest, ChecksInOrderAndReportsTheFirstProblem) {
    const std::string id_message = "id 需为 1–64 位字母/数字/点/下划线/连字符";
    struct Case {
        PushCard card;
        std::optional<std::string> message;
    };
    // Takes the card by value, so a change made for one row never reaches `ok` or another row.
    auto with = [](PushCard c, auto change) {
        change(c);
        return c;
    };
    const PushCard ok = card_with("a.b_c-1", "t");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Limits are tested on both sides. The title limit counts characters, not bytes: 200 times "字"
    // is 600 bytes and passes. NaN needs its own row because a plain `p < 0 || p > 1` test is
    // false for it. The NUL path is built with an explicit length, as the string would otherwise
    // end at "a". A folder that does not exist still passes.
    const std::vector<Case> cases = {
        {ok, std::nullopt},
        {card_with(std::string(64, 'x'), "t"), std::nullopt},
        {card_with(std::string(65, 'x'), "t"), id_message},
        {card_with("", "t"), id_message},
        {card_with("a b", "t"), id_message},
        {card_with("a/b", "t"), id_message},
        {card_with("é", "t"), id_message},
        {card_with("a", "   "), "title 不能为空"},
        {card_with("a", "\u3000"), "title 不能为空"},
        {card_with("a", repeat("字", 200)), std::nullopt},
        {card_with("a", repeat("字", 201)), "title 最长 200 字符"},
        {with(ok, [&](PushCard& c) { c.body = repeat("b", 2000); }), std::nullopt},
        {with(ok, [&](PushCard& c) { c.body = repeat("b", 2001); }), "body 最长 2000 字符"},
        {with(ok, [](PushCard& c) { c.progress = 0.0f; }), std::nullopt},
        {with(ok, [](PushCard& c) { c.progress = 1.0f; }), std::nullopt},
        {with(ok, [](PushCard& c) { c.progress = -0.01f; }), "progress 需在 0..1 之间"},
        {with(ok, [](PushCard& c) { c.progress = 1.01f; }), "progress 需在 0..1 之间"},
        {with(ok, [&](PushCard& c) { c.progress = nan; }), "progress 需在 0..1 之间"},
        {with(ok, [&](PushCard& c) { c.progress = inf; }), "progress 需在 0..1 之间"},
        {with(ok, [](PushCard& c) { c.action = PushAction::open_url("https://x"); }), std::nullopt},
        {with(ok, [](PushCard& c) { c.action = PushAction::open_url("ftp://x"); }),
         "open_url 仅支持 http/https 链接"},
        {with(ok, [](PushCard& c) { c.action = PushAction::open_folder("  "); }),
         "open_folder 路径为空"},
        {with(ok, [](PushCard& c) { c.action = PushAction::open_folder(std::string("a\0b", 3)); }),
         "open_folder 路径为空"},
        {with(ok, [](PushCard& c) { c.action = PushAction::open_folder("/no/such/folder"); }),
         std::nullopt},
        {with(ok, [](PushCard& c) { c.action = PushAction::show_panel("live"); }), std::nullopt},
        {with(ok, [](PushCard& c) { c.action = PushAction::show_panel("Live"); }),
         "show_panel 不认识 tab「Live」"},
        // An earlier failure wins over a bad action.
        {with(card_with("a", " "), [](PushCard& c) { c.action = PushAction::show_panel("x"); }),
         "title 不能为空"},
    };
    for (const Case& c : cases) {
        // A copy is needed because the row is const while the validator takes a card it can
        // modify.
        PushCard card = c.card;
        EXPECT_EQ(validate_push_card(card), c.message) << card.id << " / " << card.title;
    }
}

TEST(ValidatePushCardTest, ClampsTheLifetime) {
    // A lifetime out of range is corrected, not refused. Zero becomes 12 rather than the smallest
    // value, while 1 stays 1; 3601 and above drop to 3600.
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 12}, {1, 1}, {3600, 3600}, {3601, 3600}, {100000, 3600}};
    for (auto [given, kept] : cases) {
        PushCard card = card_with("a", "t");
        card.ttl_secs = given;
        EXPECT_EQ(validate_push_card(card), std::nullopt);
        EXPECT_EQ(card.ttl_secs, kept) << given;
    }
}

TEST(IsHttpUrlTest, Cases) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"HTTPS://a", true},
        {"HTTP://a", true},
        {"http://", false},
        {"https://", false},
        {"ftp://example", false},
        {"mailto:a@b.c", false},
        {"http://a\tb", false},
        {"http://a\u0085b", false},
        {"  https://example.test/a b  ", true},
        {"https://例子.测试/\u3000", true},
        {"", false},
        {"http:/", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_http_url(text), expected) << text;
}

}  // namespace

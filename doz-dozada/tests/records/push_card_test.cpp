// Pushed cards: defaults, the readers' error names and the listing form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/push_card.hpp"

namespace doz::dozada {
namespace {

using ::testing::HasSubstr;

// Only the id and title are required here. The unknown key "extra" is skipped, nested value
// included, so senders may add fields without being refused.
TEST(PushCardJson, MinimalCardTakesTheDefaults) {
    auto c = parse_push_card(R"({"title":"构建完成","id":"build","extra":{"x":[1]}})");
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->id, "build");
    EXPECT_EQ(c->title, "构建完成");
    EXPECT_EQ(c->body, "");
    EXPECT_FALSE(c->progress);
    EXPECT_EQ(c->ttl_secs, 12u);
    EXPECT_FALSE(c->action);
    // The parser leaves the creation time at 0 when the input has none; it does not stamp the card
    // with the clock.
    EXPECT_EQ(c->created_at, 0u);

    // An explicit null counts as absent for the optional fields, so both spellings give the same
    // card.
    auto with_nulls = parse_push_card(R"({"id":"a","title":"b","progress":null,"action":null})");
    ASSERT_TRUE(with_nulls);
    EXPECT_FALSE(with_nulls->progress);
    EXPECT_FALSE(with_nulls->action);

    // An integer is accepted where progress is a float: 1 reads as 1.0f.
    auto whole = parse_push_card(R"({"id":"a","title":"b","progress":1,"ttl_secs":60})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->progress, 1.0f);
    EXPECT_EQ(whole->ttl_secs, 60u);

    // A card may also be an array, read by position: id, title, body, progress, ttl_secs, action,
    // created_at. Six of the seven values are given, so the last takes its default of 0. The
    // action inside is an array as well, with its kind first.
    auto positional = parse_push_card(R"(["a", "b", "body", 0.5, 30, ["show_panel", "clip"]])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(positional->action, PushAction::show_panel("clip"));
    EXPECT_EQ(positional->ttl_secs, 30u);
    EXPECT_EQ(positional->created_at, 0u);
}

// The kind selects which other key matters. It may come after its value, as in the first case, and
// keys that belong to other kinds are ignored even with a wrong type, as the number under "url"
// shows for open_folder.
TEST(PushCardJson, ActionsReadInEveryAcceptedForm) {
    struct Case {
        std::string action;
        PushAction expected;
    };
    const std::vector<Case> cases = {
        {R"({"url":"https://example.com/a","kind":"open_url","colour":1})",
         PushAction::open_url("https://example.com/a")},
        {R"({"kind":"open_folder","path":"/tmp/x","url":5})", PushAction::open_folder("/tmp/x")},
        {R"({"kind":"show_panel","tab":"live"})", PushAction::show_panel("live")},
        {R"(["open_url","u"])", PushAction::open_url("u")},
    };
    for (const auto& c : cases) {
        auto card = parse_push_card(R"({"id":"a","title":"b","action":)" + c.action + "}");
        ASSERT_TRUE(card) << c.action << ": " << card.error().text();
        EXPECT_EQ(card->action, c.expected) << c.action;
    }
}

// Senders see these texts, so the table fixes the wording for missing, duplicate and mistyped
// fields. A repeated key is an error rather than last one wins, inside the action too, and an
// array that is too short reports the length or element count expected.
TEST(PushCardJson, FailuresNameWhatWasExpected) {
    struct Case {
        std::string json;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"id":"a"})", "missing field `title`"},
        {R"({"title":"a"})", "missing field `id`"},
        {R"({"id":"a","title":"b","ttl_secs":-1})", "-1"},
        {R"({"id":"a","title":"b","ttl_secs":1.5})", "1.5"},
        {R"({"id":"a","title":"b","title":"c"})", "duplicate field `title`"},
        {R"({"id":5,"title":"b"})", "invalid type: integer `5`"},
        {R"({"id":"a","title":"b","progress":"half"})", "invalid type"},
        {R"({"id":"a","title":"b","action":"open_url"})",
         "invalid type: string \"open_url\", expected internally tagged enum PushAction"},
        {R"({"id":"a","title":"b","action":true})", "expected internally tagged enum PushAction"},
        {R"({"id":"a","title":"b","action":{"kind":"open_url","path":"/x"}})",
         "missing field `url`"},
        {R"({"id":"a","title":"b","action":{"kind":"open_file","path":"/x"}})",
         "unknown variant `open_file`, expected one of `open_url`, `open_folder`, `show_panel`"},
        {R"({"id":"a","title":"b","action":{"kind":3,"url":"u"}})", "expected variant identifier"},
        {R"({"id":"a","title":"b","action":{"url":"u"}})", "missing field `kind`"},
        {R"({"id":"a","title":"b","action":{"kind":"open_url","kind":"open_url","url":"u"}})",
         "duplicate field `kind`"},
        {R"({"id":"a","title":"b","action":{"kind":"open_url","url":"u","url":"v"}})",
         "duplicate field `url`"},
        {R"({"id":"a","title":"b","action":{"kind":"show_panel","tab":1}})", "invalid type"},
        {R"({"id":"a","title":"b","action":["open_url"]})",
         "expected struct variant PushAction::OpenUrl with 1 element"},
        {R"({"id":"a","title":"b","action":["open_folder"]})",
         "expected struct variant PushAction::OpenFolder with 1 element"},
        {R"({"id":"a","title":"b","action":["show_panel"]})",
         "expected struct variant PushAction::ShowPanel with 1 element"},
        {R"(["a"])", "invalid length 1, expected struct PushCard with 7 elements"},
        {R"("card")", "expected struct PushCard"},
        {R"({"id":"a","title":"b"} x)", ""},
        {"\xEF\xBB\xBF{\"id\":\"a\",\"title\":\"b\"}", ""},
    };
    for (const auto& c : cases) {
        auto card = parse_push_card(c.json);
        ASSERT_FALSE(card) << c.json;
        // A substring match leaves room for extra detail around the pinned part, such as a
        // position in the input.
        EXPECT_THAT(card.error().text(), HasSubstr(c.error)) << c.json;
    }
}

// The listing writes its keys in alphabetical order, in the nested action too, whatever the order
// in which the fields were set.
TEST(PushCardJson, ListingFormIsAlphabeticalWithWidenedProgress) {
    PushCard c;
    c.id = "dl";
    c.title = "下载";
    c.body = "a\"b";
    // 0.3 has no exact float form. Widened to double it prints as 0.30000001192092896, and the
    // listing keeps those digits instead of rounding back to 0.3.
    c.progress = 0.3f;
    c.ttl_secs = 30;
    c.created_at = 1741564800;
    c.action = PushAction::open_folder("/tmp/下载");
    EXPECT_EQ(push_card_listing_json(c),
              R"({"action":{"kind":"open_folder","path":"/tmp/下载"},"body":"a\"b",)"
              R"("created_at":1741564800,"id":"dl","progress":0.30000001192092896,)"
              R"("title":"下载","ttl_secs":30})");

    // An absent action is written as null rather than left out, so the listing has the same keys
    // for each card. A whole progress keeps its decimal point: 1.0, not 1.
    c.action.reset();
    c.progress = 1.0f;
    EXPECT_THAT(push_card_listing_json(c), HasSubstr(R"("action":null,)"));
    EXPECT_THAT(push_card_listing_json(c), HasSubstr(R"("progress":1.0,)"));
    // JSON has no number for NaN or infinity, so both must come out as null, or the listing would
    // not parse.
    for (float odd :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        c.progress = odd;
        EXPECT_THAT(push_card_listing_json(c), HasSubstr(R"("progress":null,)"));
    }
    c.progress.reset();
    EXPECT_THAT(push_card_listing_json(c), HasSubstr(R"("progress":null,)"));

    // The copy is compared after progress was reset. A NaN left there would differ from itself
    // under float comparison.
    PushCard copy = c.clone();
    EXPECT_EQ(copy, c);
}

// Variant names are matched by exact case, and an unknown one gives nullopt instead of a default
// kind. The field name is the key that holds the value of that kind.
TEST(PushCardJson, KindNames) {
    EXPECT_EQ(push_action_variant_from_str("show_panel"), PushActionKind::show_panel);
    EXPECT_EQ(push_action_variant_from_str("Show_panel"), std::nullopt);
    EXPECT_EQ(push_action_kind_name(PushActionKind::open_folder), "open_folder");
    EXPECT_EQ(push_action_field_name(PushActionKind::open_url), "url");
}

}  // namespace
}  // namespace doz::dozada

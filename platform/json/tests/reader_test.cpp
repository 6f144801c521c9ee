/*
 * Decodes JSON text into C++ types and pins down both the decoded values and the exact error
 * wording. The `Decode` specialisations at the top say how each demo type is read, and nested
 * types are reached through them: a page's list ends in the reader for its events. Most tests are
 * tables of text and expected outcome, run by `check`, which goes through `outcome` and sees only
 * success or the message. Tests that need the decoded value or the position of an error call
 * `from_str` instead. The tests share no state, so they can run in any order.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"

// Record shapes like the program's own: a change event with a defaulted and an
// optional field, a page holding a list of them, an enum with the object form,
// and a tagged block.
namespace demo {

struct Event {
  std::string event;
  std::string table;
  // Empty both when the key is missing and when it is null, so the two cannot be told apart after
  // decoding.
  std::optional<nlohmann::json::object_t> row;
  std::string lsn;
};

struct Page {
  std::vector<Event> events;
  bool has_more = false;
  std::int64_t next_after_id = 0;
};

// The JSON names are lowercase and matched exactly: `core` is accepted and `Core` is an unknown
// variant.
enum class Tier { Core, Catalog, History };

struct PlanTable {
  std::string name;
  // The initialiser is no fallback for absent input: the decoder asks for `tier` as required, so
  // `["t"]` fails with length 1 instead of giving Core.
  Tier tier = Tier::Core;
  std::optional<std::uint64_t> rows;
};

struct Text {
  std::string text;
  bool bold = false;
};
struct Space {
  std::uint32_t dots = 0;
};
// Has no fields, so the block decoder returns it without reading anything beyond the tag.
struct Divider {};
using Block = std::variant<Text, Space, Divider>;

}  // namespace demo

namespace pj = platform::json;

// An explicit specialisation has to be declared before its first use, so this one stands ahead of
// the tests and of the page reader, whose list needs it.
template <>
struct pj::Decode<demo::Event> {
  static platform::Result<demo::Event, std::string> read(const pj::Value& v) {
    // The names and the reads below keep one order, which is also that of the array form:
    // `["INSERT","t",null,"0/1"]` fills event, table, row and lsn. The number of names shows up in
    // the length error, "struct Event with 4 elements".
    pj::RecordReader r(v, "Event", {"event", "table", "row", "lsn"});
    demo::Event e;
    r.required("event", e.event);
    // A missing key leaves an empty string, but an explicit null is a type error. That is the
    // difference from `optional` on the next line.
    r.defaulted("table", e.table);
    r.optional("row", e.row);
    r.defaulted("lsn", e.lsn);
    // None of the reads above is checked on its own; a failure comes out here in place of the
    // record. In `{"lsn":true,"event":1}` the error is the one for `lsn`, although `event` is read
    // first, so the order of the calls does not decide which failure is reported.
    return r.finish(std::move(e));
  }
};

// No field is required, so `{}` decodes to an empty page with the default members.
template <>
struct pj::Decode<demo::Page> {
  static platform::Result<demo::Page, std::string> read(const pj::Value& v) {
    pj::RecordReader r(v, "Page", {"events", "has_more", "next_after_id"});
    demo::Page p;
    r.defaulted("events", p.events);
    r.defaulted("has_more", p.has_more);
    r.defaulted("next_after_id", p.next_after_id);
    return r.finish(std::move(p));
  }
};

template <>
struct pj::Decode<demo::Tier> {
  static platform::Result<demo::Tier, std::string> read(const pj::Value& v) {
    using demo::Tier;
    // Accepts a plain string or an object whose single key is the name and whose value is null:
    // `"catalog"` and `{"catalog":null}` give the same tier. The order of the table is the order
    // in which the unknown variant message lists the names.
    return pj::read_enum<Tier>(v, "Tier",
                               {{"core", Tier::Core}, {"catalog", Tier::Catalog}, {"history", Tier::History}});
  }
};

template <>
struct pj::Decode<demo::PlanTable> {
  static platform::Result<demo::PlanTable, std::string> read(const pj::Value& v) {
    pj::RecordReader r(v, "PlanTable", {"name", "tier", "rows"});
    demo::PlanTable t;
    r.required("name", t.name);
    r.required("tier", t.tier);
    r.optional("rows", t.rows);
    return r.finish(std::move(t));
  }
};

template <>
struct pj::Decode<demo::Block> {
  static platform::Result<demo::Block, std::string> read(const pj::Value& v) {
    // `index()` is the position of the tag in this list, so the case labels below must stay in
    // step with it: "space" is 1 and has to be read by case 1. Inserting a name in the middle
    // without renumbering would decode one block as another.
    pj::TaggedReader t(v, "Block", {"text", "space", "divider"});
    // Covers every failure of the tag itself: a value that is not an object, and a tag that is
    // missing, repeated, unknown or not a string.
    if (!t.ok()) return platform::err(t.error());
    switch (t.index()) {
      case 0: {
        pj::RecordReader r(t.value(), "Text", {"text", "bold"});
        demo::Text b;
        r.required("text", b.text);
        r.defaulted("bold", b.bold);
        // Wrapped in the variant before `finish`, because this function returns a result of Block
        // and not of Text.
        return r.finish(demo::Block(std::move(b)));
      }
      case 1: {
        pj::RecordReader r(t.value(), "Space", {"dots"});
        demo::Space b;
        r.required("dots", b.dots);
        return r.finish(demo::Block(b));
      }
      // Index 2, "divider". The other keys are not looked at, so `{"type":"divider","text":5}`
      // passes although 5 would be a wrong type for a text block.
      default: return demo::Block(demo::Divider{});
    }
  }
};

namespace {

// The reader's own messages, as for a value that arrived parsed (no position).
template <class T>
std::string outcome(std::string_view text) {
  auto v = pj::parse(text);
  // A syntax error does carry its position, since it comes from the parser and not from a decoder.
  if (!v) return v.error();
  auto r = pj::decode<T>(*v);
  return r ? "ok" : r.error();
}

struct Case {
  const char* text;
  const char* outcome;
};

// `T` cannot be deduced from the cases, so callers name it. The comparison is on the whole
// message, and a mismatch does not stop the loop: later rows still run, each failure printing its
// input text.
template <class T>
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.text), c.outcome) << c.text;
}

TEST(JsonRecord, FieldPresenceRules) {
  // A known key may appear only once, even when both values agree, as with the two `lsn` members.
  check<demo::Event>({
      {R"({"event":"INSERT"})", "ok"},
      {R"({})", "missing field `event`"},
      {R"({"table":"t"})", "missing field `event`"},
      {R"({"event":"a","event":"b"})", "duplicate field `event`"},
      {R"({"event":"a","lsn":"1","lsn":"1"})", "duplicate field `lsn`"},
      {R"({"event":"a","x":1,"x":[2]})", "ok"},  // unknown keys, even repeated, are ignored
      {R"({"event":"a","Event":1})", "ok"},      // keys match exactly
      {R"({"event":"a","row":null})", "ok"},     // optional: null is absent
      {R"({"event":"a","table":null})", "invalid type: null, expected a string"},  // defaulted: null is wrong
      {R"({"event":"a","row":[]})", "invalid type: sequence, expected a map"},
      {R"({"event":"a","row":"r"})", "invalid type: string \"r\", expected a map"},
      {R"({"event":5})", "invalid type: integer `5`, expected a string"},
      {R"({"event":null})", "invalid type: null, expected a string"},
  });
}

TEST(JsonRecord, DecodedValues) {
  // `row` is a free map and not a record, so the repeated `n` inside it is no error and the last
  // value, 3, wins. The unknown key `shop` is skipped.
  auto e = pj::from_str<demo::Event>(R"({"event":"UPDATE","row":{"id":"r1","n":2,"n":3},"shop":"x"})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->event, "UPDATE");
  EXPECT_EQ(e->table, "");
  EXPECT_EQ(e->lsn, "");
  // Stops the test here if the row is absent, since the next lines dereference it.
  ASSERT_TRUE(e->row);
  EXPECT_EQ(e->row->at("id"), "r1");
  EXPECT_EQ(e->row->at("n"), 3);

  auto bare = pj::from_str<demo::Event>(R"({"event":"DELETE"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->row);

  auto p = pj::from_str<demo::Page>("{}");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->events.empty());
  EXPECT_FALSE(p->has_more);
  EXPECT_EQ(p->next_after_id, 0);
}

TEST(JsonRecord, FirstFailureInDocumentOrderWins) {
  // A missing field can be known only once the whole object has been seen, so `{"table":5}`
  // reports the wrong type and not the absent `event`. In the array form position takes the place
  // of the key: 1 sits in the `table` slot and fails before the string in the `row` slot.
  check<demo::Event>({
      {R"({"lsn":true,"event":1})", "invalid type: boolean `true`, expected a string"},
      {R"({"event":1,"lsn":true})", "invalid type: integer `1`, expected a string"},
      {R"({"table":5})", "invalid type: integer `5`, expected a string"},  // before the missing field
      {R"({"event":"a","event":"b","table":5})", "duplicate field `event`"},
      {R"({"table":5,"event":"a","event":"b"})", "invalid type: integer `5`, expected a string"},
      {R"(["a", 1, "not a map"])", "invalid type: integer `1`, expected a string"},
  });
}

TEST(JsonRecord, ArrayForm) {
  // Trailing elements may be left out when their fields are not required, so one element is enough
  // here. `[]` lacks `event` and is reported as a length, not as a missing field. A null in second
  // place fails because `table` is defaulted and not optional.
  check<demo::Event>({
      {R"(["INSERT"])", "ok"},
      {R"(["INSERT","t",null,"0/1"])", "ok"},
      {R"([])", "invalid length 0, expected struct Event with 4 elements"},
      {R"(["a","t",null,"l","extra"])", "invalid length 5, expected struct Event with 4 elements"},
      {R"(["a",null])", "invalid type: null, expected a string"},
  });
  // Two elements suffice because only `rows`, the last one, may be absent.
  check<demo::PlanTable>({
      {R"(["t","history"])", "ok"},
      {R"(["t"])", "invalid length 1, expected struct PlanTable with 3 elements"},
  });
  auto t = pj::from_str<demo::PlanTable>(R"(["orders","catalog",12])");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "orders");
  EXPECT_EQ(t->tier, demo::Tier::Catalog);
  EXPECT_EQ(t->rows, 12u);
}

TEST(JsonRecord, WrongTypeNamesTheRecord) {
  check<demo::Event>({
      {R"("a")", "invalid type: string \"a\", expected struct Event"},
      {R"(null)", "invalid type: null, expected struct Event"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Event"},
      {R"(true)", "invalid type: boolean `true`, expected struct Event"},
  });
}

TEST(JsonRecord, NestedFailurePassesUpUnchanged) {
  // The message is that of the innermost failure, with no mention of the page or of the list
  // index. For numbers, an integer out of range is an "invalid value", as with
  // 9223372036854775808, one above the i64 maximum. Anything written as a floating point is an
  // "invalid type", even `1e3`, which is a whole number.
  check<demo::Page>({
      {R"({"events":[{"event":"a"},{"table":"t"}]})", "missing field `event`"},
      {R"({"events":[{"event":"a"},"x"]})", "invalid type: string \"x\", expected struct Event"},
      {R"({"events":{}})", "invalid type: map, expected a sequence"},
      {R"({"events":null})", "invalid type: null, expected a sequence"},
      {R"({"has_more":null})", "invalid type: null, expected a boolean"},
      {R"({"next_after_id":-5})", "ok"},
      {R"({"next_after_id":9223372036854775807})", "ok"},
      {R"({"next_after_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"next_after_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"next_after_id":1e3})", "invalid type: floating point `1000.0`, expected i64"},
  });
  // The text ends early, so parsing fails before any decoder runs. Column 11 is the opening
  // bracket, the last character there is.
  EXPECT_EQ(outcome<demo::Page>("{\"events\":["), "EOF while parsing a list at line 1 column 11");
}

TEST(JsonRecord, EnumsAndOptionalCounts) {
  // 18446744073709551615 is the largest u64. One more no longer fits an integer, is parsed as a
  // floating point, and so gives a type error instead of a range error.
  check<demo::PlanTable>({
      {R"({"name":"t","tier":"core"})", "ok"},
      {R"({"name":"t","tier":{"catalog":null}})", "ok"},
      {R"({"name":"t","tier":"Core"})", "unknown variant `Core`, expected one of `core`, `catalog`, `history`"},
      {R"({"name":"t","tier":{"Catalog":null}})",
       "unknown variant `Catalog`, expected one of `core`, `catalog`, `history`"},
      {R"({"name":"t","tier":{"catalog":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"name":"t","tier":{}})", "invalid length 0, expected map with a single key"},
      {R"({"name":"t","tier":{"core":null,"catalog":null}})", "invalid length 2, expected map with a single key"},
      {R"({"name":"t","tier":5})", "invalid type: integer `5`, expected enum Tier"},
      {R"({"name":"t","tier":null})", "invalid type: null, expected enum Tier"},
      {R"({"name":"t","tier":"core","rows":null})", "ok"},
      {R"({"name":"t","tier":"core","rows":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"t","tier":"core","rows":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"name":"t","tier":"core","rows":18446744073709551615})", "ok"},
      {R"({"name":"t","tier":"core","rows":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
  });
  auto t = pj::from_str<demo::PlanTable>(R"({"name":"t","tier":{"history":null},"rows":null})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tier, demo::Tier::History);
  EXPECT_FALSE(t->rows);
}

TEST(JsonRecord, TaggedRecords) {
  // Unlike plain records, tagged ones have no array form. Once the tag is known, the fields follow
  // the usual record rules for missing, repeated and out-of-range values.
  check<demo::Block>({
      {R"({"type":"text","text":"hi"})", "ok"},
      {R"({"text":"hi"})", "missing field `type`"},
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"divider","junk":1,"text":5})", "ok"},
      {R"({"type":"Text","text":"a"})", "unknown variant `Text`, expected one of `text`, `space`, `divider`"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type`"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum Block"},
      {R"(["text","hi"])", "invalid type: sequence, expected internally tagged enum Block"},
      {R"({"type":"space"})", "missing field `dots`"},
      {R"({"type":"space","dots":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"space","dots":4294967296})", "invalid value: integer `4294967296`, expected u32"},
  });
  // The tag need not come first: `bold` precedes `type` in the first block.
  auto b = pj::from_str<std::vector<demo::Block>>(R"([{"bold":true,"type":"text","text":"a"},{"type":"space","dots":8}])");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->size(), 2u);
  EXPECT_TRUE(std::get<demo::Text>((*b)[0]).bold);
  EXPECT_EQ(std::get<demo::Space>((*b)[1]).dots, 8u);
}

TEST(JsonDecode, IntegerRanges) {
  // The rows sit on both sides of each limit: 255 fits in eight bits and 256 does not. A number
  // inside a string is not converted.
  check<std::uint8_t>({
      {"0", "ok"},
      {"255", "ok"},
      {"256", "invalid value: integer `256`, expected u8"},
      {"300", "invalid value: integer `300`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"1.5", "invalid type: floating point `1.5`, expected u8"},
      {"\"1\"", "invalid type: string \"1\", expected u8"},
  });
  check<std::uint16_t>({{"65535", "ok"}, {"65536", "invalid value: integer `65536`, expected u16"}});
  check<std::uint32_t>({{"4294967295", "ok"}, {"4294967296", "invalid value: integer `4294967296`, expected u32"}});
  check<std::int32_t>({
      {"-2147483648", "ok"},
      {"2147483647", "ok"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
  });
  check<std::uint64_t>({{"18446744073709551615", "ok"}, {"-1", "invalid value: integer `-1`, expected u64"}});
  // -9223372036854775809 is one below the i64 minimum, so it is parsed as a double. The nearest
  // double is -9223372036854775808, which is why the message shows a different last digit from the
  // input.
  check<std::int64_t>({
      {"-9223372036854775808", "ok"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
  });
  // `check` discards the decoded value, so the extremes are compared here as well.
  EXPECT_EQ(*pj::from_str<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*pj::from_str<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(JsonDecode, Scalars) {
  // Numbers do not stand in for booleans: 0 is an error, not false.
  check<bool>({{"true", "ok"}, {"null", "invalid type: null, expected a boolean"}, {"0", "invalid type: integer `0`, expected a boolean"}});
  check<std::string>({
      {"\"x\"", "ok"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {R"({"a":1})", "invalid type: map, expected a string"},
  });
  // The one widening allowed here: integers are accepted where a double is wanted.
  check<double>({{"1", "ok"}, {"-1", "ok"}, {"1.5", "ok"}, {"\"x\"", "invalid type: string \"x\", expected f64"}});
  EXPECT_EQ(*pj::from_str<double>("3"), 3.0);
  EXPECT_EQ(*pj::from_str<double>("-33.8688"), -33.8688);
  // Quotes and control characters inside the described text are escaped.
  EXPECT_EQ(outcome<bool>(R"("a\"b\\c\n")"), R"(invalid type: string "a\"b\\c\n", expected a boolean)");
}

TEST(JsonDecode, ContainersAndAnyValue) {
  check<std::vector<std::string>>({{"[]", "ok"}, {R"(["a",1])", "invalid type: integer `1`, expected a string"}});
  check<std::optional<std::string>>({{"null", "ok"}, {"\"a\"", "ok"}, {"1", "invalid type: integer `1`, expected a string"}});
  // The star takes the optional out of the result, so this checks that the optional is empty.
  // Without it the line would test whether decoding failed.
  EXPECT_FALSE(*pj::from_str<std::optional<std::string>>("null"));

  // Decoding into a free JSON tree keeps the last of repeated keys, `[2]` over 1, and keeps a
  // large unsigned integer exact instead of turning it into a double.
  auto any = pj::from_str<nlohmann::json>(R"({"k":1,"k":[2],"big":18446744073709551615})");
  ASSERT_TRUE(any);
  EXPECT_EQ((*any)["k"], nlohmann::json::array({2}));
  EXPECT_EQ((*any)["big"].get<std::uint64_t>(), UINT64_MAX);

  // A map follows the same rule as a free tree: the second `b` replaces the first, leaving two
  // entries.
  auto m = pj::from_str<std::map<std::string, int>>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("b"), 3);
  EXPECT_EQ(m->size(), 2u);
}

TEST(JsonDecode, UnknownVariantWording) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  // The wording depends on how many names there are: none, one, or two joined by "or". The longer
  // "one of" form is covered by the enum and tag tests above.
  EXPECT_EQ(pj::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(pj::unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(pj::unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
}

TEST(JsonFromStr, DecodingErrorsOfATextNameWhereTheyAre) {
  // Columns count from 1 and point at the end of what was read when the failure was found. For the
  // missing `event` that is the closing brace of the inner object, column 24; for 1.5 it is the
  // last digit, column 20; for the repeated `lsn` it is the end of its second value, column 43.
  struct TextCase {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"events":[{"table":"t"}]})", "missing field `event` at line 1 column 24"},
      {"{\"events\":[\n  {\"event\":5}\n]}", "invalid type: integer `5`, expected a string at line 2 column 12"},
      {R"({"has_more":1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"next_after_id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
      {R"({"events":[{"event":"X","lsn":"a","lsn":"b"}]})", "duplicate field `lsn` at line 1 column 43"},
      {R"({"events":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = pj::from_str<demo::Page>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The same value decoded after parsing carries no position.
    auto parsed = pj::parse(c.text);
    ASSERT_TRUE(parsed);
    auto bare = pj::decode<demo::Page>(*parsed);
    ASSERT_FALSE(bare);
    // `from_str` only appends the position, so the message without it must be a prefix of the full
    // one.
    EXPECT_TRUE(r.error().starts_with(bare.error())) << bare.error();
    EXPECT_EQ(bare.error().find(" at line "), std::string::npos);
  }
  // Tagged records and enums too.
  EXPECT_EQ(outcome<demo::PlanTable>(R"({"name":"a","tier":"x"})").find(" at line"), std::string::npos);
  auto tier = pj::from_str<demo::PlanTable>(R"({"name":"a","tier":"x"})");
  ASSERT_FALSE(tier);
  // Column 22 is the closing quote of `"x"`, the value that failed.
  EXPECT_TRUE(tier.error().ends_with(" at line 1 column 22")) << tier.error();
}

}  // namespace

/*
 * Pins down how JSON text becomes records and how records become text, down to the wording and
 * position of each refusal. The small enums and structs at the top carry the naming, default and
 * requirement options, and the tests read text into them, write them back and compare whole
 * records or whole messages. The later tests drop the records and work on the bare parser and on
 * values: syntax errors, nesting depth, key order, merging and setting by path. The tests share no
 * state, so they may run in any order.
 */
#include "base/json.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace marvek;
using json::Value;

// Declares no naming hook, so the names in text are snake case: DeepRed is "deep_red", and the C++
// spelling "Green" is refused as an unknown variant.
enum class Colour : std::uint8_t { DeepRed, Green };
BOOST_DESCRIBE_ENUM(Colour, DeepRed, Green)

enum class Action : std::uint8_t { PushToTalk, Find };
// The argument of the hook below only selects the overload by type; its value is unused. Kebab
// turns PushToTalk into "push-to-talk", also where the enum serves as a map key.
BOOST_DESCRIBE_ENUM(Action, PushToTalk, Find)
constexpr json::Case json_enum_case(Action) { return json::Case::Kebab; }

// The names in the hook below are matched to the enumerators by position, Low to "quiet" and High
// to "loud", so reordering one list without the other swaps meanings.
enum class Level : std::uint8_t { Low, High };
BOOST_DESCRIBE_ENUM(Level, Low, High)
constexpr std::array<std::string_view, 2> json_enum_names(Level) { return {"quiet", "loud"}; }

struct Pair {
  std::string key;
  bool enabled = true;
  friend bool operator==(const Pair&, const Pair&) = default;
};
BOOST_DESCRIBE_STRUCT(Pair, (), (key, enabled))
constexpr auto json_record_options(const Pair*) {
  // Only the key must be given; a missing enabled stays true. Thus {"key": "a"} and ["a"] both
  // give {"a", true}, while {"enabled": false} is refused.
  return json::record<Pair>(json::field(&Pair::key).require());
}

// No field is required here, so whatever the text leaves out keeps its initialiser. Changing one
// of these defaults changes the expected output of the writing test as well.
struct Sample {
  bool flag = false;
  std::uint32_t count = 7;
  float ratio = 0.7f;
  std::optional<std::string> label;
  Colour colour = Colour::DeepRed;
  std::vector<Pair> pairs;
  std::set<std::string> tags;
  std::map<std::string, float> volumes;
  std::map<Action, std::string> keys;
  std::string hidden = "x";
  std::string sparse;
  Level level = Level::High;
  friend bool operator==(const Sample&, const Sample&) = default;
};
// The order of this list is the order of the written keys, of the elements in the array form and
// of the names in an unknown field message. A new field therefore touches several expected texts.
BOOST_DESCRIBE_STRUCT(Sample, (),
                      (flag, count, ratio, label, colour, pairs, tags, volumes, keys, hidden,
                       sparse, level))
constexpr auto json_record_options(const Sample*) {
  // The hidden field is still accepted on reading. The sparse field is known in text only as "sp",
  // so "sparse" is an unknown field, and it is left out while empty. A refused level gives "bad
  // level" in place of the usual wording, with the position still added.
  return json::record<Sample>(json::field(&Sample::hidden).never_written(),
                              json::field(&Sample::sparse).written_unless_default().named("sp"),
                              json::field(&Sample::level).refused_as("bad level"));
}

struct Strict {
  std::int32_t child_pid = 0;
  std::uint16_t port = 1;
  friend bool operator==(const Strict&, const Strict&) = default;
};
BOOST_DESCRIBE_STRUCT(Strict, (), (child_pid, port))
constexpr auto json_record_options(const Strict*) {
  // The default on port exempts it from all_required, which leaves child-pid as the one field that
  // must be present. The record name replaces Strict in messages such as "expected struct
  // Receipt".
  return json::record<Strict>(json::field(&Strict::child_pid).named("child-pid"),
                              json::field(&Strict::port).with_default())
      .all_required()
      .named("Receipt");
}

struct Renamed {
  bool current = false;
  std::uint32_t size = 0;
  friend bool operator==(const Renamed&, const Renamed&) = default;
};
BOOST_DESCRIBE_STRUCT(Renamed, (), (current, size))
constexpr auto json_record_options(const Renamed*) {
  // Both names fill the same field, so either one satisfies the requirement. Keys that match no
  // field are skipped here, where the other records refuse them.
  return json::record<Renamed>(json::field(&Renamed::current).aliased("older").require())
      .ignore_unknown_fields();
}

// A text that is read without error yields "accepted", so a case that wrongly succeeds shows up as
// a plain mismatch instead of reaching for an error that does not exist.
std::string message_of(std::string_view text) {
  auto read = json::from_text<Sample>(text);
  if (read) return "accepted";
  return read.error().message();
}

TEST(JsonRecord, RefusalsCarryTheStandardTextAndWhereTheProblemWas) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The column tells how far the reader had come. A refused scalar is placed at its last
  // character: in {"flag": null} the word fills columns 10 to 13, giving 13. A refused list or map
  // is placed at its opening bracket, and a missing field or wrong length at the closing one. A
  // number with a fraction or an exponent counts as floating point even when whole, hence `100.0`
  // for 1e2.
  const Case cases[] = {
      {R"({"flag": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"flag": null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"flag": [true]})", "invalid type: sequence, expected a boolean at line 1 column 10"},
      {"{\n  \"count\": 150.0\n}",
       "invalid type: floating point `150.0`, expected u32 at line 2 column 16"},
      {R"({"count": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"count": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"count": 1e2})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
      {R"({"ratio": "x"})", "invalid type: string \"x\", expected f32 at line 1 column 13"},
      {R"({"label": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"nope": 1})",
       "unknown field `nope`, expected one of `flag`, `count`, `ratio`, `label`, `colour`, "
       "`pairs`, `tags`, `volumes`, `keys`, `hidden`, `sp`, `level` at line 1 column 7"},
      {R"({"sparse": ""})",
       "unknown field `sparse`, expected one of `flag`, `count`, `ratio`, "
       "`label`, `colour`, `pairs`, `tags`, `volumes`, `keys`, `hidden`, "
       "`sp`, `level` at line 1 column 9"},
      {R"({"flag": true, "flag": true})", "duplicate field `flag` at line 1 column 21"},
      // The first occurrence is read before the repetition is seen.
      {R"({"flag": 1, "flag": true})",
       "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"colour": "Green"})",
       "unknown variant `Green`, expected `deep_red` or `green` at line 1 column 18"},
      {R"({"colour": {"Green": null}})",
       "unknown variant `Green`, expected `deep_red` or `green` at line 1 column 19"},
      {R"({"colour": {}})",
       "invalid value: map, expected map with a single key at line 1 column 12"},
      {R"({"colour": {"deep_red": null, "green": null}})",
       "invalid value: map, expected map with a single key at line 1 column 12"},
      {R"({"colour": {"deep_red": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 25"},
      {R"({"colour": 2})", "invalid type: integer `2`, expected string or map at line 1 column 12"},
      {R"({"pairs": [{"enabled": false}]})", "missing field `key` at line 1 column 29"},
      {R"({"pairs": [[]]})",
       "invalid length 0, expected struct Pair with 2 elements at line 1 column 13"},
      {R"({"pairs": [["k", true, 3]]})",
       "invalid length 3, expected fewer elements in array at line 1 column 25"},
      {R"({"pairs": [7]})", "invalid type: integer `7`, expected struct Pair at line 1 column 12"},
      {R"({"pairs": null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"tags": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"volumes": {"a": null}})", "invalid type: null, expected f32 at line 1 column 22"},
      {R"({"volumes": []})", "invalid type: sequence, expected a map at line 1 column 13"},
      {R"({"keys": {"mute": "m"}})",
       "unknown variant `mute`, expected `push-to-talk` or `find` at line 1 column 16"},
      {R"({"level": "High"})", "bad level at line 1 column 16"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(JsonRecord, ReadingFromAValueGivesTheSameTextsWithoutPositions) {
  auto value = json::parse(R"({"flag": true, "count": -1})");
  ASSERT_TRUE(value);
  auto read = json::from_value<Sample>(*value);
  ASSERT_FALSE(read);
  // Equality covers the position too, so this also proves that none was attached: a value no
  // longer knows where in the text it came from.
  EXPECT_EQ(read.error(), JsonError("invalid value: integer `-1`, expected u32"));
}

TEST(JsonRecord, RequiredFieldsNamesAndArrays) {
  EXPECT_EQ(json::from_text<Strict>(R"({"port": 5})").error().message(),
            "missing field `child-pid` at line 1 column 11");
  // The absent port falls back to 1, and the same holds for the short array [4] below. An empty
  // array still fails, since its first place belongs to the required child-pid.
  EXPECT_EQ(*json::from_text<Strict>(R"({"child-pid": 3})"), (Strict{3, 1}));
  EXPECT_EQ(json::from_text<Strict>("[]").error().text(),
            "invalid length 0, expected struct Receipt with 2 elements");
  EXPECT_EQ(json::from_text<Strict>("true").error().text(),
            "invalid type: boolean `true`, expected struct Receipt");
  EXPECT_EQ(*json::from_text<Strict>("[4]"), (Strict{4, 1}));
  // 65535 is the largest value of the 16-bit port, so 65536 is the first one refused.
  EXPECT_EQ(json::from_text<Strict>(R"({"child-pid": 1, "port": 65536})").error().text(),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(*json::from_text<Pair>(R"(["k"])"), (Pair{"k", true}));
}

// A defaulted field between two required ones, and an optional one that arrays must hold.
struct Gapped {
  std::uint32_t first = 0;
  std::optional<std::string> note;
  std::uint32_t last = 0;
  std::optional<std::uint32_t> until;
  friend bool operator==(const Gapped&, const Gapped&) = default;
};
BOOST_DESCRIBE_STRUCT(Gapped, (), (first, note, last, until))
constexpr auto json_record_options(const Gapped*) {
  // The two exemptions differ. A field with a default may be absent in both forms, whereas until
  // may be absent only as a key; an array must still hold an element for it, even if that is null.
  return json::record<Gapped>(json::field(&Gapped::note).with_default(),
                              json::field(&Gapped::until).key_may_be_missing())
      .all_required();
}

TEST(JsonRecord, ShortArraysNameThePlaceOfTheMissingField) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: read
  };
  // The reported length is the index of the first field that cannot be filled, not the number of
  // elements given. For [1], first takes index 0, note at index 1 falls back to its default, and
  // last at index 2 is missing, so the message says 2.
  const Case cases[] = {
      {"[1]", "invalid length 2, expected struct Gapped with 4 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Gapped with 4 elements at line 1 column 2"},
      {"[1, null, 2]",
       "invalid length 3, expected struct Gapped with 4 elements at line 1 column 12"},
      {"[1, null, 2, null]", ""},
      {R"({"first": 1, "last": 2})", ""},
      {R"({"first": 1, "until": 4})", "missing field `last` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Gapped>(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << c.text;
    } else {
      // Stops the test here, because the next line asks for an error that a successful read does
      // not have.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.message) << c.text;
    }
  }
}

TEST(JsonRecord, AliasesAndIgnoredKeys) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  // Skipped keys may hold nested values and may even repeat, as x does, without a duplicate error.
  // Known fields are still checked for repetition, whether it comes through the same name or
  // through the alias.
  const Case cases[] = {
      {R"({"older": true, "size": 2})", "true 2"},
      {R"({"current": true, "x": [1, {}], "x": 2})", "true 0"},
      // One field under both names is one field given twice, named by its own name.
      {R"({"current": false, "older": true})", "duplicate field `current`"},
      {R"({"older": false, "older": true})", "duplicate field `current`"},
      {R"({"size": 1, "size": 2, "current": true})", "duplicate field `size`"},
      {R"({"size": 1})", "missing field `current`"},
      {R"({"older": 1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Renamed>(c.text);
    // Folds success and failure into one string, so a single column of the table covers both:
    // {"older": true, "size": 2} gives "true 2", and a refusal gives its text without position.
    const std::string outcome =
        read ? fmt::format("{} {}", read->current, read->size) : read.error().text();
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  // The alias is never written.
  EXPECT_EQ(*json::to_text(Renamed{true, 1}, json::Style::Compact), R"({"current":true,"size":1})");
}

TEST(JsonRecord, ReadsEveryAcceptedForm) {
  // Repetition inside containers is no error, unlike a repeated record field: the second "b" in
  // tags vanishes in the set, and "z" in volumes keeps its last value, 3. A pair is accepted as an
  // object or as an array, and a colour as a single-key map holding null.
  auto read = json::from_text<Sample>(R"({
    "count": 4294967295, "ratio": 1, "label": null, "colour": {"green": null},
    "pairs": [{"key": "a"}, ["b", false]], "tags": ["b", "a", "b"],
    "volumes": {"z": 1.5, "a": 2, "z": 3}, "keys": {"find": "F", "push-to-talk": "P"},
    "level": "quiet", "sp": "s", "hidden": "h"})");
  ASSERT_TRUE(read) << read.error().message();
  // Starts from the defaults, so the fields not set below, flag and label, are checked as well:
  // one is absent from the text, the other is null.
  Sample expected;
  expected.count = 4294967295u;
  expected.ratio = 1.0f;
  expected.colour = Colour::Green;
  expected.pairs = {{"a", true}, {"b", false}};
  expected.tags = {"a", "b"};
  expected.volumes = {{"a", 2.0f}, {"z", 3.0f}};
  expected.keys = {{Action::PushToTalk, "P"}, {Action::Find, "F"}};
  expected.level = Level::Low;
  expected.sparse = "s";
  expected.hidden = "h";
  EXPECT_EQ(*read, expected);

  // The array form takes the fields in order.
  auto array = json::from_text<Sample>(R"([true, 3])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->flag);
  EXPECT_EQ(array->count, 3u);
  // Elements are checked as they are reached. The 1 in the boolean's place is refused before the
  // thirteenth element can be found to exceed the twelve fields.
  EXPECT_EQ(json::from_text<Sample>("[1,2,3,4,5,6,7,8,9,10,11,12,13]").error().text(),
            "invalid type: integer `1`, expected a boolean");
}

TEST(JsonRecord, FloatsBeyondSinglePrecisionBecomeInfinite) {
  // 1e300 fits a double, so parsing succeeds and the value turns infinite only when narrowed to
  // float. A number too large even for a double, such as 1e400, is refused by the parser.
  auto read = json::from_text<Sample>(R"({"ratio": 1e300})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::isinf(read->ratio));
  // The largest float, and a value that still rounds down to it.
  EXPECT_EQ(json::from_text<Sample>(R"({"ratio": 3.4028235e38})")->ratio,
            std::numeric_limits<float>::max());
  // The halfway point between the largest float and the next step lies near 3.40282357e38. This
  // value is just below it and rounds down; 3.4028236e38 is above it and becomes infinite.
  EXPECT_EQ(json::from_text<Sample>(R"({"ratio": -3.40282356e38})")->ratio,
            -std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isinf(json::from_text<Sample>(R"({"ratio": 3.4028236e38})")->ratio));
}

TEST(JsonRecord, WritesDeclarationOrderSparselyAndExactly) {
  Sample sample;
  sample.tags = {"b", "a"};
  sample.keys = {{Action::Find, "F"}, {Action::PushToTalk, "P"}};
  // The set sorts its texts, and the map sorts by enumerator value, so "push-to-talk" precedes
  // "find" whatever the insertion order. The ratio shows more digits than 0.7 because the float is
  // widened to double before printing. Neither hidden nor the empty sparse appears.
  const std::string_view expected = R"({
  "flag": false,
  "count": 7,
  "ratio": 0.699999988079071,
  "label": null,
  "colour": "deep_red",
  "pairs": [],
  "tags": [
    "a",
    "b"
  ],
  "volumes": {},
  "keys": {
    "push-to-talk": "P",
    "find": "F"
  },
  "level": "loud"
})";
  EXPECT_EQ(*json::to_text(sample), expected);

  // Once it differs from its default, the field appears under "sp" at its declared place, just
  // before level. The volume 248 is printed as 248.0, so it reads back as floating point.
  sample.sparse = "s";
  sample.volumes = {{"v", 248.0f}};
  EXPECT_EQ(*json::to_text(sample, json::Style::Compact),
            R"({"flag":false,"count":7,"ratio":0.699999988079071,"label":null,)"
            R"("colour":"deep_red","pairs":[],"tags":["a","b"],"volumes":{"v":248.0},)"
            R"("keys":{"push-to-talk":"P","find":"F"},"sp":"s","level":"loud"})");
}

TEST(JsonRecord, RoundTripsThroughText) {
  Sample sample;
  sample.flag = true;
  sample.count = 0;
  // Lies below the smallest normal float, about 1.18e-38, so the comparison at the end also covers
  // the reduced-precision range.
  sample.ratio = 1e-38f;
  sample.label = "\"quoted\"\n\u00e9";
  sample.colour = Colour::Green;
  sample.pairs = {{"k", false}};
  sample.tags = {"x"};
  sample.volumes = {{"a", 0.1f}, {"b", 4.0f}};
  sample.keys = {{Action::Find, "ctrl+f"}};
  sample.sparse = "s";
  sample.level = Level::Low;
  auto text = json::to_text(sample);
  ASSERT_TRUE(text);
  auto back = json::from_text<Sample>(*text);
  ASSERT_TRUE(back) << back.error().message();
  sample.hidden = "x";  // never written, so it comes back with its default
  EXPECT_EQ(*back, sample);
}

TEST(JsonRecord, NonFiniteNumbersAreNeverPrinted) {
  Sample sample;
  sample.ratio = std::numeric_limits<float>::infinity();
  // Converting to a value keeps the infinity; the refusal comes only on printing. Code that stops
  // at the value must therefore be ready for numbers JSON cannot express.
  EXPECT_EQ(json::to_value(sample)["ratio"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(json::to_text(sample).error().text(),
            "a number that is not finite cannot be written as JSON");
  sample.ratio = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(json::to_text(sample, json::Style::Compact));
  EXPECT_EQ(json::print(Value("\xff")).error().text(),
            "a text that is not valid UTF-8 cannot be written as JSON");
}

TEST(JsonParse, SyntaxErrorsNameWhereTheyAre) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Column 0 means that nothing on the line was read. The entries with an embedded zero byte give
  // their length explicitly, since a view built from a bare literal would end at that byte. After
  // a complete document the zero byte counts as a trailing character, but within an open list it
  // is reported as the end of the text.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {std::string_view("[1]\0x", 5), "trailing characters at line 1 column 4"},
      {std::string_view("{} \0", 4), "trailing characters at line 1 column 4"},
      {std::string_view("[1\0]", 4), "EOF while parsing a list at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\"}", "expected `,` or `}` at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[tru]", "expected value at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(JsonParse, NestingIsLimited) {
  // 128 levels are the deepest accepted. With one more, the error falls on the 129th opening
  // bracket, before any closing one is read.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(deep_ok));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(json::parse(too_deep).error().message(),
            "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, KeepsOrderIntegersAndTheLastValueOfARepeatedKey) {
  auto value = json::parse(R"({"b": 1, "a": {"x": 1.0, "y": -2}, "b": 3})");
  ASSERT_TRUE(value);
  // A repeated key keeps its first place but takes the last value: b stays ahead of a and becomes
  // 3. Number kinds survive too, so 1.0 is not reduced to 1.
  EXPECT_EQ(value->dump(), R"({"b":3,"a":{"x":1.0,"y":-2}})");
  EXPECT_TRUE((*value)["a"]["x"].is_number_float());
  EXPECT_TRUE((*value)["a"]["y"].is_number_integer());
  EXPECT_TRUE((*value)["b"].is_number_unsigned());

  // Large objects take the same path.
  std::string big = "{";
  // Each round leaves a trailing comma, which the repeated k3 after the loop relies on. The result
  // still has 40 entries, because that last pair overwrites an existing one.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  big += "\"k3\": 99}";
  auto parsed = json::parse(big);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 40u);
  EXPECT_EQ((*parsed)["k3"], 99);
  EXPECT_EQ(parsed->begin().key(), "k0");
}

TEST(JsonValue, MergeAndSetPath) {
  Value target = *json::parse(R"({"a": {"c": 2}, "l": [2, 3], "z": 0})");
  // Objects are merged key by key, with new keys appended, but a list is replaced as a whole: [2,
  // 3] becomes [1]. Keys absent from the second value, such as z, stay.
  json::merge(target, *json::parse(R"({"a": {"b": 1}, "l": [1]})"));
  EXPECT_EQ(target.dump(), R"({"a":{"c":2,"b":1},"l":[1],"z":0})");

  const std::vector<std::string> path = {"a", "b"};
  Value flat = *json::parse(R"({"a": 1})");
  // The path needs an object under "a" but finds the number 1, so the call leaves the value
  // untouched and does not replace the number.
  json::set_path(flat, path, Value(5));
  EXPECT_EQ(flat.dump(), R"({"a":1})");

  Value removed = *json::parse(R"({"a": {"b": 1, "x": 2, "y": 3}})");
  // An empty optional removes the entry. The last entry moves into the gap, so b, x, y becomes y,
  // x; code that depends on key order must allow for this.
  json::set_path(removed, path, std::nullopt);
  EXPECT_EQ(removed.dump(), R"({"a":{"y":3,"x":2}})");

  Value added = *json::parse(R"({"a": {"x": 2}})");
  json::set_path(added, path, Value(5));
  EXPECT_EQ(added.dump(), R"({"a":{"x":2,"b":5}})");
  // Setting an existing key replaces its value in place, while the first call appended it.
  // Removing it afterwards moves nothing, as b is the last entry.
  json::set_path(added, path, Value(6));
  EXPECT_EQ(added.dump(), R"({"a":{"x":2,"b":6}})");
  json::set_path(added, path, std::nullopt);
  EXPECT_EQ(added.dump(), R"({"a":{"x":2}})");
}

}  // namespace

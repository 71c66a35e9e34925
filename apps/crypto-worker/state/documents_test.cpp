/*
 * Pins down the exact text, byte layout and error messages of the two state documents and of the
 * records nested in them. Whole documents go through the read and write functions, while single
 * records go through `json::from_text`, `json::to_text` or the `outcome` helper, which parses
 * first and converts second so that refusals carry a line and column. The fast compact printer and
 * reader are held against `json::print` and `json::parse_document`: the printer must match in text
 * and in refusals, while the reader may also give up. Because messages and columns are compared
 * literally, renaming or reordering a record field changes expected strings here. The tests share
 * helpers but no state, so they can run in any order.
 */
#include "crypto-worker/state/documents.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/base64.hpp"

namespace marvek::crypto_worker::state {
namespace {

// Copies by length, so a zero byte would not cut the text short. The copy is an ordinary string
// outside the wiping buffer, which suits test data only.
std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.view().data()), bytes.size());
}

// The message of a refused document, or "ok".
template <class T>
std::string outcome(std::string_view text) {
  // The parsed document keeps the place of its values, which is what lets the conversion below
  // report a column for a text that is valid JSON but a wrong record.
  auto document = json::parse_document(text);
  if (!document) return document.error().message();
  auto read = json::from_document<T>(*document);
  return read ? "ok" : read.error().message();
}

// A server record with every field empty or absent, as written.
std::string empty_server(std::string_view label) {
  // The label is pasted in without escaping, so pass only labels that need none, such as `A`. The
  // keys stand in the order the writer emits them, and the strings compared against this depend on
  // that order.
  return R"({"label":")" + std::string(label) +
         R"(","descriptor":"","heads":[],"target":"","account":"","statement":"",)"
         R"("published":[],"checkpoint":null,"last_monitor_ms":0,"alarm":null,"misbehaviour":null,)"
         R"("evidence":[],"contacts":{},"aliases":{},"witness":{"offered":false,)"
         R"("covered_epoch":null,"until_ms":0,"pending_since_ms":null,"failure":null},)"
         R"("registration":null,"labels":{}})";
}

// The order is the declared one, and `recovery` is in the list although it is never written,
// because the reader still knows the field.
constexpr std::string_view kAllStateFields =
    "`version`, `device_name`, `recovery`, `servers`, `verified`, `own_devices`, `witnessing`";

// Refusals point at the last character of the offending token: the closing quote of a key or
// string, the final digit of a number, the closing bracket of a record that is too short or too
// long.
TEST(StateDocument, ReadingRefusalsAndAcceptances) {
  struct Case {
    std::string text;
    std::string message;
  };
  // These 56 characters and the opening brace fill columns 1 to 57. In the `extra` case the comma
  // is then column 58 and the key `"extra"` spans 59 to 65, hence the error at column 65.
  // Lengthening this text shifts the expected columns of the cases built on it.
  const std::string kMin = R"("version":1,"device_name":"d","servers":{},"verified":{})";
  // An array must reach the last field that has no default. `[1,"d"]` is reported as length 3, not
  // 2: the absent third element, `recovery`, has a default and is passed over, and `servers` at
  // index 3 is the first one that cannot be filled. In the base64 cases `AB==` fails because B is
  // 000001 and its low four bits belong to no byte, `AAB=` because its low two bits do not, and
  // `-` and `_` because only the standard alphabet is taken.
  const std::vector<Case> cases = {
      {"{" + kMin + "}", "ok"},
      {"{" + kMin + "}  \n\t\r", "ok"},
      {" \n{" + kMin + "}", "ok"},
      {R"({"version":1,"device_name":"d","verified":{}})",
       "missing field `servers` at line 1 column 45"},
      {"{" + kMin + R"(,"extra":0})", "unknown field `extra`, expected one of " +
                                          std::string(kAllStateFields) + " at line 1 column 65"},
      {R"({"version":1,"version":2,"device_name":"d","servers":{},"verified":{}})",
       "duplicate field `version` at line 1 column 22"},
      {R"({"Version":1})", "unknown field `Version`, expected one of " +
                               std::string(kAllStateFields) + " at line 1 column 10"},
      {R"([1,"d",null,{},{},[],{}])", "ok"},
      {R"([1,"d",null])",
       "invalid length 3, expected struct State with 7 elements at line 1 column 12"},
      {R"([1,"d"])", "invalid length 3, expected struct State with 7 elements at line 1 column 7"},
      {R"([1,"d",null,{},{},[],{},0])",
       "invalid length 8, expected fewer elements in array at line 1 column 26"},
      {"{" + kMin + "}x", "syntax"},
      {"{" + kMin + "}{}", "syntax"},
      {"", "syntax"},
      {"  ", "syntax"},
      {R"({"version":-1,"device_name":"d","servers":{},"verified":{}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296,"device_name":"d","servers":{},"verified":{}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1.5,"device_name":"d","servers":{},"verified":{}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"{" + kMin + R"(,"recovery":"old text"})", "ok"},
      {"{" + kMin + R"(,"recovery":{"a":[1]}})", "ok"},
      {"{" + kMin + R"(,"own_devices":["AAEC"]})", "ok"},
      {"{" + kMin + R"(,"own_devices":["AA=="]})", "ok"},
      {"{" + kMin + R"(,"own_devices":["AA="]})", "invalid base64 length at line 1 column 78"},
      {"{" + kMin + R"(,"own_devices":["AA"]})", "invalid base64 length at line 1 column 77"},
      {"{" + kMin + R"(,"own_devices":["AB=="]})",
       "invalid base64 last symbol: spare bits set at line 1 column 79"},
      {"{" + kMin + R"(,"own_devices":["AAB="]})",
       "invalid base64 last symbol: spare bits set at line 1 column 79"},
      {"{" + kMin + R"(,"own_devices":["A==="]})", "invalid base64 padding at line 1 column 79"},
      {"{" + kMin + R"(,"own_devices":["A=AA"]})", "invalid base64 padding at line 1 column 79"},
      {"{" + kMin + R"(,"own_devices":["AA-_"]})", "invalid base64 symbol at line 1 column 79"},
      {"{" + kMin + R"(,"own_devices":[1]})",
       "invalid type: integer `1`, expected a base64 string at line 1 column 74"},
      {R"({"version":1,"device_name":"d","servers":{},"verified":{"f":{"server":"s","label":"l"}}})",
       "missing field `at_ms` at line 1 column 86"},
      {R"({"version":1,"device_name":"d","servers":{},"verified":{"f":["s","l",1.5]}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 72"},
      {R"({"version":1,"device_name":"d","servers":{},"verified":{"f":["s","l",-3]}})",
       "invalid value: integer `-3`, expected u64 at line 1 column 71"},
      {"{" + kMin + R"(,"witnessing":{"max_age_hours":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 98"},
      {"{" + kMin + R"(,"witnessing":{"witnesses":[{"enabled":true}]}})",
       "missing field `key` at line 1 column 101"},
      {"{" + kMin + R"(,"witnessing":[true,[],null,24,true,0]})",
       "invalid length 6, expected fewer elements in array at line 1 column 95"},
      {"{" + kMin + R"(,"witnessing":7})",
       "invalid type: integer `7`, expected struct KeyTransparencySettings at line 1 column 72"},
  };
  // `read_state` is called directly, so these cases also cover white space around the value and
  // text after it.
  for (const auto& c : cases) {
    auto read = read_state(c.text);
    std::string got = read ? "ok" : read.error().message();
    // Syntax descriptions belong to the JSON parser; only their presence is fixed here.
    if (c.message == "syntax") {
      EXPECT_FALSE(read) << c.text;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST(StateDocument, NestingDeeperThan128IsRefused) {
  // The brackets go into `recovery` because that field takes any JSON value, so depth alone
  // decides the outcome.
  auto nested = [](std::size_t depth) {
    return R"({"version":1,"device_name":"d","servers":{},"verified":{},"recovery":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The enclosing object is a level itself: 127 brackets make 128 levels, the deepest accepted,
  // and 128 brackets make 129.
  EXPECT_TRUE(read_state(nested(127)));
  EXPECT_FALSE(read_state(nested(128)));
}

TEST(StateDocument, DefaultsAndArrayFormReadLikeTheObjectForm) {
  // `version` comes last here, so this also shows that keys may stand in any order, unlike array
  // elements, which are matched by position.
  auto minimal = read_state(R"({"device_name":"d","servers":{},"verified":{},"version":7})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ(minimal->version, 7u);
  EXPECT_TRUE(minimal->own_devices.empty());
  EXPECT_EQ(minimal->witnessing, KeyTransparencySettings{});
  auto array = read_state(R"([7,"d",null,{},{},[],{}])");
  ASSERT_TRUE(array);
  // Equality covers `recovery` too, so an explicit null in the array's third place must read the
  // same as a key that is absent.
  EXPECT_EQ(*array, *minimal);
}

// Fixes the written bytes literally, then reads them back. A quote and a newline are escaped,
// while `/` and `é` go out as they are.
TEST(StateDocument, WrittenCompactInDeclaredOrderWithoutRecovery) {
  State s;
  s.version = 7;
  s.device_name = "laptop \"one\"\n/é";
  // A value is set so that its absence from the text shows the field is skipped even when it holds
  // something.
  s.recovery = "dropped";
  // Inserted as `b` then `a` but written `a` first, since the map iterates in key order;
  // `verified` does the same with `0a` and `ff`.
  s.servers["b"].label = "B";
  s.servers["a"].label = "A";
  s.verified["ff"] = Verified{"b", "B", 3};
  // The largest u64, 2^64 - 1. It has no exact double, so a detour through floating point would
  // change the digits.
  s.verified["0a"] = Verified{"a", "A", 18446744073709551615u};
  s.own_devices = {ByteString{{1, 2, 3}}, ByteString{{0xFF}}};
  s.witnessing.witnesses = {WitnessSetting{"w", false}};
  s.witnessing.required = 2;
  auto text = write_state(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      text_of(*text),
      R"({"version":7,"device_name":"laptop \"one\"\n/é","servers":{"a":)" + empty_server("A") +
          R"(,"b":)" + empty_server("B") + "}," +
          R"("verified":{"0a":{"server":"a","label":"A","at_ms":18446744073709551615},)"
          R"("ff":{"server":"b","label":"B","at_ms":3}},"own_devices":["AQID","/w=="],)"
          R"("witnessing":{"default_witnesses":true,"witnesses":[{"key":"w","enabled":false}],)"
          R"("required":2,"max_age_hours":24,"block_new_devices":true}})");
  auto back = read_state(text_of(*text));
  ASSERT_TRUE(back);
  // The text carries no recovery value, so the document read back holds null there; without this
  // reset the comparison would fail on the dropped string.
  s.recovery = nullptr;
  EXPECT_EQ(*back, s);

  // A default document still writes its empty and null fields in full; `recovery` is the only one
  // left out.
  const State fresh;
  EXPECT_EQ(text_of(*write_state(fresh)),
            R"({"version":1,"device_name":"","servers":{},"verified":{},"own_devices":[],)"
            R"("witnessing":{"default_witnesses":true,"witnesses":[],"required":null,)"
            R"("max_age_hours":24,"block_new_devices":true}})");
}

TEST(StateDocument, ControlCharactersUseTheirShortOrSixCharacterEscapes) {
  State s;
  s.device_name = std::string("\b\t\n\f\r\x01\x1f\\", 8);
  EXPECT_NE(text_of(*write_state(s)).find(R"("device_name":"\b\t\n\f\r\u0001\u001f\\")"),
            std::string::npos);
}

// Documents are printed by a fast path of our own that hands anything unusual to the general
// printer: the text, or the refusal, must be the general printer's in every case.
TEST(StateDocument, CompactTextIsTheGeneralPrintersText) {
  // A run of 100 plain bytes puts the quote, the control byte or the broken sequence deep inside
  // or at the very end of a string, not just near its start.
  const std::string long_ascii(100, 'a');
  // The lowest int64 is spelled as a subtraction because its magnitude does not fit the signed
  // type. `\xc3` opens a two-byte UTF-8 sequence, so it is malformed before `a`, before `(` and at
  // the end of a string. The arrays pairing a bad string with a NaN come in both orders, so the
  // two printers must agree whichever is met first. The string that begins with a zero byte needs
  // its explicit length of 8.
  const std::vector<json::Value> cases = {
      json::Value(nullptr),
      json::Value(true),
      json::Value(false),
      json::Value(std::int64_t{-9'223'372'036'854'775'807} - 1),
      json::Value(std::uint64_t{18'446'744'073'709'551'615u}),
      json::Value(0),
      json::Value(1.5),
      json::Value(-0.0),
      json::Value(std::nan("")),
      json::Value(""),
      json::Value(long_ascii),
      json::Value(long_ascii + "\"" + long_ascii),
      json::Value(long_ascii + "\\"),
      json::Value(long_ascii + "\x1f"),
      json::Value("tab\tnew\nline"),
      json::Value("del \x7f"),
      json::Value(long_ascii + "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80" + long_ascii),
      json::Value(long_ascii + "\xc3" + long_ascii),
      json::Value("\xff"),
      json::Value::array(),
      json::Value::object(),
      json::Value::parse(R"({"b":[1,{"c":null}],"a":"x","\u00e9":[],"q\"":1})"),
      json::Value::parse(R"([1,2.25,"t"])"),
      json::Value::parse(R"({"k":["ok","\u0001"]})"),
      json::Value::parse(R"({"tab\tkey":{"\u001f\\":"\"q\"","/":"caf\u00e9"}})"),
      json::Value(std::string("\x00\x01\x07\x0b\x0e\x1a\x7f/", 8) + long_ascii),
      json::Value::array({"\xff", std::nan("")}),
      json::Value::array({std::nan(""), "\xff"}),
      json::Value::array({"\"", "\xc3"}),
      json::Value::object({{"\xc3\x28", 1}})};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto expected = json::print(cases[i], json::Style::Compact);
    const auto got = print_compact(cases[i]);
    // Must hold before either side is dereferenced; a mismatch ends the whole test, so later cases
    // are then not tried.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(text_of(*got), *expected);
    } else {
      EXPECT_EQ(got.error().message(), expected.error().message());
    }
  }
}

// Walks two position trees in step and compares begin, end, key ends and indexes at each level.
void expect_same_places(const json::Located& a, const json::Located& b) {
  EXPECT_EQ(a.begin, b.begin);
  EXPECT_EQ(a.end, b.end);
  // Sizes are asserted before indexing, since the loop bound comes from `a` alone. A failure here
  // leaves only this call, and the callers go on with their remaining children.
  ASSERT_EQ(a.elements.size(), b.elements.size());
  for (std::size_t i = 0; i < a.elements.size(); ++i)
    expect_same_places(a.elements[i], b.elements[i]);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].key_end, b.entries[i].key_end);
    EXPECT_EQ(a.entries[i].index, b.entries[i].index);
    // Only the presence of a shadowed entry is compared, not its contents.
    EXPECT_EQ(a.entries[i].shadowed == nullptr, b.entries[i].shadowed == nullptr);
    expect_same_places(a.entries[i].value, b.entries[i].value);
  }
}

// Compact documents are read by a reader of our own that gives up on anything unusual: what it
// reads must be exactly the general reader's document, places included, since the record
// reader's answers and error positions come from them.
TEST(StateDocument, CompactReaderBuildsTheGeneralReadersDocumentOrGivesUp) {
  State s;
  s.device_name = "laptop";
  s.servers["a"].label = "A";
  s.servers["a"].aliases[12] = {};
  s.verified["0a"] = Verified{"a", "A", 18446744073709551615u};
  // The 100 bytes become 136 base64 characters, which gives the reader a long string besides the
  // short `AQID`.
  s.own_devices = {ByteString{{1, 2, 3}}, ByteString{Bytes(100, 0xA5)}};
  // Builds one object with the 40 keys `k0` to `k39`, with room at its end for further entries:
  // the lists below cut the closing brace off and append one more key.
  std::string many = "{";
  for (int i = 0; i < 40; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  // Besides real documents this covers the integer limits, raw UTF-8 up to U+10FFFF, the escapes,
  // and a surrogate pair. The last text adds an escaped key to the large object.
  const std::vector<std::string> read = {text_of(*write_state(s)),
                                         text_of(*write_state(State{})),
                                         many,
                                         "0",
                                         "-1",
                                         "\"\"",
                                         "[]",
                                         "{}",
                                         "[[[]],{},null,true,false]",
                                         "18446744073709551615",
                                         "-9223372036854775808",
                                         "{\"a\":[1,{\"b\":\"\x7f\"}],\"c\":{}}",
                                         "\"\\n\"",
                                         "\"caf\xc3\xa9\"",
                                         R"("q\"b\\s\/f\b\f\n\r\t")",
                                         R"("\u0000\u001f\u007F\u00e9\u20AC\uffff\ud83d\ude00")",
                                         "\"\xe2\x82\xac\\u0041\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"",
                                         R"({"\u0061":1,"b\"":{"\n":[]}})",
                                         many.substr(0, many.size() - 1) + R"(,"k\"":0})"};
  for (const auto& text : read) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto fast = read_compact_document(text);
    const auto general = json::parse_document(text);
    ASSERT_TRUE(fast && general);
    EXPECT_EQ(fast->value, general->value);
    // Checked apart from equality, so that a number stored as signed on one side and unsigned on
    // the other is noticed even if the two compare equal.
    EXPECT_EQ(fast->value.type(), general->value.type());
    EXPECT_EQ(fast->line_starts, general->line_starts);
    expect_same_places(fast->located, general->located);
  }
  const std::vector<std::string> given_up = {"",
                                             " {}",
                                             "{} ",
                                             "{\"a\": 1}",
                                             "[1,2,]",
                                             "{\"a\":1,\"a\":2}",
                                             many.substr(0, many.size() - 1) + ",\"k3\":0}",
                                             "\"\x01\"",
                                             R"("\x")",
                                             R"("\u12")",
                                             R"("\u12g4")",
                                             R"("\ud800")",
                                             R"("\udc00")",
                                             R"("\ud800\u0041")",
                                             R"("\ud800\n")",
                                             R"("a\")",
                                             "\"\\",
                                             "\"\xc3\"",
                                             "\"\xc3\\n\"",
                                             "\"\xc0\xaf\"",
                                             "\"\xed\xa0\x80\"",
                                             "\"\xf4\x90\x80\x80\"",
                                             R"({"a":1,"\u0061":2})",
                                             many.substr(0, many.size() - 1) + R"(,"\u006b3":0})",
                                             "1.5",
                                             "1e3",
                                             "-0",
                                             "01",
                                             "18446744073709551616",
                                             "-9223372036854775809",
                                             "tru",
                                             "nul",
                                             "{\"a\"}",
                                             "[1",
                                             "\"open",
                                             std::string(129, '[') + std::string(129, ']'),
                                             "\xEF\xBB\xBF{}",
                                             "{}x"};
  for (const auto& text : given_up) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(read_compact_document(text));
  }
  // The deepest nesting the general reader takes is still read here.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  ASSERT_TRUE(json::parse_document(deepest));
  EXPECT_TRUE(read_compact_document(deepest));
}

// Maps and records differ here: a repeated map key is accepted and the last value wins, whereas a
// repeated record field such as `version` is refused as a duplicate.
TEST(StateDocument, ALaterMapKeyReplacesTheEarlier) {
  // The server arrays stop after `contacts`, 13 of the 17 written fields, so `aliases`, `witness`,
  // `registration` and `labels` take their defaults.
  auto read = read_state(R"({"version":1,"device_name":"d","servers":{)"
                         R"("s":["A","",[],"","","",[],null,0,null,null,[],{}],)"
                         R"("s":["B","",[],"","","",[],null,0,null,null,[],{}]},)"
                         R"("verified":{"f":["a","A",1],"f":["b","B",2]}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->servers.at("s").label, "B");
  EXPECT_EQ(read->verified.at("f"), (Verified{"b", "B", 2}));
}

TEST(IdentityRecords, KeyTransparencySettings) {
  struct Case {
    std::string_view text;
    KeyTransparencySettings value;
  };
  // No field of this record is required, so `{}` and `[]` both give the defaults. A witness needs
  // its `key` alone: `["k"]` reads as enabled.
  const std::vector<Case> cases = {
      {"{}", {}},
      {"[]", {}},
      {R"({"required":null})", {}},
      {R"({"witnesses":[{"key":"k"}]})", {true, {{"k", true}}, {}, 24, true}},
      {R"({"witnesses":[["k"]]})", {true, {{"k", true}}, {}, 24, true}},
      {R"([false,[["k",false]],3,0,false])", {false, {{"k", false}}, 3, 0, false}},
      {R"([true,[],null,1000])", {true, {}, {}, 1000, true}},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<KeyTransparencySettings>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.value) << c.text;
  }
  EXPECT_EQ(outcome<KeyTransparencySettings>(R"({"witnesses":[{"enabled":false}]})"),
            "missing field `key` at line 1 column 31");
  // The inner array is empty, so even `key` is lacking. The error sits on its closing bracket,
  // column 16, not on that of the outer list.
  EXPECT_EQ(outcome<KeyTransparencySettings>(R"({"witnesses":[[]]})"),
            "invalid length 0, expected struct WitnessSetting with 2 elements at line 1 column 16");
}

// An absent `covered_epoch` key reads as empty, yet an array must hold all five elements. This is
// stricter than the settings record, where a short array is filled with defaults.
TEST(IdentityRecords, WitnessTakesMissingOptionalKeysButNotShortArrays) {
  auto read = json::from_text<Witness>(R"({"offered":true,"until_ms":5})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Witness{true, {}, 5, {}, {}}));
  auto full = json::from_text<Witness>(R"([true,9,5,null,"bad cosignature"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Witness{true, 9, 5, {}, "bad cosignature"}));
  // Only the trailing `failure` is left out; given as a key in the object form, the same omission
  // is accepted.
  EXPECT_EQ(outcome<Witness>(R"([true,null,5,null])"),
            "invalid length 4, expected struct Witness with 5 elements at line 1 column 18");
  EXPECT_EQ(outcome<Witness>(R"({"until_ms":5})"), "missing field `offered` at line 1 column 14");
  EXPECT_EQ(outcome<Witness>(R"({"offered":true,"covered":1})"),
            "unknown field `covered`, expected one of `offered`, `covered_epoch`, `until_ms`, "
            "`pending_since_ms`, `failure` at line 1 column 25");
  EXPECT_EQ(*json::to_text(Witness{}, json::Style::Compact),
            R"({"offered":false,"covered_epoch":null,"until_ms":0,"pending_since_ms":null,)"
            R"("failure":null})");
}

TEST(IdentityRecords, LinkDataRoundTripsAndRefusesBadBase64) {
  LinkData data;
  data.devices = {ByteString{{9, 8}}};
  // The three byte strings are one, two and three bytes long, so the text shows two, one and no
  // padding characters: `AQ==`, `AgI=`, `AwMD`.
  data.servers = {LinkedServer{"a", "A", {{1}}, {{2, 2}}, {{3, 3, 3}}}};
  data.verified["f"] = Verified{"a", "A", 7};
  auto text = json::to_text(data, json::Style::Compact);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"devices":["CQg="],"servers":[{"key":"a","label":"A","descriptor":"AQ==",)"
                   R"("account":"AgI=","statement":"AwMD"}],)"
                   R"("verified":{"f":{"server":"a","label":"A","at_ms":7}}})");
  auto back = json::from_text<LinkData>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
  // The fault lies inside a record within a list, and the column is still that of the faulty
  // string's closing quote, 39.
  EXPECT_EQ(outcome<LinkData>(R"({"devices":[],"servers":[["a","A","AQ=","",""]],"verified":{}})"),
            "invalid base64 length at line 1 column 39");
  EXPECT_EQ(outcome<LinkData>(R"({"devices":[],"servers":[]})"),
            "missing field `verified` at line 1 column 27");
  EXPECT_EQ(outcome<LinkedServer>(R"(["a","A","",""])"),
            "invalid length 4, expected struct LinkedServer with 5 elements at line 1 column 15");
}

// Byte strings are decoded in one pass that must accept exactly the texts base64_fault accepts,
// with the bytes of the reference decoder: every group over symbols chosen for their spare bits,
// the padding character and one outside the alphabet, alone and after a whole group.
TEST(IdentityRecords, OnePassDecodingAcceptsExactlyTheCanonicalTexts) {
  // With two padding characters the symbol before them must have its low four bits clear, as A, Q,
  // g and w do; with one, the low two bits, which E also satisfies. B, `/` and `+` fail both. `*`
  // is outside the alphabet.
  const std::string symbols = "ABEQgw/+=*";
  for (const std::string prefix : {"", "AQID"}) {
    for (std::size_t k = 0; k < 10'000; ++k) {
      std::string text = prefix;
      // Reads `k` as four decimal digits, lowest first, each choosing a symbol. 8830 gives 0, 3,
      // 8, 8 and so `AQ==`, which is accepted; 8810 gives `AB==`, which is refused for its spare
      // bits. Ten symbols in four places need exactly the 10'000 values of the loop.
      for (std::size_t v = k, d = 0; d < 4; ++d, v /= 10) text += symbols[v % 10];
      SCOPED_TRACE(text);
      const auto decoded = decode_base64(text);
      // `base64_fault` decides which texts are acceptable, and the reference decoder is consulted
      // only for the bytes of those that are.
      ASSERT_EQ(decoded.has_value(), !base64_fault(text).has_value());
      if (decoded) {
        EXPECT_EQ(*decoded, *ipc::base64::decode(text));
      }
    }
  }
  // Empty text decodes to an empty byte string, which is a value and not a failure. Three symbols
  // without padding are refused.
  EXPECT_EQ(decode_base64(""), Bytes());
  EXPECT_FALSE(decode_base64("AAA"));
}

TEST(IdentityRecords, ThirtyTwoByteValues) {
  const std::string k32 = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";  // 32 zero bytes
  // 31 and 32 bytes both encode to 44 characters, so the length of the text cannot tell them
  // apart; the decoded size must be checked. The quotes bring the token to 46 characters, the
  // column of the error.
  const std::string k31 = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\"";  // 31
  EXPECT_EQ(outcome<Bytes32>(k32), "ok");
  EXPECT_EQ(outcome<Bytes32>(k31), "expected 32 bytes at line 1 column 46");
  EXPECT_EQ(*json::to_text(Bytes32{}, json::Style::Compact), k32);
}

TEST(MlsDocument, ReadWriteAndTheLengthPrefixedLayout) {
  MlsState s;
  s.version = 3;
  s.servers["b"]["c2"].cursor = 5;
  // A server with no conversations must survive the round trip and is written as `"a":{}`.
  s.servers.try_emplace("a");
  auto text = write_mls_state(s);
  ASSERT_TRUE(text);
  // The conversation's own text is taken from the general writer, so this test fixes only the
  // nesting and key order around it.
  EXPECT_EQ(text_of(*text), R"({"version":3,"servers":{"a":{},"b":{"c2":)" +
                                *json::to_text(s.servers["b"]["c2"], json::Style::Compact) + "}}}");
  EXPECT_EQ(*read_mls_state(text_of(*text)), s);
  EXPECT_EQ(outcome<MlsState>(R"({"version":1})"), "missing field `servers` at line 1 column 13");
  EXPECT_EQ(outcome<MlsState>(R"({"version":1,"servers":{},"x":1})"),
            "unknown field `x`, expected `version` or `servers` at line 1 column 29");
  EXPECT_EQ(outcome<MlsState>(R"([1])"),
            "invalid length 1, expected struct MlsState with 2 elements at line 1 column 3");

  // The layout is a four-byte length, the JSON, then the snapshot. The length, 0 0 0 2 here,
  // counts the JSON alone; the snapshot has no length of its own and runs to the end.
  const Bytes json_part = {'{', '}'}, snapshot = {7, 7};
  const SecretBytes plain = join_mls_plaintext(json_part, snapshot);
  EXPECT_EQ(Bytes(plain.view().begin(), plain.view().end()), (Bytes{0, 0, 0, 2, '{', '}', 7, 7}));
  // The parts are views into `plain`, which therefore has to outlive them.
  const auto parts = split_mls_plaintext(plain.view());
  ASSERT_TRUE(parts);
  EXPECT_EQ(Bytes(parts->json.begin(), parts->json.end()), json_part);
  EXPECT_EQ(Bytes(parts->snapshot.begin(), parts->snapshot.end()), snapshot);
  EXPECT_FALSE(split_mls_plaintext(Bytes{0, 0, 0}));
  // The prefix promises three bytes and two follow.
  EXPECT_FALSE(split_mls_plaintext(Bytes{0, 0, 0, 3, 'a', 'b'}));
  // The length is 4294967295 with nothing after it. Adding the four prefix bytes in 32-bit
  // arithmetic would wrap to 3 and make the text look long enough.
  EXPECT_FALSE(split_mls_plaintext(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The argument is a temporary that is gone after this statement, so only the size of the views
  // may be examined below, not their bytes.
  const auto empty_tail = split_mls_plaintext(Bytes{0, 0, 0, 1, 'x'});
  ASSERT_TRUE(empty_tail);
  EXPECT_TRUE(empty_tail->snapshot.empty());
  // Splitting checks lengths only, so an empty JSON part is accepted here even though it is no
  // JSON value.
  const auto zero = split_mls_plaintext(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->json.empty());
}

}  // namespace
}  // namespace marvek::crypto_worker::state

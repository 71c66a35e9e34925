/*
 * Takes a server's trust record through the strict JSON layer, from text to struct and back. Two
 * fixtures hold the same 13 leading fields, one as an object and one as an array, and a helper
 * adds text behind the object form, so a test can vary one field while the rest stays valid. A
 * table pins the refusal texts, and the later tests cover defaults, the exact written form and
 * colliding map keys. The order of the described members fixes array positions, written key order
 * and the field list in an error.
 */
#include "crypto-worker/state/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto-worker/testing/json_outcome.hpp"

namespace marvek::crypto_worker::state {
namespace {

using crypto_worker::testing::outcome;

// Holds `label` to `contacts` without the enclosing braces. The four fields left out, `aliases` to
// `labels`, are those with a default, so a case can append them without causing a duplicate.
constexpr std::string_view kFirst13 = R"("label":"L","descriptor":"AQ==","heads":[],"target":"",)"
                                      R"("account":"","statement":"","published":[],)"
                                      R"("checkpoint":null,"last_monitor_ms":0,"alarm":null,)"
                                      R"("misbehaviour":null,"evidence":[],"contacts":{})";
// The same 13 values by position. `contacts` is the last field without a default, which makes this
// the shortest array that still reads.
constexpr std::string_view kArray13 = R"("L","AQ==",[],"","","",[],null,0,null,null,[],{})";

// `extra` is pasted in as it is, so it has to begin with its own comma.
std::string object(std::string_view extra = {}) {
  return "{" + std::string(kFirst13) + std::string(extra) + "}";
}

// A missing field is reported in declared order: the object without `checkpoint`, `alarm`,
// `misbehaviour` and `evidence` names `evidence`, because the other three keys may be absent. A
// default stands in for an absent field, not for a malformed one, so `"witness":[]` still fails on
// its length.
TEST(ServerRecord, ReadingTable) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Alias keys take digits alone, so "-1", "+1" and "" share one text, while -1 as a registration
  // number is a range error. 4294967295 is the largest u32; one more is refused by value. "AQ="
  // has three characters, and base64 text comes in groups of four.
  const std::vector<Case> cases = {
      {object(), "ok"},
      {"[" + std::string(kArray13) + "]", "ok"},
      {"[" + std::string(kArray13) + R"(,{},{"offered":true,"until_ms":1},[3,"n"],{}])", "ok"},
      {R"(["L","AQ==",[],"","","",[],null,0,null,null,[]])",
       "invalid length 12, expected struct ServerState with 17 elements"},
      {"[" + std::string(kArray13) + R"(,{},{"offered":false,"until_ms":0},null,{},0])",
       "invalid length 18, expected fewer elements in array"},
      {R"({"label":"L","descriptor":"AQ==","heads":[],"target":"","account":"","statement":"",)"
       R"("published":[],"last_monitor_ms":0,"contacts":{}})",
       "missing field `evidence`"},
      {object(R"(,"extra":1)"),
       "unknown field `extra`, expected one of `label`, `descriptor`, `heads`, `target`, "
       "`account`, `statement`, `published`, `checkpoint`, `last_monitor_ms`, `alarm`, "
       "`misbehaviour`, `evidence`, `contacts`, `aliases`, `witness`, `registration`, `labels`"},
      {object(R"(,"label":"M")"), "duplicate field `label`"},
      {object(R"(,"aliases":{"12":"b","7":"a"})"), "ok"},
      {object(R"(,"aliases":{"-1":"a"})"), "invalid value: expected key to be a number in quotes"},
      {object(R"(,"aliases":{"+1":"a"})"), "invalid value: expected key to be a number in quotes"},
      {object(R"(,"aliases":{"":"a"})"), "invalid value: expected key to be a number in quotes"},
      {object(R"(,"aliases":{"4294967295":"a"})"), "ok"},
      {object(R"(,"aliases":{"4294967296":"a"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {object(R"(,"registration":[0,""])"), "ok"},
      {object(R"(,"registration":[1])"), "invalid length 1, expected a tuple of size 2"},
      {object(R"(,"registration":[1,"a","b"])"),
       "invalid length 3, expected fewer elements in array"},
      {object(R"(,"registration":[-1,"a"])"), "invalid value: integer `-1`, expected u32"},
      {object(R"(,"registration":"a")"), "invalid type: string \"a\", expected a tuple of size 2"},
      {R"({"label":"L","descriptor":"AQ==","heads":[],"target":"","account":"","statement":"",)"
       R"("published":[],"checkpoint":[1,2],"last_monitor_ms":0,"evidence":[],"contacts":{}})",
       "invalid length 2, expected struct Checkpoint with 3 elements"},
      {object(R"(,"labels":{"reg":[1]})"),
       "invalid length 1, expected struct LabelCheckpoint with 2 elements"},
      {object(R"(,"labels":{"reg":{"version":1}})"), "missing field `epoch`"},
      {object(R"(,"labels":{"reg":[1,2]})"), "ok"},
      {R"({"label":"L","descriptor":"AQ=","heads":[],"target":"","account":"","statement":"",)"
       R"("published":[],"last_monitor_ms":0,"evidence":[],"contacts":{}})",
       "invalid base64 length"},
      {object(R"(,"witness":[])"), "invalid length 0, expected struct Witness with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ServerState>(c.text), c.message) << c.text;
}

// Neither text mentions the last four fields, so equality shows that both forms fill them alike.
TEST(ServerRecord, MissingTrailingFieldsTakeTheirDefaults) {
  auto from_object = json::from_text<ServerState>(object());
  auto from_array = json::from_text<ServerState>("[" + std::string(kArray13) + "]");
  ASSERT_TRUE(from_object && from_array);
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_TRUE(from_object->aliases.empty());
  EXPECT_EQ(from_object->witness, Witness{});
  EXPECT_FALSE(from_object->registration);
  EXPECT_TRUE(from_object->labels.empty());
  EXPECT_EQ(from_object->descriptor.bytes, Bytes{1});
}

TEST(ServerRecord, WrittenWithEveryKeyAndReadBack) {
  ServerState s;
  s.label = "L";
  s.heads = {ByteString{{1}}};
  s.published = {ByteString{{2}}, ByteString{{3}}};
  s.checkpoint = Checkpoint{5, 9, ByteString{{0, 2, 0, 0}}};
  // The largest 64-bit value; a detour through floating point would change its digits.
  s.last_monitor_ms = 18446744073709551615u;
  s.misbehaviour = "m";
  // Given out of order on purpose: the map sorts by number, so 7 is written before 12, whereas
  // sorting the key texts would put "12" first.
  s.aliases = {{12, "b"}, {7, "a"}, {4294967295u, "c"}};
  // Zero and an empty name still make a present registration, written as [0,""].
  s.registration = Registration{0, ""};
  s.labels["reg"] = LabelCheckpoint{3, 4};
  s.contacts["00"] = Contact{};
  auto text = json::to_text(s, json::Style::Compact);
  ASSERT_TRUE(text);
  // Compared byte for byte, so absent values must appear as null and defaulted fields must be
  // written out too.
  EXPECT_EQ(*text,
            R"({"label":"L","descriptor":"","heads":["AQ=="],"target":"","account":"",)"
            R"("statement":"","published":["Ag==","Aw=="],)"
            R"("checkpoint":{"version":5,"epoch":9,"value":"AAIAAA=="},)"
            R"("last_monitor_ms":18446744073709551615,"alarm":null,"misbehaviour":"m",)"
            R"("evidence":[],"contacts":{"00":{"pinned":null,"checked_version":0,)"
            R"("pending_change":null,"failures":0,"first_failure_ms":null,"direct":false,)"
            R"("last_history_ms":0,"state":{"state":"unknown"},"notice":null,"roster_root":"",)"
            R"("roster":null,"roster_ms":0}},"aliases":{"7":"a","12":"b","4294967295":"c"},)"
            R"("witness":{"offered":false,"covered_epoch":null,"until_ms":0,)"
            R"("pending_since_ms":null,"failure":null},"registration":[0,""],)"
            R"("labels":{"reg":{"version":3,"epoch":4}}})");
  auto back = json::from_text<ServerState>(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  // An absent registration is null, not an empty pair.
  s.registration.reset();
  auto none = json::to_text(s, json::Style::Compact);
  EXPECT_NE(none->find(R"("registration":null)"), std::string::npos);
  EXPECT_FALSE(json::from_text<ServerState>(*none)->registration);
}

// "7" and "07" differ as text but both parse to 7, so the second entry overwrites the first. A
// repeated record field such as `label` is refused instead.
TEST(ServerRecord, ALaterAliasKeyReplacesTheEarlier) {
  auto read = json::from_text<ServerState>(object(R"(,"aliases":{"7":"a","07":"b"})"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->aliases, (std::map<std::uint32_t, std::string>{{7, "b"}}));
}

}  // namespace
}  // namespace marvek::crypto_worker::state

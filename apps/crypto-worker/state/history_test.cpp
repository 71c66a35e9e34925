/*
 * Pins the JSON form of the history records from both sides. A table gives texts with the exact
 * message each must yield, and a second test reads a disordered document and compares the text
 * written back with its one ordered form.
 */
#include "crypto-worker/state/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto-worker/testing/json_outcome.hpp"

namespace marvek::crypto_worker::state {
namespace {

using crypto_worker::testing::outcome;

TEST(HistoryRecords, ReadingTable) {
  // The `grants` field may be absent in both shapes: an object without it is read, and so is an
  // array of two elements, while an array of one is refused for its length. The number cases sit
  // just past a limit: 256 for a byte, 4294967296 for a 32-bit epoch, -1 for an unsigned number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"keys":{},"archived":{}})", "ok"},
      {R"({"keys":{}})", "missing field `archived`"},
      {R"({"keys":{},"archived":{},"grants":{},"x":1})",
       "unknown field `x`, expected one of `keys`, `archived`, `grants`"},
      {R"({"keys":{},"keys":{},"archived":{}})", "duplicate field `keys`"},
      {R"([{},{}])", "ok"},
      {R"([{}])", "invalid length 1, expected struct HistoryState with 3 elements"},
      {R"({"keys":{"7":[0,255]},"archived":{}})", "ok"},
      {R"({"keys":[],"archived":{}})", "invalid type: sequence, expected a map"},
      {R"({"keys":{"7":[256]},"archived":{}})", "invalid value: integer `256`, expected u8"},
      {R"({"keys":{"7":"AAA="},"archived":{}})",
       "invalid type: string \"AAA=\", expected a sequence"},
      {R"({"keys":{"x":[]},"archived":{}})",
       "invalid value: expected key to be a number in quotes"},
      {R"({"keys":{"4294967296":[]},"archived":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"keys":{},"archived":{"ab":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"keys":{},"archived":{},"grants":{"d":{"epoch":1,"total":2,"seen":[]}}})",
       "missing field `final_seen`"},
      {R"({"keys":{},"archived":{},"grants":{"d":[1,2,[]]}})",
       "invalid length 3, expected struct GrantCoverage with 4 elements"},
      {R"({"keys":{},"archived":{},"grants":{"d":[4294967296,2,[],true]}})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(outcome<HistoryState>(text), message) << text;
  }
}

TEST(HistoryRecords, WrittenWithNumberArraysAndSortedKeysAndSets) {
  // An empty state still writes `grants`, although reading does not ask for it.
  EXPECT_EQ(*json::to_text(HistoryState{}, json::Style::Compact),
            R"({"keys":{},"archived":{},"grants":{}})");
  // Epochs sort as numbers, so 7 is written before 12, where text order would put "12" first. The
  // repeated 9 in `seen` collapses, the grant's fields return to their declared order, and the
  // largest 64-bit number must come back exact.
  auto read = json::from_text<HistoryState>(
      R"({"keys":{"12":[1],"7":[1,2,3]},"archived":{"b":2,"a":18446744073709551615},)"
      R"("grants":{"d":{"final_seen":false,"seen":[9,2,9],"total":2,"epoch":5}}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->keys.at(7),
            SecretBytes(Bytes{1, 2, 3}));  // a key's length is not checked on reading
  EXPECT_EQ(read->grants.at("d").seen, (std::set<std::uint32_t>{2, 9}));
  EXPECT_EQ(*json::to_text(*read, json::Style::Compact),
            R"({"keys":{"7":[1,2,3],"12":[1]},"archived":{"a":18446744073709551615,"b":2},)"
            R"("grants":{"d":{"epoch":5,"total":2,"seen":[2,9],"final_seen":false}}})");
}

}  // namespace
}  // namespace marvek::crypto_worker::state

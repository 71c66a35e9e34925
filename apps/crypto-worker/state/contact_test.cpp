/*
 * Pins the JSON text of `Contact` and `Schema` in both directions, so a change to a field's order,
 * name or default shows up as a failing row. The reading tables pass each text through `outcome`,
 * which yields "ok" or the exact error message to compare. The other tests build values in code,
 * print them in the compact style and read the text back, expecting an equal value. The tests
 * share no mutable state, so they can run in any order.
 */
#include "crypto-worker/state/contact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto-worker/testing/json_outcome.hpp"

namespace marvek::crypto_worker::state {
namespace {

using crypto_worker::testing::outcome;

// Has no braces, so a case can append further keys before closing the object. It stops ahead of
// the three roster fields, which therefore take their defaults.
constexpr std::string_view kFirst9 =
    R"("pinned":null,"checked_version":0,"pending_change":null,"failures":0,)"
    R"("first_failure_ms":null,"direct":false,"last_history_ms":0,"state":{"state":"unknown"},)"
    R"("notice":null)";

TEST(ContactRecord, ReadingTable) {
  const std::string first9 = std::string(kFirst9);
  struct Case {
    std::string text;
    std::string message;
  };
  // Nulls may be left out of an object but not out of an array, where place decides the field:
  // nine elements pass because the last three have defaults, eight fail because `notice` is the
  // ninth. The number 4294967296 is one above the largest u32. In "AB==" two symbols carry 12 bits
  // for one 8-bit byte, and B (value 1) sets one of the four spare bits, so it is refused, while
  // "AA==" leaves them clear and passes. A roster, once present, needs all four of its fields in
  // either form.
  const std::vector<Case> cases = {
      {"{" + first9 + "}", "ok"},
      {R"({"checked_version":0,"failures":0,"direct":true,"last_history_ms":0,)"
       R"("state":{"state":"no_identity"}})",
       "ok"},
      {R"({"checked_version":0,"failures":0,"last_history_ms":0,"state":{"state":"unknown"}})",
       "missing field `direct`"},
      {R"([null,0,null,0,null,false,0,{"state":"unknown"},null])", "ok"},
      {R"([null,0,null,0,null,false,0,{"state":"unknown"}])",
       "invalid length 8, expected struct Contact with 12 elements"},
      {R"([null,0,null,0,null,false,0,{"state":"unknown"},null,"",null,0,0])",
       "invalid length 13, expected fewer elements in array"},
      {"{" + first9 + R"(,"pinned":null})", "duplicate field `pinned`"},
      {"{" + first9 + R"(,"x":1})",
       "unknown field `x`, expected one of `pinned`, `checked_version`, `pending_change`, "
       "`failures`, `first_failure_ms`, `direct`, `last_history_ms`, `state`, `notice`, "
       "`roster_root`, `roster`, `roster_ms`"},
      {"{" + first9 + R"(,"roster_root":"AB=="})", "invalid base64 last symbol: spare bits set"},
      {R"([null,0,null,4294967296,null,false,0,{"state":"unknown"},null])",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + first9 + R"(,"roster":{"devices":[],"revocations":[],"statement":""}})",
       "missing field `device_signing_certificate`"},
      {"{" + first9 + R"(,"roster":["",[],[]]})",
       "invalid length 3, expected struct KtRecordBytes with 4 elements"},
      {"{" + first9 + R"(,"roster":["",["AA=="],[],""]})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Contact>(c.text), c.message) << c.text;
}

TEST(ContactRecord, DefaultsOfTheLastThreeAndTheWrittenForm) {
  auto short_array =
      json::from_text<Contact>(R"([null,0,null,0,null,false,0,{"state":"unknown"},null])");
  ASSERT_TRUE(short_array);
  // A nine-element array whose values are all null, zero, false or unknown must equal a fresh
  // `Contact`, which also proves that the three absent roster fields are filled with their initial
  // values.
  EXPECT_EQ(*short_array, Contact{});

  Contact c;
  c.pinned = std::string(64, 'a');
  c.checked_version = 3;
  // The largest u32, one below the number the reading table refuses, must survive writing and
  // reading without wrapping.
  c.failures = 4294967295u;
  c.first_failure_ms = 10;
  c.state.value = Schema::Verified{};
  // Positional, in declaration order: a one-byte certificate, one one-byte device, no revocations
  // and an empty statement. The byte 1 is written as "AQ==" and the byte 2 as "Ag==".
  c.roster = KtRecordBytes{ByteString{{1}}, {ByteString{{2}}}, {}, ByteString{}};
  auto text = json::to_text(c, json::Style::Compact);
  ASSERT_TRUE(text);
  // Keys come out in declaration order, and an empty optional is written as null rather than
  // dropped, although reading would accept its absence.
  EXPECT_EQ(*text, R"({"pinned":")" + std::string(64, 'a') +
                       R"(","checked_version":3,"pending_change":null,"failures":4294967295,)"
                       R"("first_failure_ms":10,"direct":false,"last_history_ms":0,)"
                       R"("state":{"state":"verified","elsewhere":null},"notice":null,)"
                       R"("roster_root":"","roster":{"device_signing_certificate":"AQ==",)"
                       R"("devices":["Ag=="],"revocations":[],"statement":""},"roster_ms":0})");
  auto back = json::from_text<Contact>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(TrustSchema, ReadingTable) {
  struct Case {
    std::string_view text;
    std::string message;
    // Compared only for rows that expect "ok"; the refused rows leave it at its default, which is
    // `Unknown`, the variant's first alternative.
    Schema value = {};
  };
  // The tags in the order of the variant's alternatives, as the error for an unknown tag lists
  // them. A new state changes this text too.
  const std::string kTags =
      "`unknown`, `no_identity`, `unverified`, `verified`, `key_changed`, `unavailable`, "
      "`misbehaviour`";
  // The tag may stand anywhere in an object, so the fields before it have to be kept until it is
  // known. A state without fields ignores other keys, even ill-typed ones, while a state with
  // fields refuses unknown ones. Only `elsewhere` may be missing. The array form is strict about
  // length and counts the tag: `unavailable` takes 3 elements and `unknown` exactly 1. A number is
  // not accepted as a tag, even one that would be a valid index.
  const std::vector<Case> cases = {
      {R"({"state":"unknown"})", "ok", {Schema::Unknown{}}},
      {R"({"blocking":"x","state":"unknown","reason":[1]})", "ok", {Schema::Unknown{}}},
      {R"({"state":"unverified","state":"unverified"})", "duplicate field `state`"},
      {R"({"state":"no_identity"})", "ok", {Schema::NoIdentity{}}},
      {R"({"state":"verified"})", "ok", {Schema::Verified{}}},
      {R"({"state":"verified","elsewhere":null})", "ok", {Schema::Verified{}}},
      {R"({"elsewhere":"B","state":"verified"})", "ok", {Schema::Verified{"B"}}},
      {R"({"state":"verified","elsewhere":1})", "invalid type: integer `1`, expected a string"},
      {R"({"state":"key_changed","blocking":true})", "ok", {Schema::KeyChanged{true}}},
      {R"({"state":"key_changed"})", "missing field `blocking`"},
      {R"({"state":"key_changed","blocking":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"state":"key_changed","blocking":true,"reason":"r"})",
       "unknown field `reason`, expected `blocking`"},
      {R"({"state":"key_changed","blocking":true,"blocking":false})", "duplicate field `blocking`"},
      {R"({"state":"unavailable","reason":"r","verified":true})",
       "ok",
       {Schema::Unavailable{"r", true}}},
      {R"({"state":"unavailable","reason":"r"})", "missing field `verified`"},
      {R"({"state":"unavailable","reason":"r","verified":true,"x":0})",
       "unknown field `x`, expected `reason` or `verified`"},
      {R"({"state":"misbehaviour","reason":"r"})", "ok", {Schema::Misbehaviour{"r"}}},
      {R"({"state":"misbehaviour","reason":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"blocking":true})", "missing field `state`"},
      {R"({"state":"elsewhere"})", "unknown variant `elsewhere`, expected one of " + kTags},
      {R"({"state":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("unknown")", "invalid type: string \"unknown\", expected internally tagged enum Schema"},
      {R"(["unknown"])", "ok", {Schema::Unknown{}}},
      {R"(["key_changed",false])", "ok", {Schema::KeyChanged{false}}},
      {R"(["unavailable","r",false])", "ok", {Schema::Unavailable{"r", false}}},
      {R"(["verified",null])", "ok", {Schema::Verified{}}},
      {R"(["unknown",1])", "invalid length 2, expected the state `unknown` with 1 element"},
      {R"(["unavailable","r"])",
       "invalid length 2, expected the state `unavailable` with 3 elements"},
      {R"([])", "invalid length 0, expected internally tagged enum Schema"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<Schema>(c.text), c.message) << c.text;
    // A refused text has no value to dereference, so the second read is made only for accepted
    // rows.
    if (c.message == "ok") {
      EXPECT_EQ(*json::from_text<Schema>(c.text), c.value) << c.text;
    }
  }
}

TEST(TrustSchema, WrittenWithTheTagFirst) {
  // A state without fields is written as the tag alone, whereas `Verified` writes `elsewhere` even
  // when it is empty, as null.
  const std::vector<std::pair<Schema, std::string_view>> cases = {
      {{Schema::Unknown{}}, R"({"state":"unknown"})"},
      {{Schema::NoIdentity{}}, R"({"state":"no_identity"})"},
      {{Schema::Unverified{}}, R"({"state":"unverified"})"},
      {{Schema::Verified{}}, R"({"state":"verified","elsewhere":null})"},
      {{Schema::Verified{"B"}}, R"({"state":"verified","elsewhere":"B"})"},
      {{Schema::KeyChanged{true}}, R"({"state":"key_changed","blocking":true})"},
      {{Schema::Unavailable{"r", false}},
       R"({"state":"unavailable","reason":"r","verified":false})"},
      {{Schema::Misbehaviour{"m"}}, R"({"state":"misbehaviour","reason":"m"})"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(*json::to_text(value, json::Style::Compact), text);
    // Reading the written text back ties the two directions together: a tag that changed only in
    // the writer would fail here.
    EXPECT_EQ(*json::from_text<Schema>(text), value) << text;
  }
}

}  // namespace
}  // namespace marvek::crypto_worker::state

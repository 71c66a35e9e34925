/*
 * Pins the bytes of the building blocks shared by the crypto messages, then of two call requests,
 * and last of the conversation view with its nested member and kind. Expected bytes are written by
 * hand and compared through expect_golden. The basic shapes come first, so a failure there
 * explains failures in the larger records that are made of them.
 */
#include "ipc/records/crypto.hpp"

#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "ipc/framing_test_support.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::ipc::records::crypto {
namespace {

using framing::from_bytes;
using framing::to_bytes;
using framing::testing::expect_golden;

// Takes ints so that numbers and character literals can be mixed in one list without casts.
Bytes b(std::initializer_list<int> values) { return framing::testing::bytes_of(values); }

TEST(CryptoRecords, FieldShapes) {
  expect_golden(std::pair<Bytes, Bytes>{b({1}), b({})}, b({1, 1, 0}), "pair of byte strings");
  expect_golden(std::optional<Registration>(Registration{300, "al"}),
                b({1, 0xAC, 0x02, 2, 'a', 'l'}), "registration");
  expect_golden(std::optional<Registration>(), b({0}), "no registration");
  expect_golden(std::optional<Bytes>(b({9, 9})), b({1, 2, 9, 9}), "optional byte string");
  expect_golden(std::optional<std::uint32_t>(128), b({1, 0x80, 0x01}), "optional u32");
  // The maximum shows the longest varint: nine 0xFF bytes carry 63 bits, and the final 0x01
  // carries the 64th.
  expect_golden(std::tuple<std::optional<std::uint64_t>, std::optional<std::uint64_t>>(std::nullopt,
                                                                                       UINT64_MAX),
                b({0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                "two optional u64");
  expect_golden(std::vector<std::string>{"x", ""}, b({2, 1, 'x', 0}), "list of strings");
  // Reads as 1 for present, 1, 1 for the first string, 2 for the list count, 1, 2 and 0 for its
  // entries, then two zeros for the empty fields at the end.
  expect_golden(
      std::optional<CertificateRecord>(CertificateRecord{b({1}), {b({2}), b({})}, {}, b({})}),
      b({1, 1, 1, 2, 1, 2, 0, 0, 0}), "certificate record");
  std::array<std::uint8_t, 32> key{};
  // Different first and last bytes show a reversed or shortened array, which a uniform fill could
  // not.
  key[0] = 0xAA;
  key[31] = 0xBB;
  Bytes raw(32, 0);
  raw[0] = 0xAA;
  raw[31] = 0xBB;
  expect_golden(key, raw, "32 raw bytes without a count");
  // The media worker's device lists: pairs as first then second string.
  expect_golden(std::vector<std::pair<std::string, std::string>>{{"id", "Mic"}},
                b({1, 2, 'i', 'd', 3, 'M', 'i', 'c'}), "device pairs");
  // 1.5f is 0x3FC00000, written as four bytes with the lowest first.
  expect_golden(std::tuple<Bytes, float>{b({0xFC}), 1.5f}, b({1, 0xFC, 0, 0, 0xC0, 0x3F}),
                "voice packet and volume");
}

// Both ends share these records, so a field swap would pass every round trip; only the bytes catch
// it.
TEST(CryptoRecords, CallRequestsWriteTheGenerationFirst) {
  // 0 is the request, 1 the generation and 9 the action EndCall.
  expect_golden(CryptoRequest(request::Call{1, call_action::EndCall{}}), b({0, 1, 9}), "end call");
  expect_golden(CryptoRequest(request::Call{300, call_action::OpenLink{"L", "h", true}}),
                b({0, 0xAC, 0x02, 0, 1, 'L', 1, 'h', 1}), "open link: link, host, flag");
}

TEST(CryptoRecords, ConversationView) {
  const MemberView member{"acct", "dev", "Al", true, false};
  expect_golden(member, b({4, 'a', 'c', 'c', 't', 3, 'd', 'e', 'v', 2, 'A', 'l', 1, 0}), "member");
  expect_golden(ConversationKind(conversation_kind::Fifth{"n"}), b({4, 1, 'n'}), "kind 4");
  expect_golden(ConversationKind(conversation_kind::Third{}), b({2}), "kind 2");

  // Fields not set below keep their defaults and appear as zeros in the expected bytes, so they
  // hold their place too.
  ConversationView view;
  view.text = "t";
  view.conversation_id = Bytes(16, 0x11);
  view.first_flag = true;
  view.first_number = 1;
  view.second_number = 2;
  view.kind = conversation_kind::First{"g"};
  view.members = {member};
  view.notice = "left";
  view.texts = {"a"};
  view.entries = {b({7})};
  view.first_count = 3;
  view.third_number = 4;
  // The 32-bit maximum is 0xFF four times for 28 bits and 0x0F for the remaining four.
  view.second_count = UINT32_MAX;
  view.fifth_flag = true;
  Bytes golden = b({1, 't', 16});
  golden.insert(golden.end(), 16, 0x11);
  // The first part ends with the member count 1, the second is the member itself, and the third
  // runs from the notice to the last flag.
  for (const Bytes& part : {b({1, 0, 1, 2, 0, 1, 'g', 1}),
                            b({4, 'a', 'c', 'c', 't', 3, 'd', 'e', 'v', 2, 'A', 'l', 1, 0}),
                            b({1, 4, 'l', 'e', 'f', 't',  1,    1,    'a',  0,    1,
                               1, 7, 0,   3,   4,   0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1})}) {
    golden.insert(golden.end(), part.begin(), part.end());
  }
  expect_golden(view, golden, "conversation view");
}

}  // namespace
}  // namespace marvek::ipc::records::crypto

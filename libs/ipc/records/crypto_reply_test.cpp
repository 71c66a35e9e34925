/*
 * Pins the byte layout of CryptoReply: the tests build a reply, write out the expected bytes by
 * hand and give both to expect_golden with a label. The expected bytes start with the reply kind
 * and go on with the fields in order, a nested variant adding its own index before its fields. A
 * few helpers assemble the longer byte runs, and the last test covers a kind number that must be
 * refused.
 */
#include "ipc/records/crypto_reply.hpp"

#include <gtest/gtest.h>

#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::records::crypto {
namespace {

using framing::testing::bytes_of;
using framing::testing::expect_golden;

// Joins the parts and adds no counts, so the lengths in an expected value have to be written out
// by the caller.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t v) {
  std::array<std::uint8_t, N> a{};
  a.fill(v);
  return a;
}
// raw(16, 5) is sixteen bare bytes of 5. It stands for a fixed array, or for a byte string when a
// written 16 precedes it.
Bytes raw(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes text_bytes(std::string_view t) { return Bytes(t.begin(), t.end()); }

TEST(CryptoReply, ShortRepliesAreTheirKindAndEmptyFields) {
  expect_golden(CryptoReply(reply::Done{}), bytes_of({11}), "done");
  expect_golden(CryptoReply(reply::Error{""}), bytes_of({12, 0}), "empty error");
  expect_golden(error_reply("out of bounds: head"),
                cat({bytes_of({12, 19}), text_bytes("out of bounds: head")}), "error text");
  expect_golden(CryptoReply(reply::Head{}), bytes_of({9, 0}), "nothing newer");
  expect_golden(CryptoReply(reply::Due{}), bytes_of({8, 0, 0, 0}), "unknown server");
  // 8 is the kind, 1 and 0 are the flags, the next 1 is the list count and 16 the length of its
  // one entry.
  expect_golden(CryptoReply(reply::Due{{true, false, {raw(16, 5)}}}),
                cat({bytes_of({8, 1, 0, 1, 16}), raw(16, 5)}), "flags precede the list");
}

TEST(CryptoReply, CallResultsWriteFixedArraysRaw) {
  // 300 is the varint 0xAC 0x02 (44 + 2 * 128), and the 0 after it selects Opened.
  expect_golden(
      CryptoReply(reply::CallReply{300, call_result::Opened{filled<16>(1), filled<32>(2)}}),
      cat({bytes_of({0, 0xAC, 0x02, 0}), raw(16, 1), raw(32, 2)}), "opened");
  expect_golden(CryptoReply(reply::CallReply{1, call_result::Admission{filled<32>(3), {}, {}}}),
                cat({bytes_of({0, 1, 1}), raw(32, 3), bytes_of({0, 0})}),
                "admission, nothing more");
  expect_golden(
      CryptoReply(reply::CallReply{
          1, call_result::Admission{filled<32>(3), filled<32>(4),
                                    call_result::CreateProof{filled<32>(5), filled<32>(6)}}}),
      cat({bytes_of({0, 1, 1}), raw(32, 3), bytes_of({1}), raw(32, 4), bytes_of({1}), raw(32, 5),
           raw(32, 6)}),
      "admission with host proof and creation");
  // After the count 2 comes peer 7 with one byte, then peer 8, whose empty data is still written
  // as a 0 length.
  expect_golden(CryptoReply(reply::CallReply{2, call_result::Batch{{{7, bytes_of({9})}, {8, {}}}}}),
                bytes_of({0, 2, 5, 2, 7, 1, 9, 8, 0}), "batch: peer before data");
  expect_golden(CryptoReply(reply::CallReply{2, call_result::DirectSignal{7, true, bytes_of({1})}}),
                bytes_of({0, 2, 4, 7, 1, 1, 1}), "direct signal");
  expect_golden(CryptoReply(reply::CallReply{2, call_result::Done{}}), bytes_of({0, 2, 6}),
                "call done");
}

TEST(CryptoReply, NestedOutcomesKeepTheirFieldOrder) {
  expect_golden(CryptoReply(reply::ServerCheckReply{
                    server_check::HeadVerified{5, witness_status::WitnessedUntil{128}}}),
                bytes_of({3, 0, 5, 1, 0x80, 0x01}), "epoch before the witness status");
  expect_golden(CryptoReply(reply::ServerCheckReply{server_check::AuditNeeded{1, 2}}),
                bytes_of({3, 1, 1, 2}), "audit needed");
  expect_golden(CryptoReply(reply::OwnLabel{own_label_check::OwnLabelConsistent{3, true}}),
                bytes_of({6, 0, 3, 1}), "own label consistent");
  expect_golden(
      CryptoReply(reply::Status{std::nullopt, "", false, false, false, false, {{"k", "l", "a"}}}),
      bytes_of({1, 0, 0, 0, 0, 0, 0, 1, 1, 'k', 1, 'l', 1, 'a'}), "status");
  // The 5 selects Sixth by position. "n" fills an optional, so it takes a 1 for present and a 1
  // for its length.
  expect_golden(
      CryptoReply(reply::Contact{
          ContactView{"i", raw(16, 1), contact_trust::Sixth{"t", true}, {}, "n", {}, {}, true}}),
      cat({bytes_of({7, 1, 'i', 16}), raw(16, 1), bytes_of({5, 1, 't', 1, 0, 1, 1, 'n', 0, 0, 1})}),
      "contact view");
  // The four zeros are empty fields, the next 1 marks the pair as present, and the pair is an
  // empty string (0) and then 1, 2.
  expect_golden(
      CryptoReply(reply::GroupChange{{1}, {}, {}, {}, {}, std::pair<Bytes, Bytes>{{}, {2}}, 9}),
      bytes_of({15, 1, 1, 0, 0, 0, 0, 1, 0, 1, 2, 9}), "group change");
  expect_golden(CryptoReply(reply::OutgoingMessage{{}, 1, {}, 7u}), bytes_of({17, 0, 1, 0, 1, 7}),
                "outgoing message");
  expect_golden(CryptoReply(reply::LinkBundle{bytes_of({4})}), bytes_of({20, 1, 4}), "link bundle");
}

// LinkBundle above has kind 20. A further kind would take 21, and this input would have to move up
// with it.
TEST(CryptoReply, KindAboveTwentyDoesNotDecode) {
  EXPECT_FALSE(framing::from_bytes<CryptoReply>(bytes_of({21})));
}

}  // namespace
}  // namespace marvek::ipc::records::crypto

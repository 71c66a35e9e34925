#include "session/crypto/worker_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::session::crypto {
namespace {

namespace rec = ipc::records::crypto;
namespace action = rec::call_action;
namespace result = rec::call_result;

CryptoRequest call(rec::CallAction a, std::uint64_t generation = 7) {
  return rec::request::Call{generation, std::move(a)};
}
CryptoReply answer(rec::CallResult r, std::uint64_t generation = 7) {
  return rec::reply::CallReply{generation, std::move(r)};
}
Bytes signal(std::size_t n) { return Bytes(n, 0x5A); }
result::Batch batch(std::size_t items, std::size_t each, std::uint64_t peer = 1) {
  result::Batch b;
  for (std::size_t i = 0; i < items; ++i) b.items.push_back({peer, signal(each)});
  return b;
}

TEST(CryptoReplyCheck, CallResultsFitOnlyTheirActions) {
  struct Case {
    std::string what;
    CryptoRequest request;
    CryptoReply reply;
    bool fits;
  };
  const rec::Bytes32 proof{};
  const std::vector<Case> cases{
      {"link opened", call(action::OpenLink{}), answer(result::Opened{}), true},
      {"stale echo", call(action::OpenLink{}), answer(result::Opened{}, 8), false},
      {"admission whole", call(action::Admit{}),
       answer(result::Admission{proof, proof, result::CreateProof{}}), true},
      {"admission half", call(action::Admit{}), answer(result::Admission{proof, proof, {}}), false},
      {"send to the peer", call(action::Subscribe{4}), answer(result::Send{4, signal(1), false}),
       true},
      {"send to another peer", call(action::Subscribe{4}),
       answer(result::Send{5, signal(1), false}), false},
      {"send of the largest signal", call(action::SendDirect{4, false, {}}),
       answer(result::Send{4, signal(16'384), true}), true},
      {"send of an empty signal", call(action::KeyMessage{4, {}}),
       answer(result::Send{4, {}, false}), false},
      {"send over the signal limit", call(action::KeyMessage{4, {}}),
       answer(result::Send{4, signal(16'385), false}), false},
      {"confirmed", call(action::KeyMessage{4, {}}), answer(result::Confirmed{4}), true},
      {"confirmed to a subscribe", call(action::Subscribe{4}), answer(result::Confirmed{4}), false},
      {"direct signal", call(action::KeyMessage{4, {}}),
       answer(result::DirectSignal{4, true, signal(3)}), true},
      {"batch at its limits", call(action::Tick{}), answer(batch(96, 1'400)), true},
      {"batch of 97", call(action::Tick{}), answer(batch(97, 1)), false},
      {"batch one byte over", call(action::Tick{}),
       [] {
         result::Batch b = batch(96, 1'400);
         b.items.back().data.push_back(0);
         return answer(b);
       }(),
       false},
      {"empty batch", call(action::Tick{}), answer(batch(0, 1)), false},
      {"batch to peer 0", call(action::Tick{}), answer(batch(1, 1, 0)), false},
      {"done after an admission", call(action::Admit{}), answer(result::Done{}), false},
      {"done after the end", call(action::EndCall{}), answer(result::Done{}), true},
      {"done after attaching", call(action::AttachEndpoint{}), answer(result::Done{}), true},
      {"error reply to a call", call(action::Admit{}), rec::error_reply("no open call"), true},
      {"status to a call", call(action::Admit{}), rec::reply::Status{}, false},
      {"call result to a status request", rec::request::IdentityStatus{}, answer(result::Done{}),
       false},
      {"any other reply to a status request", rec::request::IdentityStatus{},
       rec::reply::RecoveryKey{"key"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_fits_request(c.request, c.reply), c.fits) << c.what;
  }
}

}  // namespace
}  // namespace marvek::session::crypto

#include "crypto-worker/worker/dispatch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "crypto-worker/worker/handle.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;

// A default value of every request kind, in kind order.
template <std::size_t... I>
std::vector<c::CryptoRequest> every_kind(std::index_sequence<I...>) {
  return {c::CryptoRequest(std::in_place_index<I>)...};
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marvek-crypto-dispatch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = store::open_store(dir_, dir_ / store::kKeyFile);
    ASSERT_TRUE(opened);
    auto loaded = state::load_worker_state(std::move(*opened));
    ASSERT_TRUE(loaded) << loaded.error().message();
    worker_.emplace(std::move(*loaded));
  }
  void TearDown() override {
    worker_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::optional<state::CryptoWorker> worker_;
};

TEST_F(Dispatch, EveryKindReachesItsOwnHandlerAndItsAnswerIsReturnedUnchanged) {
  std::vector<std::size_t> reached;
  HandlerTable table;
  for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
    table[kind] = [&reached, kind](state::CryptoWorker&,
                                   c::CryptoRequest&& request) -> DispatchResult {
      reached.push_back(kind);
      EXPECT_EQ(request.index(), kind);
      if (kind % 2 == 0) return fail("text of " + std::to_string(kind));
      return c::CryptoReply(c::reply::Done{});
    };
  }
  const auto requests = every_kind(std::make_index_sequence<kRequestKinds>());
  for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
    auto result = dispatch_request(*worker_, requests[kind], table);
    if (kind % 2 == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "text of " + std::to_string(kind));
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, c::CryptoReply(c::reply::Done{}));
    }
  }
  std::vector<std::size_t> expected(kRequestKinds);
  for (std::size_t kind = 0; kind < kRequestKinds; ++kind) expected[kind] = kind;
  EXPECT_EQ(reached, expected);
}

TEST_F(Dispatch, TheWorkersHandlersUntilTheirRequestsAreBuilt) {
  const auto requests = every_kind(std::make_index_sequence<kRequestKinds>());
  for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
    const bool server = kind >= 4 && kind <= 21;
    const bool identity = kind >= 1 && kind <= 3;
    if (identity) continue;
    const bool conversation = kind >= 22 && kind <= 35;
    const auto result = dispatch_request(*worker_, requests[kind]);
    if (kind == 0) {
      // The call handler: a default call opens generation 0, which no call may use.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "call generation is already in use");
      continue;
    }
    if (conversation) {
      // The conversation service writes its replies, errors included.
      ASSERT_TRUE(result) << kind;
      EXPECT_EQ(*result, c::CryptoReply(c::error_reply(std::string(kUnsupported)))) << kind;
      continue;
    }
    if (kind == 4) {
      // Opening needs no server; an empty descriptor is a verification failure.
      ASSERT_TRUE(result);
      const auto& check = std::get<c::reply::ServerCheckReply>(*result).outcome;
      EXPECT_TRUE(std::holds_alternative<c::server_check::VerificationFailed>(check));
      continue;
    }
    if (kind >= 36) {
      // The link requests, on the identity that binding (kind 6) created: an offer is made,
      // its approval refuses an empty answer, and this device joins nothing.
      if (kind == 36) {
        ASSERT_TRUE(result);
        EXPECT_TRUE(std::holds_alternative<c::reply::LinkCode>(*result));
        continue;
      }
      ASSERT_FALSE(result) << kind;
      EXPECT_EQ(result.error(), kind == 38 ? "input ended before the structure was complete"
                                           : "this device already has an identity")
          << kind;
      continue;
    }
    if (kind == 17 || kind == 21) {
      // Nothing is due for an unknown server, and forgetting it succeeds.
      ASSERT_TRUE(result) << kind;
      continue;
    }
    ASSERT_FALSE(result) << kind;
    if (kind >= 10 && kind <= 16) {
      // The contact requests check the account id before they look for the server.
      EXPECT_EQ(result.error(), "an account id is 16 bytes") << kind;
      continue;
    }
    EXPECT_EQ(result.error(), server ? kNotConnected : kUnsupported) << kind;
  }
  // The request handler checks the bounds first and sends a handler's text as the error reply.
  EXPECT_EQ(handle_request(*worker_, c::request::ClearServerAlarm{"s"}),
            c::CryptoReply(c::error_reply(std::string(kNotConnected))));
  EXPECT_EQ(handle_request(*worker_, c::request::ForgetServer{std::string(513, 's')}),
            c::CryptoReply(c::error_reply("out of bounds: server key")));
}

TEST_F(Dispatch, AStoreWriteThatFailsAnswersWithTheSystemErrorNumber) {
  // A directory where the store puts its temporary file makes the save fail with EEXIST.
  const struct {
    const char* blocked;
    c::CryptoRequest request;
    const char* text;
  } cases[] = {
      {"keystore.new", c::request::CreateIdentity{"Desk"},
       "cannot save the keystore: File exists (os error 17)"},
      {"state.new", c::request::ForgetServer{"s"},
       "cannot save the worker state: File exists (os error 17)"},
  };
  for (const auto& test : cases) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / test.blocked));
    EXPECT_EQ(handle_request(*worker_, test.request), c::CryptoReply(c::error_reply(test.text)))
        << test.blocked;
    std::filesystem::remove(dir_ / test.blocked);
  }
}

}  // namespace
}  // namespace marvek::crypto_worker::worker

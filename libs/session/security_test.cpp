/*
 * Runs the downgrade check over a table of records and server answers and compares the whole alarm
 * text, so a change of wording fails here too.
 */
#include "session/security.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::session::security {
namespace {

// The part of the missing-token alarm after the token list, shared by the cases below.
constexpr std::string_view kTail =
    " although it did before. That can mean someone is impersonating it. Marvek did not log in. "
    "If the operator changed the server, reset this server's security record.";

TEST(Downgrade, RefusesAServerThatOffersLessThanBefore) {
  const std::string plain_alarm =
      "This server used the Marvek protocol before but now answers as a plain Mumble server. That "
      "can mean someone is impersonating it. Marvek did not log in. If the operator changed the "
      "server, reset this server's security record.";
  struct Case {
    bool marvek;
    std::vector<std::string> recorded;
    bool hello;
    std::vector<std::string> accepted;
    std::optional<std::string> alarm;
  };
  // The fourth case has neither the protocol flag nor a Hello, yet its recorded token still raises
  // an alarm: tokens are compared in any case. The last one shows that a newly offered token
  // raises none.
  const std::vector<Case> cases = {
      {false, {}, false, {}, std::nullopt},
      {true, {}, true, {}, std::nullopt},
      {true, {"history/1"}, false, {}, plain_alarm},
      {false, {"share/1"}, false, {}, "This server no longer offers share/1" + std::string(kTail)},
      {true,
       {"history/1", "share/1"},
       true,
       {"history/1"},
       "This server no longer offers share/1" + std::string(kTail)},
      // Missing tokens in sorted order, whatever order the server lists the rest in.
      {true,
       {"typing/1", "kt/1", "history/1"},
       true,
       {"history/1"},
       "This server no longer offers kt/1, typing/1" + std::string(kTail)},
      {true, {"history/1"}, true, {"typing/1", "history/1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The recorded vector becomes a sorted set here, so the order in a case doesn't matter.
    const policy::Requirement requirement{c.marvek, {c.recorded.begin(), c.recorded.end()}};
    EXPECT_EQ(check_downgrade(requirement, c.hello, c.accepted), c.alarm);
  }
}

}  // namespace
}  // namespace marvek::session::security

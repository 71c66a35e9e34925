#include "selection/links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/share/share.hpp"
#include "core/share.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop {
namespace {

using testing::DesktopFixture;

class Links : public DesktopFixture {
 protected:
  void open(std::string link) {
    run([&](auto& d, auto& cx) { state::open_link(d, link, window(), cx); });
  }
};

TEST_F(Links, WebLinksGoToTheBrowserAndAddressesOfAConnectedServerToTheirChannel) {
  auto& e = add("a");  // a.example:64738, connected
  channel(e, 5, 0, "x");
  channel(e, 6, 5, "y");
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });

  open("https://web.example/page?q=1");
  EXPECT_EQ(h_.platform().opened_urls(), std::vector<std::string>{"https://web.example/page?q=1"});
  open("ftp://web.example/");  // no linkable scheme
  EXPECT_EQ(h_.platform().opened_urls().size(), 1u);

  // The scheme in capitals is still a voice-server address.
  open("MUMBLE://a.example/x/y");
  EXPECT_EQ(client().selected_conversation, 6);
  EXPECT_FALSE(client().servers[0].status);
  EXPECT_FALSE(desktop().server_dialog);

  // A missing channel is named in the server's status; the selection stays.
  open("mumble://a.example/x/nope");
  EXPECT_EQ(client().servers[0].status, "Channel /x/nope was not found.");
  EXPECT_EQ(client().selected_conversation, 6);
  EXPECT_EQ(h_.platform().opened_urls().size(), 1u);

  // An empty path names the root channel.
  open("mumble://a.example");
  EXPECT_EQ(client().selected_conversation, 0);

  // A link that does not parse is shown without its password.
  open("mumble://me:s3cret@a.example:99999/x");
  ASSERT_TRUE(desktop().status_message);
  EXPECT_THAT(desktop().status_message->text,
              ::testing::StartsWith("Cannot open mumble://me@a.example:99999/x: "));
  EXPECT_THAT(desktop().status_message->text, ::testing::Not(::testing::HasSubstr("s3cret")));
}

TEST_F(Links, AWebLinkTheSystemCannotOpenIsNamedInTheStatusLine) {
  h_.platform().refuse_urls(true);
  open("https://web.example/100%");
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, state::kLinkNotOpened);

  desktop().status_message.reset();
  h_.platform().refuse_urls(false);
  open("https://web.example/100%");
  EXPECT_FALSE(desktop().status_message);
  EXPECT_EQ(h_.platform().opened_urls(), std::vector<std::string>{"https://web.example/100%"});
}

TEST_F(Links, RelayOnlyPrivacyTellsACallPageToRelay) {
  open("https://call.example/call#v=1&k=abc");
  desktop().settings.relay_only = true;
  open("https://call.example/call#v=1&k=abc");
  open("https://web.example/call");  // not a call link: unchanged
  EXPECT_EQ(h_.platform().opened_urls(),
            (std::vector<std::string>{"https://call.example/call#v=1&k=abc",
                                      "https://call.example/call?relay#v=1&k=abc",
                                      "https://web.example/call"}));
}

TEST_F(Links, ALinkToALiveConnectionNeverRestartsIt) {
  add("a", testing::Connection::Connecting);  // a.example
  add("b");                                   // b.example, connected, offers share links
  client().servers[1].capabilities = {"share/1"};
  channel(client().servers[1], 5, 0, "x");
  const std::uint64_t generations[] = {client().servers[0].generation,
                                       client().servers[1].generation};
  const std::string token = client::share::base64url(Bytes(16, 1));
  const auto share_link = [&](std::string host) {
    core::share::ShareInvite invite;
    invite.host = std::move(host);
    invite.channel_path = {"x"};
    invite.token = token;
    return core::share::web_link(invite, "share.example");
  };
  using Path = std::vector<std::string>;

  // Connecting: the channel and the share data wait until the server is ready.
  open("mumble://a.example/x");
  EXPECT_EQ(client().selected_server, "a");
  EXPECT_EQ(client().servers[0].pending_channel_path, Path{"x"});
  EXPECT_FALSE(client().servers[0].share_request);
  open(share_link("a.example"));
  EXPECT_EQ(client().servers[0].share_request, token);

  // Connected with share data: the server is asked to redeem it at once.
  open(share_link("b.example"));
  EXPECT_EQ(client().selected_server, "b");
  EXPECT_EQ(client().servers[1].pending_channel_path, Path{"x"});
  EXPECT_EQ(client().pending_shares.size(), 1u);

  EXPECT_EQ(client().servers[0].generation, generations[0]);
  EXPECT_EQ(client().servers[1].generation, generations[1]);
  EXPECT_FALSE(desktop().server_dialog);
}

// Two names saved for one address: a link naming a user is for that user's server, and its live
// connection is not restarted.
TEST_F(Links, ALinkWithAUserNameIsForThatUsersSavedServer) {
  auto alice = bookmark("1a");
  alice.username = "alice";
  auto bob = bookmark("2a");
  bob.username = "bob";
  add(alice, testing::Connection::Disconnected);
  channel(add(bob), 5, 0, "x");
  const std::uint64_t generation = client().servers[1].generation;
  open("mumble://bob@a.example/x");
  EXPECT_EQ(client().selected_server, "2a");
  EXPECT_EQ(client().selected_conversation, 5);
  EXPECT_EQ(client().servers[1].generation, generation);
  EXPECT_EQ(client().servers[0].connection, testing::Connection::Disconnected);
}

TEST_F(Links, ChannelPathsFollowExactNamesFromTheRoot) {
  auto& e = add("a");
  channel(e, 5, 0, "Games");
  channel(e, 7, 5, "Chess");
  channel(e, 8, 0, "Chess");
  using Path = std::vector<std::string>;
  EXPECT_EQ(state::channel_by_path(e, Path{}), 0);
  EXPECT_EQ(state::channel_by_path(e, Path{"Games", "Chess"}), 7);
  EXPECT_EQ(state::channel_by_path(e, Path{"Chess"}), 8);
  EXPECT_EQ(state::channel_by_path(e, Path{"games"}), std::nullopt);  // byte for byte
  EXPECT_EQ(state::channel_by_path(e, Path{"Chess", "Games"}), std::nullopt);
}

}  // namespace
}  // namespace marvek::desktop

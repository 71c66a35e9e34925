/*
 * Makes the data the call tests start from: repeatable key bytes, link texts built from them,
 * message rows, users and one filled server. The link builders are made to be paired, as link_text
 * writes a link and parsed reads it back through the same parser the program uses. DesktopHost
 * then puts a Desktop on the screen by running a build function inside an update of the entity, so
 * a test sees the elements that a given state leads to.
 */
#pragma once

// Test helpers for the call views: call link texts, a Desktop with one server, and a fake call
// controller (calls/fake_controller.hpp) whose far ends the test holds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "calls/call_state.hpp"
#include "calls/fake_controller.hpp"
#include "calls/selection.hpp"
#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "stream/link.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::calls::testing {

// Byte i is seed * 7 + i, cut to eight bits: seed 1 gives 7, 8, up to 38, and seed 101 starts at
// 707 mod 256 = 195. As 7 is odd, two different seeds never share their first byte, so their keys
// differ.
inline std::array<std::uint8_t, 32> bytes_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed * 7 + i);
  return b;
}

// "https://{host}/call#v=1&k=…&h=…", with the page secret "&p=…" when asked.
inline std::string link_text(std::string_view host, std::uint8_t seed, bool page = false) {
  // The parts of a link take their bytes from seeds set apart: for seed 1 the key uses 1, the
  // plain "h" uses 101 and the page secret uses 51. With a page secret, "h" is the digest of the
  // host key derived from it, so "h" and "p" belong together; without one it is plain filler
  // bytes.
  const auto key = bytes_of(seed);
  std::string text = fmt::format("https://{}/call#v=1&k={}", host, stream::link::encode_key(key));
  if (!page) return text + "&h=" + stream::link::encode_key(bytes_of(seed + 100));
  const auto secret = bytes_of(seed + 50);
  const stream::Key32 p{std::span<const std::uint8_t, 32>(secret)};
  const auto digest = stream::link::host_digest(stream::derive_host_key(p));
  return text + "&h=" + stream::link::encode_key(digest) + "&p=" + stream::link::encode_key(secret);
}

inline stream::link::CallLink parsed(std::string_view text) {
  std::optional<stream::link::CallLink> link = parse_link_text(text);
  // EXPECT notes the failure but lets the test run on, so the next line must not read an empty
  // optional and hands back a default link instead.
  EXPECT_TRUE(link.has_value()) << text;
  return link ? std::move(*link) : stream::link::CallLink{};
}

inline client::client::MessageRow message(std::string text, bool own,
                                          std::optional<std::int64_t> server_id = std::nullopt) {
  client::client::MessageRow row;
  // The text is copied into the part before the following line moves it away; the other order
  // would leave the part empty.
  row.parts.push_back({client::timeline::ContentPart::Kind::Text, text, 0});
  row.text = std::move(text);
  row.own = own;
  row.message_id = server_id;
  row.author = own ? "me" : "bob";
  return row;
}

inline client::client::UserRecord user(std::uint32_t session, std::string name,
                                       std::uint32_t channel, std::uint64_t stamp) {
  client::client::UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.channel = channel;
  u.stamp = stamp;
  return u;
}

// A server "alpha" (generation 3, own session 1) with the channel conversation 5 and the
// direct conversation with the user of session 5.
inline client::client::ServerEntry server() {
  client::client::ServerEntry s;
  s.id = "alpha";
  s.name = "Alpha";
  s.generation = 3;
  s.connection = client::client::ServerEntry::Connection::Connected;
  s.own_session = 1;
  s.users.emplace(1, user(1, "me", 5, 10));
  client::client::ConversationRecord channel;
  channel.id = 5;
  channel.target = ConversationTarget::channel(5);
  channel.title = "Games";
  client::client::ConversationRecord direct;
  direct.id = 6;
  direct.target = ConversationTarget::user(5);
  direct.title = "@ bob";
  // The channel comes first, so tests reach it as conversation index 0, while its id is 5.
  s.conversations = {std::move(channel), std::move(direct)};
  return s;
}

// A view that draws what `build` makes of the Desktop entity.
struct DesktopHost {
  using Build = std::function<ui::AnyElement(state::Desktop&, ui::Window&,
                                             const ui::WeakEntity<state::Desktop>&)>;
  ui::Entity<state::Desktop> desktop;
  Build build;
  ui::AnyElement render(ui::Window& window, ui::Context<DesktopHost>& cx) {
    // The build function gets the Desktop by reference for this update alone. Handlers that run
    // later must go through the weak handle.
    return desktop.update(cx.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& dcx) {
      return ui::AnyElement(ui::div("page")
                                .size_full()
                                .bg(ui::rgb(255, 255, 255))
                                .padding(ui::px(4))
                                .child(build(d, window, dcx.weak_entity())));
    });
  }
};

}  // namespace marvek::desktop::calls::testing

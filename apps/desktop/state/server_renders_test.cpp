#include "state/server_renders.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/base64.hpp"

namespace marvek::desktop::state {
namespace {

namespace records = ipc::records;

// A decoded avatar as the runtime posts it: client event 25 with the picture's document.
client::native::ClientEvent picture(std::string key, std::uint32_t edge) {
  client::native::ClientEvent e;
  e.kind = 25;
  e.server_id = "s1";
  e.update = client::client::ClientUpdate{client::client::update::UserTexture{"s1", key, 0, {}}};
  records::block::Image image;
  image.width = edge;
  image.height = edge;
  const Bytes rgba(std::size_t{edge} * edge * 4, 0x7F);
  image.rgba = ipc::base64::encode(rgba);
  e.document = records::Document{{records::Block{image}}};
  return e;
}

TEST(ServerRenders, ADecodedAvatarIsKeptByItsHashAndOnlyPresentUsersOnesPastTheLimit) {
  Desktop d;
  d.client.servers.emplace_back().id = "s1";
  d.server_extras["s1"];
  auto& user = d.client.servers[0].users[7];
  user.session = 7;
  user.avatar_hash = "ab12";
  const auto& avatars = d.server_extras["s1"].avatars;

  EXPECT_TRUE(take_server_render(d, picture("decode:ab12", 2)));
  ASSERT_TRUE(avatars.contains("ab12"));
  EXPECT_EQ(avatars.at("ab12")->width, 2u);
  // A key the model did not make for a decoding, or a picture that is not one, keeps nothing.
  EXPECT_TRUE(take_server_render(d, picture("ab13", 2)));
  auto broken = picture("decode:ab14", 2);
  std::get<records::block::Image>(broken.document->blocks[0]).width = 3;
  EXPECT_TRUE(take_server_render(d, broken));
  EXPECT_EQ(avatars.size(), 1u);
  // Another server's picture or another kind of event is not taken here.
  auto elsewhere = picture("decode:ab15", 2);
  std::get<client::client::update::UserTexture>(elsewhere.update->value).server_id = "s2";
  EXPECT_TRUE(take_server_render(d, elsewhere));
  EXPECT_EQ(avatars.size(), 1u);
  client::native::ClientEvent other;
  other.kind = 7;
  EXPECT_FALSE(take_server_render(d, other));

  for (std::size_t i = 0; i < kKeptAvatars; ++i) {
    EXPECT_TRUE(take_server_render(d, picture("decode:old" + std::to_string(i), 1)));
  }
  EXPECT_EQ(avatars.size(), 1u);
  EXPECT_TRUE(avatars.contains("ab12"));
}

}  // namespace
}  // namespace marvek::desktop::state

// The generated client identity against a real mumble-server: the server takes the certificate
// for TLS client authentication and reports the user with the SHA-1 of that certificate, the
// fingerprint that the identity file computes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "session/config/identity_file.hpp"
#include "session/profile/layout.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
namespace fs = std::filesystem;

TEST(IdentityPeer, TheServerSeesTheIdentitysFingerprint) {
  std::string pattern = (fs::temp_directory_path() / "marvek-identity-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const layout::Profile profile = layout::profile_paths(layout::profile_dir_layout(dir));
  auto identity = identity_file::load_or_create(profile);
  ASSERT_TRUE(identity) << identity.error().message();

  std::string error;
  auto server = test::MumbleServer::start({}, error);
  ASSERT_TRUE(server) << error;
  auto client = test::MumbleClient::connect(server->port(), error, &*identity);
  ASSERT_TRUE(client) << error;
  auto frames = client->login("identity-test");
  ASSERT_TRUE(frames) << frames.error().message() << "\n" << server->log();

  std::optional<std::string> reported;
  for (const auto& frame : *frames) {
    if (frame.type != proto::type_number(proto::ControlMessageType::UserState)) continue;
    auto state = proto::decode_control<proto::UserState>(frame.body);
    ASSERT_TRUE(state);
    if (state->session == client->session() && state->hash) reported = state->hash;
  }
  ASSERT_TRUE(reported) << "the server reported no certificate hash";
  EXPECT_EQ(*reported, identity_file::sha1_fingerprint(*identity));

  // The same identity on the next start.
  EXPECT_EQ(identity_file::sha1_fingerprint(*identity_file::load_or_create(profile)), *reported);
  client.reset();
  server.reset();
  fs::remove_all(dir);
}

}  // namespace

/*
 * Holds the frame from authenticate_frame to the exact bytes the plain encoder gives for the same
 * message with the password set in it. Each case builds the inputs, compares the two frames, then
 * decodes the body to see the password come back unchanged. A last input, too large for one
 * control frame, must be refused with an error.
 */
#include "session/connection/login.hpp"

#include <gtest/gtest.h>

#include <string>

#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

SecretBytes secret(std::string_view text) {
  return SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The frame the plain encoder makes of the whole message, password included.
Bytes plain_frame(const LoginInputs& inputs, std::optional<std::string> password) {
  proto::Authenticate message = authenticate_message(inputs);
  message.password = std::move(password);
  return proto::encode_control_frame(2, proto::wire::encode(message)).value();
}

TEST(LoginAuthenticate, TheFrameIsThePlainEncodingWithTheExactPassword) {
  struct Case {
    const char* name;
    std::string username;
    std::optional<std::string> password;
    std::vector<std::string> tokens;
  };
  // A length of 300 is above 127, so its varint takes two bytes (AC 02) instead of one.
  const Case cases[] = {
      {"no password", "alice", std::nullopt, {}},
      {"password and tokens", "alice", "p\xC3\xA4ss word", {"one", "two"}},
      {"empty password", "", "", {"t"}},
      {"password of a two-byte length", "bob", std::string(300, 'x'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginInputs inputs;
    inputs.username = c.username;
    // Left unset when the case has none: an absent password and an empty one are different
    // messages, and the optionals compared below tell them apart.
    if (c.password) inputs.password = secret(*c.password);
    inputs.tokens = c.tokens;
    auto frame = authenticate_frame(inputs);
    ASSERT_TRUE(frame) << frame.error().debug();
    const ByteView bytes = frame->view();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), plain_frame(inputs, c.password));
    auto decoded =
        proto::wire::decode<proto::Authenticate>(bytes.subspan(proto::kControlHeaderSize));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->password, c.password);
  }

  // The name alone fills the largest body, so its own tag and length already push the message over
  // the limit.
  LoginInputs huge;
  huge.username = std::string(proto::kMaxControlBody, 'n');
  huge.password = secret("pw");
  auto refused = authenticate_frame(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Mumble protocol: outgoing control frame too large");
}

}  // namespace
}  // namespace marvek::session::connection

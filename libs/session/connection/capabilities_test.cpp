/*
 * Pins down which capability tokens open which frame types, using raw type numbers so that a
 * changed constant shows up. A table drives request_supported, and single checks cover
 * required_capability and the two feature queries.
 */
#include "session/connection/capabilities.hpp"

#include <gtest/gtest.h>

namespace marvek::session::connection {
namespace {

TEST(ConnectionCapabilities, CapabilitiesOpenRequests) {
  // No list at all, which must refuse requests just as a list without the token does.
  const std::optional<CapabilityList> plain;
  const std::optional<CapabilityList> history = CapabilityList{"history/1"};
  const std::optional<CapabilityList> typing = CapabilityList{"history/1", "typing/1"};
  const std::optional<CapabilityList> knock = CapabilityList{"knock/1"};
  struct Case {
    // A reference may bind to the temporary lists in the table, since aggregate initialisation
    // with braces extends their lifetime to that of `cases`.
    const std::optional<CapabilityList>& list;
    std::uint16_t type;
    bool sent;
  };
  const Case cases[] = {
      {history, 0x4E0D, false},
      {typing, 0x4E0D, true},
      {history, 0x4E01, true},
      {history, 0x4E12, true},
      {plain, 0x4E01, false},
      {knock, 0x4E60, false},
      {history, 0x4E02, false},  // a reply type needs nothing and is never sent
      {CapabilityList{"share/1"}, 0x4E93, true},
      {CapabilityList{"privacy/1"}, 0x4E36, true},
      {CapabilityList{"History/1"}, 0x4E01, false},
  };
  for (const Case& c : cases) EXPECT_EQ(request_supported(c.list, c.type), c.sent) << c.type;
  EXPECT_EQ(required_capability(0x4E2E), "mls/1");
  EXPECT_EQ(required_capability(0x4E1E), "kt/1");
  EXPECT_EQ(required_capability(0x4E08), "subscribe/1");
  EXPECT_FALSE(required_capability(0x4E00));

  EXPECT_TRUE(has_e2ee_capability(CapabilityList{"history/1", "e2ee/1"}));
  // Tokens are compared byte for byte, so other letter case or another version number does not
  // match.
  EXPECT_FALSE(has_e2ee_capability(CapabilityList{"E2EE/1"}));
  EXPECT_FALSE(has_e2ee_capability(std::nullopt));
  EXPECT_TRUE(has_hidden_channels_capability(CapabilityList{"hidden-channels/1"}));
  EXPECT_FALSE(has_hidden_channels_capability(CapabilityList{"hidden-channels/2"}));
}

}  // namespace
}  // namespace marvek::session::connection

#include "bus/portal/portal.hpp"

#include <gtest/gtest.h>

#include <set>

namespace marvek::bus::portal {
namespace {

TEST(HandleToken, PrefixAndTenCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = handle_token();
    ASSERT_EQ(token.size(), kTokenPrefix.size() + 10);
    ASSERT_TRUE(token.starts_with(kTokenPrefix));
    for (char c : token.substr(kTokenPrefix.size())) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PortalPaths, FromTheUniqueName) {
  struct Case {
    const char* unique;
    const char* request;
  };
  const Case cases[] = {
      {":1.42", "/org/freedesktop/portal/desktop/request/1_42/marvek_tok"},
      {":1.2.3", "/org/freedesktop/portal/desktop/request/1_2_3/marvek_tok"},
      {"1.7", "/org/freedesktop/portal/desktop/request/1_7/marvek_tok"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.unique, "marvek_tok"), c.request);
  EXPECT_EQ(session_path(":1.42", "marvek_s"),
            "/org/freedesktop/portal/desktop/session/1_42/marvek_s");
}

}  // namespace
}  // namespace marvek::bus::portal

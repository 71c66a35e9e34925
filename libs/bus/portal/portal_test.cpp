/*
 * Checks the text helpers of the portal layer without a bus: generated handle tokens, the request
 * and session object paths built from a unique bus name, and the reading of file URIs as local
 * paths.
 */
#include "bus/portal/portal.hpp"

#include <gtest/gtest.h>

#include <set>

#include "bus/portal/file_chooser.hpp"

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
  // A repeated token would leave the set smaller than 200. Ten characters out of 62 make a chance
  // repeat among 200 tokens negligible.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PortalPaths, FromTheUniqueName) {
  struct Case {
    const char* unique;
    const char* request;
  };
  // The leading colon goes and dots become underscores, so ":1.2.3" gives "1_2_3".
  const Case cases[] = {
      {":1.42", "/org/freedesktop/portal/desktop/request/1_42/marvek_tok"},
      {":1.2.3", "/org/freedesktop/portal/desktop/request/1_2_3/marvek_tok"},
      {"1.7", "/org/freedesktop/portal/desktop/request/1_7/marvek_tok"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.unique, "marvek_tok"), c.request);
  EXPECT_EQ(session_path(":1.42", "marvek_s"),
            "/org/freedesktop/portal/desktop/session/1_42/marvek_s");
}

TEST(FileUriPath, LocalFilesOnly) {
  struct Case {
    const char* uri;
    std::optional<std::filesystem::path> path;
  };
  // Escapes decode to raw bytes. Another host or scheme, a cut or non-hex escape and an encoded
  // NUL give nothing.
  const Case cases[] = {
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///tmp/%C3%A9", "/tmp/\xc3\xa9"},
      {"file://host/tmp/x", std::nullopt},
      {"https://example.org/x", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri_path(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace marvek::bus::portal

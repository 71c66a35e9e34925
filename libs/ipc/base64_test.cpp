/*
 * Checks the codec against fixed pairs of bytes and text in both directions, then against texts
 * that the decoder must refuse.
 */
#include "ipc/base64.hpp"

#include <gtest/gtest.h>

namespace marvek::ipc::base64 {
namespace {

TEST(Base64, KnownTextsBothWays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(encode(as_bytes(plain)), text);
    auto back = decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(as_text(*back), plain);
    EXPECT_EQ(decoded_length(text), plain.size());
    EXPECT_EQ(encoded_length(plain.size()), text.size());
  }
}

TEST(Base64, RefusesEverythingButCanonicalText) {
  // "Zg" and "Zm9v\n" already fail on their length; "====" and "Zg==Zg==" pass that check and are
  // refused for where their padding stands, "Zm-_" for characters outside the alphabet.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v",
                               "Zm9v\n", "Zm-_", "=Zm9"}) {
    EXPECT_FALSE(decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace marvek::ipc::base64

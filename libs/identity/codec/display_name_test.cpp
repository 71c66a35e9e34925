/*
 * Tests the display name rules through the reader, the direct check and the writer. The table
 * feeds the reader a length byte and bytes chosen separately, so the two can disagree. Its
 * character cases sit on the edges of the excluded ranges, with allowed neighbours next to them.
 */
#include "identity/codec/display_name.hpp"

#include <gtest/gtest.h>

namespace marvek::identity::codec {
namespace {

// The length is not derived from the bytes. Input left over after a successful read becomes an
// error, so a case also proves that the reader consumed exactly the name.
Result<std::string, IdentityError> read(std::uint8_t length, std::string_view bytes) {
  Bytes input = {length};
  put_bytes(input, as_bytes(bytes));
  Cursor cursor(input);
  auto r = read_display_name(cursor);
  if (r && cursor.remaining() != 0) return fail(IdentityError::trailing_bytes());
  return r;
}

TEST(IdentityDisplayName, ReaderTable) {
  const std::string name64(64, 'a');
  const std::string name65(65, 'a');
  struct Case {
    const char* what;
    std::uint8_t length;
    std::string bytes;
    // Empty means the name is accepted and must come back unchanged.
    std::optional<IdentityError> error;
  };
  const auto control = IdentityError::malformed("display name contains a control character");
  // "short" promises 5 bytes and supplies 3, so it is truncated, while "cut character" has its
  // full length but ends inside a character. The NUL case passes its size explicitly because a
  // plain literal would end at the zero byte.
  const std::vector<Case> cases = {
      {"empty", 0, "", std::nullopt},
      {"64 bytes", 64, name64, std::nullopt},
      {"64 bytes of two-byte characters", 64,
       [] {
         std::string s;
         // 32 characters of 2 bytes each make exactly 64 bytes, the largest size accepted.
         for (int i = 0; i < 32; ++i) s += "\xC3\xA9";
         return s;
       }(),
       std::nullopt},
      {"prefix 65", 65, name65, IdentityError::malformed("length out of range")},
      {"short", 5, "abc", IdentityError::truncated()},
      {"not UTF-8", 2, "\xC3\x28", IdentityError::malformed("display name")},
      {"cut character", 1, "\xC3", IdentityError::malformed("display name")},
      {"NUL", 3, std::string("a\0b", 3), control},
      {"tab", 3, "a\tb", control},
      {"DEL", 1, "\x7F", control},
      {"C1 U+0085", 2, "\xC2\x85", control},
      {"U+009F", 2, "\xC2\x9F", control},
      {"U+00A0 allowed", 2, "\xC2\xA0", std::nullopt},
      {"U+061C", 2, "\xD8\x9C", control},
      {"U+200E", 3, "\xE2\x80\x8E", control},
      {"U+200F", 3, "\xE2\x80\x8F", control},
      {"U+200D allowed", 3, "\xE2\x80\x8D", std::nullopt},
      {"U+202A", 3, "\xE2\x80\xAA", control},
      {"U+202E", 3, "\xE2\x80\xAE", control},
      {"U+202F allowed", 3, "\xE2\x80\xAF", std::nullopt},
      {"U+2066", 3, "\xE2\x81\xA6", control},
      {"U+2069", 3, "\xE2\x81\xA9", control},
      {"U+206A allowed", 3, "\xE2\x81\xAA", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read(c.length, c.bytes);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().debug();
      EXPECT_EQ(*r, c.bytes) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what << ": " << r.error().debug();
    }
  }
}

TEST(IdentityDisplayName, CheckOfGivenText) {
  EXPECT_EQ(check_display_name(std::string(64, 'x')).value(), std::string(64, 'x'));
  // The same 65 bytes get a different message here than from the reader, which refuses the length
  // byte first.
  const auto too_long = check_display_name(std::string(65, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "malformed field: display name longer than 64 bytes");
  const auto rlo = check_display_name("ab\u202Ecd");
  ASSERT_FALSE(rlo.has_value());
  EXPECT_EQ(rlo.error().message(), "malformed field: display name contains a control character");
  EXPECT_EQ(check_display_name("\xFF").error(), IdentityError::malformed("display name"));
  EXPECT_EQ(check_display_name("").value(), "");
}

TEST(IdentityDisplayName, WriterRoundTrips) {
  Bytes out;
  put_display_name(out, "Marvek");
  // One length byte plus six letters.
  EXPECT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0], 6);
  Cursor cursor(out);
  EXPECT_EQ(read_display_name(cursor).value(), "Marvek");
}

}  // namespace
}  // namespace marvek::identity::codec

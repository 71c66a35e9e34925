/*
 * Pins the exact output of the message text functions, mostly through tables of input and expected
 * result. The tests share no fixture or state and can run in any order. Offers and call cards are
 * also fed back through their parsers, which shows that writer and reader agree. Many rows sit
 * directly on both sides of a limit, so moving a limit by one breaks a row.
 */
#include "core/message_text.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

// Tables name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace marvek::core::message_text {
namespace {

TEST(MessageText, Sizes) {
  // Pairs of rows straddle the points where the format switches: 9949 and 9950 for dropping the
  // decimal, 999499 and 999500 for the next unit. The largest 64-bit value shows that PB takes
  // whatever is left.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},    {999, "999 bytes"},
      {1000, "1.0 kB"},         {1500, "1.5 kB"}, {9949, "9.9 kB"},
      {9950, "10 kB"},          {12345, "12 kB"}, {999499, "999 kB"},
      {999500, "1.0 MB"},       {2048, "2.0 kB"}, {1000000000000000000ull, "1000 PB"},
      {UINT64_MAX, "18447 PB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text) << n;

  // The refused rows differ from a valid size in one respect, such as a fifth digit, a second
  // decimal, a fraction of a byte, a wrong case or a stray space. 9999 PB is the largest whole
  // part accepted and still fits 64 bits.
  const std::pair<const char*, std::optional<std::uint64_t>> parsed[] = {
      {"1.5 MB", 1500000}, {"1 byte", 1},
      {"999 bytes", 999},  {"9999 PB", 9999000000000000000ull},
      {"2.0 kB", 2000},    {"12345 kB", {}},
      {"1.25 MB", {}},     {"1.5 bytes", {}},
      {"1 kb", {}},        {"1  kB", {}},
      {" 1 kB", {}},       {".5 kB", {}},
      {"1. kB", {}},       {"-1 kB", {}},
      {"1 kB ", {}},       {"", {}},
  };
  for (const auto& [text, want] : parsed) EXPECT_EQ(parse_size_text(text), want) << text;
}

TEST(MessageText, Bitrates) {
  // Not a whole thousand, so it keeps one decimal; the next value drops it.
  EXPECT_EQ(format_thousandths(40500), "40.5");
  EXPECT_EQ(format_thousandths(72000), "72");
  EXPECT_EQ(format_kbps(64000), "64 kb/s");
  EXPECT_EQ(format_bitrate_range(72000, 40000), "40 of 72 kb/s");
  EXPECT_EQ(format_bitrate_range(72000, 72000), "72 kb/s");
  EXPECT_EQ(format_bitrate_range(72000, 0), "not sending (requested 72 kb/s)");
}

TEST(MessageText, OfferNames) {
  // The literal is split because "b" is a hexadecimal digit and would be read as part of the
  // escape \xAE. Removed are U+202E, a control character, the byte-order mark and the tab, and the
  // leading space is trimmed.
  EXPECT_EQ(sanitize_offer_name(" a\xE2\x80\xAE"
                                "b\x01\xEF\xBB\xBF.txt\t"),
            "ab.txt");
  // U+2066 is removed and the space trimmed, which leaves nothing and brings the fallback.
  EXPECT_EQ(sanitize_offer_name("\xE2\x81\xA6 "), "file");
  // 200 kept characters; the skipped ones do not count.
  EXPECT_EQ(sanitize_offer_name(std::string(5, '\x02') + std::string(300, 'x')),
            std::string(200, 'x'));
  // A longer name keeps its extension and loses the end of its stem.
  EXPECT_EQ(sanitize_offer_name(std::string(200, 'L') + ".txt"), std::string(196, 'L') + ".txt");
  EXPECT_EQ(sanitize_offer_name(std::string(150, 'a') + "." + std::string(100, 'b')),
            std::string(150, 'a') + "." + std::string(49, 'b'));  // no extension that long
  // White space after the dot means this is no extension, so the cut falls at the end and leaves
  // letters alone.
  EXPECT_EQ(sanitize_offer_name(std::string(300, 'a') + ". b"), std::string(200, 'a'));
  // The outer dots and the space go, while the dot in front of "txt" stays.
  EXPECT_EQ(safe_file_name("..a:b?.txt. "), "a_b_.txt");
  EXPECT_EQ(safe_file_name("..."), "file");
  EXPECT_EQ(safe_file_name("a/b\\c*d\"e<f>g|h"), "a_b_c_d_e_f_g_h");
}

TEST(MessageText, OfferTextsRoundTrip) {
  const FileOffer offer{.name = "a <b>.txt", .code = "7-alpha-beta", .size = 2048};
  const OfferText text = offer_text(offer);
  EXPECT_EQ(text.plain,
            "\xF0\x9F\x93\x8E a <b>.txt (2.0 kB) \xE2\x80\x94 receive with magic-wormhole: "
            "wormhole receive 7-alpha-beta");
  EXPECT_EQ(text.html,
            "\xF0\x9F\x93\x8E <b>a &lt;b&gt;.txt</b> (2.0 kB) \xE2\x80\x94 receive with <a "
            "href=\"https://magic-wormhole.readthedocs.io/\">magic-wormhole</a>: <code>wormhole "
            "receive 7-alpha-beta</code>");
  auto parsed = parse_offer_text(text.plain);
  ASSERT_TRUE(parsed);
  // The size comes back as 2000 because the text says "2.0 kB". Plain equality with the original
  // would fail here, which is the case same_offer exists for.
  EXPECT_EQ(*parsed, (FileOffer{.name = "a <b>.txt", .code = "7-alpha-beta", .size = 2000}));
  EXPECT_TRUE(same_offer(*parsed, offer));

  const FileOffer relayed{
      .name = "x", .code = "12-a", .relay_url = "wss://r.example:4001/v1", .size = 5};
  // Five bytes are written exactly, so the whole offer compares equal. The added white space is
  // trimmed before parsing.
  EXPECT_EQ(parse_offer_text("  " + offer_text(relayed).plain + "\n"), relayed);

  const FileOffer gone{.name = "x", .size = 1};
  EXPECT_EQ(offer_text(gone).plain,
            "\xF0\x9F\x93\x8E x (1 byte) \xE2\x80\x94 no longer available.");
  // An offer without a code comes back without one, so its end can be told from the text alone.
  EXPECT_EQ(parse_offer_text(offer_text(gone).plain), gone);
  const std::string gone_text = offer_text(gone).plain;
  const std::string_view one_part[] = {gone_text};
  EXPECT_EQ(offer_from_message(one_part), gone);
  // No parts at all is refused just like several.
  EXPECT_FALSE(offer_from_message({}));
}

TEST(MessageText, OfferTextsRefused) {
  const std::string p = "\xF0\x9F\x93\x8E ";
  const std::string dash = " \xE2\x80\x94 ";
  const char* cases[] = {
      "x (1 byte) \xE2\x80\x94 no longer available.",  // no paperclip
  };
  for (const char* c : cases) EXPECT_FALSE(parse_offer_text(c)) << c;
  // Every row breaks one rule of an otherwise readable offer: a line break, an empty name, an
  // unknown unit, a bad code, a wrong command word, a relay that is no WebSocket address, a
  // missing "wormhole" or separator. The last row would be fine once trimmed, but its length is
  // measured before that.
  const std::string more[] = {
      p + "x\n (1 byte)" + dash + "no longer available.",
      p + "\xE2\x80\xAEx (1 byte)" + dash + "no longer available.",  // would change when sanitized
      p + " (1 byte)" + dash + "no longer available.",
      p + "x (1 kb)" + dash + "no longer available.",
      p + "x (1 byte)" + dash + "receive with magic-wormhole: wormhole receive 7-A",
      p + "x (1 byte)" + dash + "receive with magic-wormhole: wormhole take 7-a",
      p + "x (1 byte)" + dash + "receive with magic-wormhole: worm receive 7-a",
      p + "x (1 byte)" + dash + "wormhole --relay-url=http://r receive 7-a",
      p + "x (1 byte)" + dash + "--relay-url=wss://r receive 7-a",
      p + "x (1 byte) receive with magic-wormhole: wormhole receive 7-a",
      p + "x (1 byte)" + dash + "wormhole receive 7-a\xEF\xBF\xBC",
      p + "x (1 byte)" + dash + "wormhole receive 7-a" + std::string(2048, ' '),
  };
  for (const auto& c : more) EXPECT_FALSE(parse_offer_text(c)) << c;
  // Words in front of "wormhole" are not examined.
  EXPECT_TRUE(parse_offer_text(p + "x (1 byte)" + dash + "anything wormhole receive 7-a"));
}

TEST(MessageText, TransferCodes) {
  for (const char* good : {"7-crossover-clockwork", "12345678-a", "0-0-z9"}) {
    EXPECT_TRUE(parse_transfer_code(good)) << good;
  }
  // In order: nine digits, no word, an empty word, a capital, no number twice, a hyphen at the
  // end, no hyphen, and a space before the hyphen.
  for (const char* bad : {"123456789-a", "7-", "7--a", "7-A", "x-a", "-a", "7-a-", "7", "7 -a"}) {
    EXPECT_FALSE(parse_transfer_code(bad)) << bad;
  }
  // Two bytes plus 62 make the 64 allowed; one more is refused.
  EXPECT_TRUE(parse_transfer_code("7-" + std::string(62, 'a')));
  EXPECT_FALSE(parse_transfer_code("7-" + std::string(63, 'a')));
}

TEST(MessageText, LengthLimits) {
  const std::string text(300, 'a');
  // Default limits are all zero, which means that the server sets none.
  EXPECT_TRUE(check_length({}, text));
  EXPECT_EQ(check_length({.message_length = 200}, text).error(),
            MessageLengthError::text_limit(200));
  // The text exceeds both limits, and the HTML limit is the one reported.
  EXPECT_EQ(
      check_length({.message_length = 200, .image_message_length = 100, .allow_html = true}, text)
          .error(),
      MessageLengthError::html_limit(100));
  // Without HTML the total limit does not apply.
  EXPECT_TRUE(check_length({.image_message_length = 100}, text));
  // A text limit of 1 is ignored by the HTML check.
  EXPECT_TRUE(check_html_length({.message_length = 1}, text));
  // An emoji above U+FFFF counts two units.
  EXPECT_TRUE(check_length({.message_length = 2}, "\xF0\x9F\x93\x8E"));
  EXPECT_FALSE(check_length({.message_length = 1}, "\xF0\x9F\x93\x8E"));
  // One byte over the client limit, which holds even when the server has none; the next line is
  // exactly at it.
  EXPECT_EQ(check_length({}, std::string(262145, 'a')).error(), MessageLengthError::client_limit());
  EXPECT_TRUE(check_length({}, std::string(262144, 'a')));
  EXPECT_EQ(MessageLengthError::client_limit().message(),
            "Message exceeds the 256 KiB client limit.");
  EXPECT_EQ(MessageLengthError::text_limit(200).message(),
            "Message exceeds this server's 200-character text limit.");
  EXPECT_EQ(MessageLengthError::html_limit(100).message(),
            "Message exceeds this server's 100-character total HTML limit.");
}

TEST(MessageText, BanAddresses) {
  Bytes mapped(16, 0);
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 10;
  mapped[15] = 1;
  // 120 - 96 = 24; the mask of 64 below ends before the IPv4 part and reads as 0.
  EXPECT_EQ(ban_address_text(mapped, 120), "10.0.0.1/24");
  EXPECT_EQ(ban_address_text(mapped, 64), "10.0.0.1/0");
  // Groups 2001:db8:0:0:1:0:0:1 have two zero runs of equal length, and the first is the one
  // shortened.
  Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(ban_address_text(v6, 64), "2001:db8::1:0:0:1/64");
  // A single zero group is written as 0 and not shortened.
  Bytes one_zero = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(ban_address_text(one_zero, 128), "2001:db8:0:1:1:1:1:1/128");
  EXPECT_EQ(ban_address_text(Bytes(16, 0), 0), "::/0");
  EXPECT_EQ(ban_address_text(Bytes(4, 1), 32), "invalid address");
}

TEST(MessageText, KeyedListsAndClock) {
  std::vector<KeyedEntry> list;
  EXPECT_TRUE(upsert_entry(list, {.text = "a", .key = 1}));
  EXPECT_FALSE(upsert_entry(list, {.text = "a", .key = 1}));
  // Only detail differs from the stored entry, yet this counts as a change. The size check below
  // shows that it replaced the entry instead of adding one.
  EXPECT_TRUE(upsert_entry(list, {.text = "a", .detail = 3, .key = 1}));
  EXPECT_TRUE(upsert_entry(list, {.text = "b", .key = 2}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].detail, 3u);
  // The bound tells milliseconds from seconds: a count in seconds would be about a thousand times
  // smaller and fail.
  EXPECT_GT(time::now_unix_ms(), 1'600'000'000'000);
}

TEST(MessageText, ImageDataUrls) {
  struct Case {
    std::string text;
    std::optional<DataUrlImage> want;
  };
  // "QUJD" is base64 for "ABC" and "QQ==" for "A". The second row mixes a line break inside the
  // data with U+3000 at the end, both of which are dropped. The last two rows test the size limit:
  // 262,144 characters decode to 262,144 / 4 * 3 = 196,608 bytes, and 262,148 is the next valid
  // base64 length, so nothing but the limit refuses it.
  const Case cases[] = {
      {"data:image/JPEG;base64,QUJD", DataUrlImage{{'A', 'B', 'C'}, "jpg"}},
      {" data:image/png;base64,QU\nJD\xE3\x80\x80 ", DataUrlImage{{'A', 'B', 'C'}, "png"}},
      {"data:image/webp;base64,QQ%3D%3D", DataUrlImage{{'A'}, "webp"}},
      {"data:image/gif;base64,", DataUrlImage{{}, "gif"}},
      {"data:image/svg+xml;base64,QUJD", {}},
      {"data:image/png;base64,QQ", {}},    // padding required
      {"data:image/png;base64,QR==", {}},  // stray bits
      {"data:image/png;base64,QQ===", {}},
      {"data:image/png;base64,QU+D%", {}},
      {"data:image/png;base64,QU_D", {}},  // URL alphabet
      {"data:image/png,QUJD", {}},
      {"data:text/png;base64,QUJD", {}},
      {"data:image/png;base64," + std::string(262144, 'A'), DataUrlImage{Bytes(196608, 0), "png"}},
      {"data:image/png;base64," + std::string(262148, 'A'), {}},
  };
  // The printed input is cut to 40 characters to keep the very long rows out of the failure
  // output.
  for (const auto& c : cases)
    EXPECT_EQ(decode_image_data_url(c.text), c.want) << c.text.substr(0, 40);
}

TEST(MessageText, ImageTags) {
  // These two bytes encode to "+/8=", which covers all three escaped characters at once.
  EXPECT_EQ(image_tag(Bytes{0xFB, 0xFF}, false),
            "<img src=\"data:image/png;base64,%2B%2F8%3D\" />");
  // 54 bytes give exactly 72 characters, and no line break follows a full last line.
  const std::string one_line = image_tag(Bytes(54, 0), true);
  EXPECT_EQ(one_line, "<img src=\"data:image/jpeg;base64," + std::string(72, 'A') + "\" />");
  // 100 bytes give 136 characters: 72 on the first line, then 62 letters and two padding signs,
  // which are escaped after the lines are counted.
  const std::string two_lines = image_tag(Bytes(100, 0), true);
  EXPECT_EQ(two_lines, "<img src=\"data:image/jpeg;base64," + std::string(72, 'A') + "\n" +
                           std::string(62, 'A') + "%3D%3D\" />");
}

TEST(MessageText, CallCards) {
  using K = CallCardError::Kind;
  const std::string link = "https://h/call#v=1";
  auto encoded = encode_call_card({CallCard::Kind::ChannelCall, link});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(decode_call_card(*encoded), (CallCard{CallCard::Kind::ChannelCall, link}));
  EXPECT_EQ(*encode_call_card({CallCard::Kind::Ended, {}}), (Bytes{1, 2}));
  // A link that ends right after "#" is accepted.
  EXPECT_EQ(decode_call_card(Bytes{1, 3, 'h', 't', 't', 'p', 's', ':', '/', '/', 'h', '/', 'c', 'a',
                                   'l', 'l', '#'})
                ->kind,
            CallCard::Kind::DirectCall);

  // Builds cards byte by byte, because encode_call_card would refuse the overlong ones.
  const auto card = [](std::uint8_t kind, std::string_view text) {
    Bytes b = {1, kind};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  // The rows follow the order of the decoder's checks: {1} has a valid format but no kind, {0}
  // fails on the format before the missing kind matters, and {1, 2, 0} is an end card with a byte
  // too many.
  const std::pair<Bytes, K> refused[] = {
      {Bytes{1, 2, 0}, K::CardKind},
      {Bytes{1}, K::CardKind},
      {Bytes{1, 4}, K::CardKind},
      {Bytes{2, 2}, K::Unsupported},
      {Bytes{}, K::Unsupported},
      {Bytes{0}, K::Unsupported},
      {card(1, "http://h/call#v=1"), K::Link},
      {card(1, "https://h/x"), K::Link},
      {card(3, "https://h/call#\xFF"), K::Link},
      {card(1, "https://h/call#" + std::string(498, 'x')), K::TooLong},  // 515 bytes
  };
  for (const auto& [bytes, kind] : refused) {
    auto decoded = decode_call_card(bytes);
    ASSERT_FALSE(decoded) << bytes.size();
    EXPECT_EQ(decoded.error().kind(), kind) << bytes.size();
  }
  // 2 + 15 + 497 = 514 bytes, the longest card that is read.
  EXPECT_TRUE(decode_call_card(card(1, "https://h/call#" + std::string(497, 'x'))));

  // The sender refuses what no receiver would read.
  EXPECT_TRUE(
      encode_call_card({CallCard::Kind::DirectCall, "https://h/call#" + std::string(497, 'x')}));
  // The same boundary from the sending side: a link of 513 bytes would make a card of 515.
  const auto too_long =
      encode_call_card({CallCard::Kind::DirectCall, "https://h/call#" + std::string(498, 'x')});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "call card too long");
}

}  // namespace
}  // namespace marvek::core::message_text

/*
 * Checks the metadata stripper against small files built byte by byte. A table pairs inputs in
 * five image formats with the exact output expected, or with nothing where the file must be
 * refused; further tests cover BMP colour profiles and the orientation readers. Fixtures are put
 * together with one appender, so they read as their bytes in file order. The constants are built
 * from one another at start-up, so a part has to be defined above the constant that uses it. Whole
 * files are compared, so a changed length, flag or chunk order fails just as leftover metadata
 * does.
 */
#include "content/strip/strip.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace marvek::content::strip {
namespace {

// Numbers are cut to their low byte, and character constants arrive through the int overload too.
// A string literal ends at its first zero when it becomes a view, so zero bytes in a fixture are
// passed as separate arguments, as in "Exif", 0, 0.
struct W {
  Bytes b;
  W& operator<<(int byte) {
    b.push_back(static_cast<std::uint8_t>(byte));
    return *this;
  }
  W& operator<<(std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
    return *this;
  }
  W& operator<<(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};
template <class... P>
Bytes bytes(const P&... parts) {
  // The fold runs from the left, so the parts land in argument order.
  W w;
  (w << ... << parts);
  return w.b;
}

// Big-endian TIFF of 26 bytes: an 8-byte header pointing at offset 8, an entry count of 1, one
// 12-byte entry (tag 0x0112, type 3, count 1, the value in bytes 18 and 19) and a zero link to a
// next directory. It also serves as the exact block expected in stripped files, so its layout must
// match what the stripper writes.
Bytes block(int value) {
  return bytes(0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value, 0,
               0, 0, 0, 0, 0);
}
// Little-endian Exif with orientation `value`, as cameras write it.
Bytes exif_ii(int value) {
  // A text entry stands ahead of the orientation, so a reader has to step over it to find tag
  // 0x0112, and a rewritten file must no longer contain it.
  return bytes("II", 0x2A, 0, 8, 0, 0, 0, 2, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0,
               0x12, 0x01, 3, 0, 1, 0, 0, 0, value, 0, 0, 0, 0, 0, 0, 0);
}
Bytes segment(int marker, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a payload of 65 bytes gives 67,
  // written high byte first as 00 43.
  const std::size_t n = payload.size() + 2;
  return bytes(0xFF, marker, static_cast<int>(n >> 8), static_cast<int>(n & 0xFF), payload);
}
const Bytes kDqt = segment(0xDB, Bytes(65, 1));
const Bytes kSof = segment(0xC0, bytes(8, 0, 1, 0, 1, 1, 1, 0x11, 0));
const Bytes kDht = segment(0xC4, Bytes(20, 2));
const Bytes kSos = segment(0xDA, bytes(1, 1, 0, 0, 0x3F, 0));
// Entropy-coded data with a stuffed FF 00 and a restart marker inside.
const Bytes kScan = bytes(0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56);
const Bytes kImage = bytes(kDqt, kSof, kDht, kSos, kScan);

Bytes jpeg(const Bytes& before) { return bytes(0xFF, 0xD8, before, kImage, 0xFF, 0xD9); }
// The expected form of a turned JPEG, with the new segment straight after the start marker
// wherever the input had its Exif. The length 0x22 is 34: 2 length bytes, 6 for "Exif" and its two
// zeros, and the 26 bytes of the block.
Bytes oriented_jpeg(int value) {
  return bytes(0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x22, "Exif", 0, 0, block(value), kImage, 0xFF, 0xD9);
}

// The CRC comes from the function under test, so these fixtures alone could not show a wrong one;
// the literal IEND bytes in the last test do that. The type needs at least four characters.
Bytes chunk(std::string_view type, const Bytes& data) {
  return png_chunk({static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
                    static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])},
                   data);
}
const Bytes kSignature = bytes(0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A);
const Bytes kIhdr = chunk("IHDR", bytes(0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0));
const Bytes kIdat = chunk("IDAT", bytes(1, 2, 3));
const Bytes kIend = chunk("IEND", {});

Bytes riff(const Bytes& chunks) {
  // The RIFF size covers "WEBP" and the chunks but not the 8 bytes before them. Its top byte is
  // written as zero, so the content has to stay below 16 MiB.
  const std::size_t n = chunks.size() + 4;
  return bytes("RIFF", static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF),
               static_cast<int>(n >> 16 & 0xFF), 0, "WEBP", chunks);
}
Bytes webp_chunk(std::string_view fourcc, const Bytes& data) {
  // Just the low size byte is filled in, so the data must be shorter than 256 bytes. Odd data gets
  // a zero pad byte that the size does not count.
  Bytes c = bytes(fourcc, static_cast<int>(data.size()), 0, 0, 0, data);
  if (data.size() % 2) c.push_back(0);
  return c;
}
// 0x0C sets the Exif and XMP flags together; 0x10 has nothing to do with metadata and has to
// survive the rewrite.
const Bytes kVp8x = webp_chunk("VP8X", bytes(0x0C | 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0));
const Bytes kVp8 = webp_chunk("VP8 ", bytes(9, 8, 7, 6));

// 0x80 announces a global colour table of two entries, the last six bytes here. A walk that did
// not skip it would read colours as blocks.
const Bytes kGifHeader = bytes("GIF89a", 1, 0, 1, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6);
const Bytes kGce = bytes(0x21, 0xF9, 4, 0, 0, 0, 0, 0);
const Bytes kGifImage = bytes(0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0);
// The identifier must be exactly 11 characters to agree with the fixed length byte. The data forms
// one sub-block, so it is limited to 255 bytes, and the final 0 ends the list.
Bytes app_ext(std::string_view id, const Bytes& data) {
  return bytes(0x21, 0xFF, 11, id, static_cast<int>(data.size()), data, 0);
}

TEST(StripMetadata, ContainerWalksKeepWhatAViewerNeeds) {
  const Bytes xmp = segment(0xE1, bytes("http://ns.adobe.com/xap/1.0/", 0, "<x/>"));
  const Bytes jfif = segment(0xE0, bytes("JFIF", 0, 1, 1, 0, 0, 1, 0, 1, 0, 0));
  const Bytes comment = segment(0xFE, bytes("secret"));
  const Bytes icc = segment(0xE2, bytes("ICC_PROFILE", 0, 1, 1, "icc"));
  // The number in the name is the segment length including its own two bytes: 12 payload bytes
  // give 14, and the two extra zeros in the next one give 16.
  const Bytes adobe14 = segment(0xEE, bytes("Adobe", 0, 100, 0, 0, 0, 0, 1));
  const Bytes adobe16 = segment(0xEE, bytes("Adobe", 0, 100, 0, 0, 0, 0, 1, 0, 0));
  const auto exif = [](int o) { return segment(0xE1, bytes("Exif", 0, 0, exif_ii(o))); };

  // A long scan: stuffed bytes and restarts at every offset from the copy steps, and its copy.
  Bytes long_scan;
  // The fixed seed gives the same bytes on every run. The remainder by 255 lies between 0 and 254,
  // so FF gets in only with the two inserted pairs and no chance marker can end the scan early.
  std::mt19937 random(9);
  while (long_scan.size() < 300'000) {
    const auto b = static_cast<std::uint8_t>(random() % 255);
    long_scan.push_back(b);
    if (random() % 97 == 0) long_scan.insert(long_scan.end(), {0xFF, 0x00});
    if (random() % 4001 == 0) long_scan.insert(long_scan.end(), {0xFF, 0xD5});
  }
  const Bytes long_image = bytes(kDqt, kSof, kDht, kSos, long_scan);
  const Bytes long_jpeg = bytes(0xFF, 0xD8, long_image, 0xFF, 0xD9);

  const Bytes png_text =
      bytes(chunk("tEXt", bytes("Author", 0, "me")), chunk("iTXt", bytes("k", 0, 0, 0, 0, 0, "v")),
            chunk("tIME", bytes(7, 0xE6, 1, 1, 0, 0, 0)));
  const Bytes apng =
      bytes(chunk("acTL", bytes(0, 0, 0, 2, 0, 0, 0, 0)), chunk("fcTL", Bytes(26, 0)), kIdat,
            chunk("fcTL", Bytes(26, 1)), chunk("fdAT", bytes(0, 0, 0, 2, 9)));
  Bytes vp8x_plain = kVp8x;
  // Byte 8 is the first payload byte, after the four-character name and the four size bytes. 0x10
  // leaves both metadata flags clear, while 0x18 below sets the Exif one for a file that gets its
  // orientation written anew.
  vp8x_plain[8] = 0x10;
  Bytes vp8x_exif = kVp8x;
  vp8x_exif[8] = 0x18;

  // An empty `out` means the file must be refused, not partly cleaned. The BMP rows show the
  // limits: 2 + 4 + 24 bytes make 30, so a declared 30 keeps exactly those and cuts the 100 after
  // them, while 31 reaches one byte past the end and gives nothing.
  const struct {
    const char* what;
    Bytes in;
    std::optional<Bytes> out;
  } cases[] = {
      {"JPEG: Exif 6, XMP, JFIF and comment", jpeg(bytes(jfif, exif(6), xmp, comment)),
       oriented_jpeg(6)},
      {"JPEG: orientation 1 writes no APP1", jpeg(exif(1)), jpeg({})},
      {"JPEG: no Exif", jpeg(jfif), jpeg({})},
      {"JPEG: the first Exif wins even at 1", jpeg(bytes(exif(1), exif(6))), jpeg({})},
      {"JPEG: ICC parts and a 14-byte Adobe segment stay", jpeg(bytes(icc, icc, adobe14)),
       jpeg(bytes(icc, icc, adobe14))},
      {"JPEG: a 16-byte Adobe segment goes", jpeg(adobe16), jpeg({})},
      {"JPEG: bytes after the end are dropped", bytes(jpeg({}), "tail"), jpeg({})},
      {"JPEG: fill bytes before a marker", bytes(0xFF, 0xD8, 0xFF, 0xFF, kImage, 0xFF, 0xD9),
       jpeg({})},
      {"JPEG: an Exif after the scan still orients the file",
       bytes(0xFF, 0xD8, kImage, exif(6), 0xFF, 0xD9), oriented_jpeg(6)},
      {"JPEG: an Exif before the scan wins over one after it",
       bytes(0xFF, 0xD8, exif(6), kImage, exif(3), 0xFF, 0xD9), oriented_jpeg(6)},
      {"JPEG: a long scan is kept whole", bytes(0xFF, 0xD8, comment, long_image, 0xFF, 0xD9),
       long_jpeg},
      {"JPEG: a long scan, then fill bytes and a second scan",
       bytes(0xFF, 0xD8, long_image, 0xFF, 0xFF, kDht, kSos, kScan, 0xFF, 0xD9),
       bytes(0xFF, 0xD8, long_image, kDht, kSos, kScan, 0xFF, 0xD9)},
      {"JPEG: a long scan cut short", bytes(0xFF, 0xD8, long_image), std::nullopt},
      {"JPEG: a long scan with FF as the last byte", bytes(0xFF, 0xD8, long_image, 0xFF),
       std::nullopt},
      {"JPEG: cut inside the scan", bytes(0xFF, 0xD8, kImage), std::nullopt},
      {"JPEG: FF as the last byte", bytes(0xFF, 0xD8, kImage, 0xFF), std::nullopt},
      {"JPEG: scan header at the very end", bytes(0xFF, 0xD8, kDqt, kSos), std::nullopt},
      {"JPEG: segment longer than the file", bytes(0xFF, 0xD8, 0xFF, 0xDB, 0x10, 0), std::nullopt},
      {"JPEG: segment length 1", bytes(0xFF, 0xD8, 0xFF, 0xDB, 0, 1, 0xFF, 0xD9), std::nullopt},
      {"JPEG: just the start marker", bytes(0xFF, 0xD8), std::nullopt},

      {"PNG: text, time and eXIf 8",
       bytes(kSignature, kIhdr, png_text, chunk("eXIf", block(8)), kIdat, kIend),
       bytes(kSignature, kIhdr, chunk("eXIf", block(8)), kIdat, kIend)},
      {"PNG: animation chunks keep their order", bytes(kSignature, kIhdr, apng, kIend, "junk"),
       bytes(kSignature, kIhdr, apng, kIend)},
      {"PNG: first kept chunk not IHDR", bytes(kSignature, kIdat, kIhdr, kIend), std::nullopt},
      {"PNG: no IEND", bytes(kSignature, kIhdr, kIdat), std::nullopt},
      {"PNG: chunk past the end", bytes(kSignature, kIhdr, 0, 0, 1, 0, "IDAT"), std::nullopt},

      {"WebP: EXIF and XMP go, flags follow the orientation",
       riff(bytes(kVp8x, kVp8, webp_chunk("EXIF", bytes("Exif", 0, 0, exif_ii(3))),
                  webp_chunk("XMP ", bytes("<x/>")))),
       riff(bytes(vp8x_exif, kVp8, "EXIF", 26, 0, 0, 0, block(3)))},
      {"WebP: orientation 1 leaves both flags clear",
       riff(bytes(kVp8x, kVp8, webp_chunk("EXIF", exif_ii(1)))), riff(bytes(vp8x_plain, kVp8))},
      {"WebP: a simple file loses its Exif", riff(bytes(kVp8, webp_chunk("EXIF", exif_ii(6)))),
       riff(kVp8)},
      {"WebP: VP8X of 8 bytes", riff(webp_chunk("VP8X", Bytes(0))), std::nullopt},
      {"WebP: RIFF size past the end", bytes("RIFF", 100, 0, 0, 0, "WEBP", kVp8), std::nullopt},

      {"GIF: comment and XMP go, looping stays",
       bytes(kGifHeader, app_ext("NETSCAPE2.0", bytes(1, 0, 0)), bytes(0x21, 0xFE, 2, 'h', 'i', 0),
             app_ext("XMP DataXMP", bytes('x')), kGce, kGifImage, 0x3B, "after"),
       bytes(kGifHeader, app_ext("NETSCAPE2.0", bytes(1, 0, 0)), kGce, kGifImage, 0x3B)},
      {"GIF: no trailer", bytes(kGifHeader, kGifImage), std::nullopt},
      {"GIF: unknown block", bytes(kGifHeader, 0x99, 0x3B), std::nullopt},

      {"BMP: trailing bytes are cut", bytes("BM", 30, 0, 0, 0, Bytes(24, 7), Bytes(100, 9)),
       bytes("BM", 30, 0, 0, 0, Bytes(24, 7))},
      {"BMP: declared size below 27", bytes("BM", 26, 0, 0, 0, Bytes(24, 7)), std::nullopt},
      {"BMP: declared size past the end", bytes("BM", 31, 0, 0, 0, Bytes(24, 7)), std::nullopt},

      {"one byte", bytes(0xFF), std::nullopt},
      {"a text file", bytes("hello, world\n"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_metadata(c.in), c.out) << c.what;
}

// A 2 × 2 BMP with a V5 header whose colour space is `space`, its profile after the pixels.
Bytes v5_bmp(std::uint32_t space, const Bytes& profile) {
  Bytes info(124, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) info[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 124);
  put(4, 2);
  put(8, 2);
  info[12] = 1;
  info[14] = 24;
  put(56, space);
  put(112, 124 + 16);  // from the info header: after the 16 pixel bytes
  put(116, static_cast<std::uint32_t>(profile.size()));
  // Each row of two 24-bit pixels takes 6 bytes, padded to 8, so two rows make the 16 pixel bytes.
  // Without a profile the file has 154 bytes.
  const std::uint32_t size = 14 + 124 + 16 + static_cast<std::uint32_t>(profile.size());
  // Two bytes of the file size are written and the upper two stay zero, so the total must be below
  // 65536.
  Bytes f = bytes("BM", static_cast<int>(size & 0xFF), static_cast<int>(size >> 8), 0, 0, 0, 0, 0,
                  0, 14 + 124, 0, 0, 0, info, Bytes(16, 0x55), profile);
  return f;
}

TEST(StripMetadata, LinkedBmpProfileLosesItsPath) {
  const Bytes path = bytes("C:\\Users\\alice\\profile.icc", 0);
  const Bytes linked = v5_bmp(0x4C494E4B, path);
  const auto out = strip_metadata(linked);
  ASSERT_TRUE(out);
  // Exactly the path's bytes may go; the headers and pixels keep their length.
  EXPECT_EQ(out->size(), linked.size() - path.size());
  EXPECT_EQ(std::string(out->begin(), out->end()).find("alice"), std::string::npos);
  Bytes expected = v5_bmp(0x73524742, {});
  // The builder stores a profile offset of 140 even for an empty profile, so offset and size are
  // cleared by hand. The 14 skips the file header in front of the info header.
  for (int i = 112; i < 120; ++i) expected[14 + i] = 0;
  EXPECT_EQ(*out, expected);

  // An embedded profile is part of the picture and stays.
  const Bytes embedded = v5_bmp(0x4D424544, bytes("icc data"));
  EXPECT_EQ(strip_metadata(embedded), embedded);
}

TEST(StripMetadata, PngChunkAndOrientationBlock) {
  // Literal bytes including the CRC, which pins the checksum independently of the chunk helper.
  EXPECT_EQ(kIend, bytes(0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82));
  EXPECT_EQ(read_orientation(block(6)), 6);
  EXPECT_EQ(read_orientation(exif_ii(8)), 8);
  EXPECT_EQ(read_orientation(bytes("Exif", 0, 0, exif_ii(2))), 2);
  // 9 and 0 lie just outside the range 1 to 8 on either side.
  EXPECT_EQ(read_orientation(exif_ii(9)), std::nullopt);
  EXPECT_EQ(read_orientation(exif_ii(0)), std::nullopt);
  Bytes cut = block(6);
  // Twenty bytes still include the value at 18 and 19 but end inside the 12-byte entry, so a
  // readable value in a truncated entry must not count.
  cut.resize(20);
  EXPECT_EQ(read_orientation(cut), std::nullopt);
  Bytes long_type = block(6);
  // Bytes 12 and 13 hold the entry's type, high byte first.
  long_type[13] = 4;  // LONG instead of SHORT
  EXPECT_EQ(read_orientation(long_type), std::nullopt);
  EXPECT_EQ(file_orientation(jpeg(segment(0xE1, bytes("Exif", 0, 0, exif_ii(5))))), 5);
}

}  // namespace
}  // namespace marvek::content::strip

// The PNG reading of the image data against libpng's own, on generated files of every layout and
// on damaged ones.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <random>

#include "content/image/image.hpp"

namespace marvek::content::image {
namespace {

constexpr Limits kLimits{{Format::Png}, 8192, 1u << 28};

// One combination of writer settings. `describe` prints all of them, so a failure message is
// enough to tell which layout failed.
struct Layout {
  std::uint32_t width;
  std::uint32_t height;
  int color_type;
  int bit_depth;
  bool interlaced;
  bool transparency;
  int filters;  // libpng's filter mask
  int level;
  std::size_t idat_size;  // the writer's buffer: the data's chunk length
};

struct Sink {
  Bytes out;
};
// libpng hands over the file in pieces, and each is appended to the `Sink` registered as its I/O
// pointer. That `Sink` must outlive the writing.
void sink_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out.insert(sink->out.end(), data, data + n);
}
// The bytes are already in memory, so there is nothing to flush.
void sink_flush(png_structp) {}

// Samples smooth in places and rough in others, so that every filter has work to do.
Bytes samples(const Layout& l, std::mt19937& random) {
  const int channels = l.color_type == PNG_COLOR_TYPE_PALETTE ? 1
                       : l.color_type == PNG_COLOR_TYPE_GRAY  ? 1
                       : l.color_type == PNG_COLOR_TYPE_GA    ? 2
                       : l.color_type == PNG_COLOR_TYPE_RGB   ? 3
                                                              : 4;
  const int bytes = l.bit_depth == 16 ? 2 : 1;
  const unsigned max = l.bit_depth == 16 ? 65535 : (1u << l.bit_depth) - 1;
  // Palette indexes stay at or below 40 and within the bit depth, so each one names an entry of
  // the palette that `write_png` builds with 2^depth entries.
  const unsigned top = l.color_type == PNG_COLOR_TYPE_PALETTE ? std::min(max, 40u) : max;
  Bytes rows(std::size_t{l.width} * l.height * channels * bytes);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    for (std::uint32_t x = 0; x < l.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned smooth = (x * 7 + y * 3 + c * 50) % (top + 1);
        // About a quarter of the samples are random and the rest follow the ramp. The second draw
        // happens only for the random ones, so the number of draws depends on the values drawn.
        const unsigned v = (random() % 4 == 0) ? random() % (top + 1) : smooth;
        // PNG stores 16-bit samples with the high byte first.
        if (bytes == 2) rows[i++] = static_cast<std::uint8_t>(v >> 8);
        rows[i++] = static_cast<std::uint8_t>(v);
      }
    }
  }
  // Packs low bit depths, most significant sample first.
  if (l.bit_depth < 8) {
    // Each row starts on a byte of its own: 5 samples of 2 bits are 10 bits and take 2 bytes.
    const std::size_t per_row = (std::size_t{l.width} * channels * l.bit_depth + 7) / 8;
    Bytes packed(per_row * l.height, 0);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      for (std::size_t s = 0; s < std::size_t{l.width} * channels; ++s) {
        const unsigned v = rows[y * std::size_t{l.width} * channels + s];
        const std::size_t bit = s * l.bit_depth;
        // The shift places the sample from the top of the byte down: at depth 2, sample 1 starts
        // at bit 2 and moves left by 8 - 2 - 2 = 4. The bytes start at zero because the samples
        // are merged in with OR.
        packed[y * per_row + bit / 8] |=
            static_cast<std::uint8_t>(v << (8 - l.bit_depth - bit % 8));
      }
    }
    return packed;
  }
  return rows;
}

Bytes write_png(const Layout& l, std::mt19937& random) {
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const Bytes pixels = samples(l, random);
  // libpng reports errors by jumping back to this point. The failure is recorded and the caller
  // gets an empty file, as `ADD_FAILURE` does not end the test.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the file";
    return {};
  }
  png_set_write_fn(png, &sink, sink_write, sink_flush);
  png_set_IHDR(png, info, l.width, l.height, l.bit_depth, l.color_type,
               l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, l.level);
  // This sets how much compressed data goes into one IDAT chunk, so a small value splits the
  // stream over many chunks.
  png_set_compression_buffer_size(png, l.idat_size);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, l.filters);
  std::vector<png_color> palette(1u << std::min(l.bit_depth, 8));
  // Covers half the palette plus one entry: 129 of 256. Entries past the end of tRNS count as
  // opaque, so larger palettes mix both kinds.
  std::vector<png_byte> alphas(palette.size() / 2 + 1);
  if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
    for (auto& p : palette) {
      p = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
           static_cast<png_byte>(random())};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (l.transparency) {
    if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
      for (auto& a : alphas) a = static_cast<png_byte>(random());
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    } else {
      // The key is the value that the ramp in `samples` has at x = 3, y = 0, reduced to the bit
      // depth: 21 at depth 8 and 5 at depth 4. That makes it likely that some grey samples match
      // it.
      const auto v =
          static_cast<png_uint_16>((7 * 3) % ((l.bit_depth == 16 ? 65536 : 1 << l.bit_depth)));
      png_color_16 colour{0, v, v, v, v};
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  // Must equal the row length that `samples` produced, including its packing of low bit depths,
  // since the row pointers are spaced by it.
  const std::size_t stride = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    rows[y] = const_cast<png_bytep>(pixels.data() + y * stride);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.out);
}

// All choices come from the seeded generator in a fixed order, so a case can be repeated. Adding,
// removing or moving a draw changes every later case of the test.
Layout random_layout(std::mt19937& random) {
  static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGBA, PNG_COLOR_TYPE_PALETTE};
  static constexpr int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                     PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS,
                                     PNG_ALL_FILTERS, PNG_ALL_FILTERS};
  Layout l{};
  // Mostly large enough for a full zlib window, some tiny.
  const bool tiny = random() % 4 == 0;
  l.width = 1 + random() % (tiny ? 9 : 300);
  l.height = 1 + random() % (tiny ? 9 : 120);
  l.color_type = kTypes[random() % 5];
  const bool low = l.color_type == PNG_COLOR_TYPE_GRAY || l.color_type == PNG_COLOR_TYPE_PALETTE;
  static constexpr int kLowDepths[] = {1, 2, 4, 8, 8, 8};
  // Palettes are kept from 16 bits, which PNG does not allow for them. Depths below 8 are drawn
  // only for grey and palette, the two types that may have them.
  l.bit_depth = random() % 4 == 0 && l.color_type != PNG_COLOR_TYPE_PALETTE ? 16
                : low ? kLowDepths[random() % 6]
                      : 8;
  l.interlaced = random() % 5 == 0;
  // PNG forbids tRNS for the types that carry an alpha channel, so those are left out.
  l.transparency = (l.color_type == PNG_COLOR_TYPE_GRAY || l.color_type == PNG_COLOR_TYPE_RGB ||
                    l.color_type == PNG_COLOR_TYPE_PALETTE) &&
                   random() % 3 == 0;
  l.filters = kFilters[random() % 8];
  l.level = static_cast<int>(random() % 10);
  static constexpr std::size_t kIdat[] = {8192, 8192, 1000, 65536, 300};
  l.idat_size = kIdat[random() % 5];
  return l;
}

std::string describe(const Layout& l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + " type " +
         std::to_string(l.color_type) + " depth " + std::to_string(l.bit_depth) +
         (l.interlaced ? " interlaced" : "") + (l.transparency ? " tRNS" : "") + " filters " +
         std::to_string(l.filters) + " level " + std::to_string(l.level) + " idat " +
         std::to_string(l.idat_size);
}

// Reads the file with the flag on and off and compares the results. Two failures count as
// agreement, so a test that needs a successful read must ask for it separately. The assertions
// leave only this helper, and the caller's loop goes on.
void expect_same_reading(const Bytes& file, const std::string& what) {
  const auto fast = decode_png(file, kLimits, true);
  const auto reference = decode_png(file, kLimits, false);
  ASSERT_EQ(fast.has_value(), reference.has_value()) << what;
  if (fast) {
    ASSERT_TRUE(*fast == *reference) << what;
  }
}

// The offsets of the data bytes of every IDAT chunk.
std::vector<std::pair<std::size_t, std::size_t>> idat_spans(const Bytes& file) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, so the data begins 8 bytes in and the next chunk follows after length + 12.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) spans.emplace_back(at + 8, length);
    at += length + 12;
  }
  return spans;
}

// A chunk's CRC covers its type and data but not its length, hence the start 4 bytes before the
// data. It is stored high byte first, so the file must already have 4 bytes of room after the
// data.
void fix_crc(Bytes& file, std::size_t data_at, std::size_t length) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, file.data() + data_at - 4, static_cast<uInt>(length + 4)));
  for (int i = 0; i < 4; ++i) {
    file[data_at + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
}

TEST(PngRead, EveryLayoutReadsAsLibpngReadsIt) {
  std::mt19937 random(90);
  for (int n = 0; n < 600; ++n) {
    const Layout layout = random_layout(random);
    const Bytes file = write_png(layout, random);
    expect_same_reading(file, describe(layout));
    // Needed besides the comparison, which would also pass if both readings rejected the file.
    ASSERT_TRUE(decode_png(file, kLimits, true)) << describe(layout);
  }
}

TEST(PngRead, DamagedDataReadsAsLibpngReadsIt) {
  std::mt19937 random(91);
  for (int n = 0; n < 1500; ++n) {
    Layout layout = random_layout(random);
    // Narrows the layout to plain 8-bit pictures. The changes come after all the draws, so they do
    // not shift the random sequence within `random_layout`.
    layout.interlaced = false;
    layout.transparency = false;
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) layout.color_type = PNG_COLOR_TYPE_RGB;
    if (layout.bit_depth != 8) layout.bit_depth = 8;
    Bytes file = write_png(layout, random);
    const auto spans = idat_spans(file);
    ASSERT_FALSE(spans.empty());
    const auto [at, length] = spans[random() % spans.size()];
    const std::string what = describe(layout) + " case " + std::to_string(n);
    switch (random() % 5) {
      case 0:  // a changed byte with a CRC that still matches: the inflaters see it
      case 1:
        // An empty chunk has no byte to change, and `random() % length` would divide by zero;
        // `continue` moves on to the next case of the loop.
        if (length == 0) continue;
        file[at + random() % length] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        fix_crc(file, at, length);
        break;
      case 2:  // a changed byte that the CRC catches
        if (length == 0) continue;
        file[at + random() % length] ^= 0x10;
        break;
      case 3:  // a bad filter type: the first data byte of the stream's rows
        // In the first chunk this is the byte after the two-byte zlib header, where 0xFF selects
        // deflate's reserved block type. In a later chunk it lands in the middle of the stream.
        file[at + 2] = 0xFF;
        fix_crc(file, at, length);
        break;
      default:  // a cut file
        // The cut falls anywhere from the start of the chunk's data to seven bytes into the next
        // chunk's header. At least IEND follows an IDAT, so the file gets shorter each time.
        file.resize(at + random() % (length + 12));
        break;
    }
    expect_same_reading(file, what);
  }
}

// Data past the end of the stream, an empty IDAT after it, a trailing checksum that does not
// match, a stream that ends early: each read as libpng reads it.
TEST(PngRead, StreamsThatAreNotOnePlainWholeReadAsLibpngReadsThem) {
  std::mt19937 random(92);
  // The buffer of 1 MiB is larger than the 60,000 bytes of raw samples, so the whole stream fits
  // in one IDAT, as the assertion below checks.
  const Layout layout{200, 100, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_ALL_FILTERS, 6, 1u << 20};
  const Bytes file = write_png(layout, random);
  const auto spans = idat_spans(file);
  ASSERT_EQ(spans.size(), 1u);
  const auto [at, length] = spans[0];
  ASSERT_TRUE(decode_png(file, kLimits, true));

  // Rebuilds the file around new IDAT data. Everything before the chunk is kept, so the data again
  // starts at `at`, which `fix_crc` relies on; the four zero bytes only make room for the CRC.
  const auto rebuilt = [&](const Bytes& data, bool extra_empty_idat) {
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at - 8));
    const auto n = static_cast<std::uint32_t>(data.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 'I',
                           'D', 'A', 'T'});
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 4, 0);
    fix_crc(out, at, data.size());
    if (extra_empty_idat) {
      out.insert(out.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
    }
    // Skips the old data and its CRC and carries on with the chunks that followed.
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at + length + 4), file.end());
    return out;
  };
  const Bytes stream(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + length));
  Bytes longer = stream;
  longer.insert(longer.end(), {1, 2, 3});
  Bytes bad_checksum = stream;
  // A zlib stream ends with its Adler-32 checksum, so this spoils the checksum and leaves the
  // compressed data intact.
  bad_checksum.back() ^= 1;
  // Takes away the 4 checksum bytes and the last 36 bytes of compressed data.
  const Bytes shorter(stream.begin(), stream.end() - 40);
  Bytes small_window = stream;  // the header names a 256-byte window
  small_window[0] = 0x08;
  // The two zlib header bytes, read as one number, must be a multiple of 31. 0x0800 is 2048, which
  // leaves 2, so the second byte is 29 and 2077 = 67 × 31. The header stays valid while the window
  // it names is too small for matches that reach further back.
  small_window[1] = static_cast<std::uint8_t>(31 - (0x08 * 256) % 31);
  for (const auto& [name, data, empty] :
       {std::tuple{"as written", stream, false}, std::tuple{"empty IDAT after", stream, true},
        std::tuple{"data after the stream", longer, false},
        std::tuple{"bad checksum", bad_checksum, false}, std::tuple{"ends early", shorter, false},
        std::tuple{"small window", small_window, false}}) {
    expect_same_reading(rebuilt(data, empty), name);
  }
}

}  // namespace
}  // namespace marvek::content::image

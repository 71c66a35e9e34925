/*
 * Rewrites image files without their metadata, copying the coded picture data without decoding it.
 * walk picks a walker by the leading bytes; the walker goes through the file's segments or chunks,
 * copies the ones on its keep list and returns a Walk, or nothing when the structure does not
 * hold. The JPEG, PNG and WebP walkers also pass Exif data to a Slot, and an orientation that
 * matters is written back in a new minimal block. strip_metadata returns the copied bytes, and
 * file_orientation uses the same walk for the orientation alone.
 */
#include "content/strip/strip.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace marvek::content::strip {

namespace {

// Byte order "MM", magic 42, first directory at 8, one entry: tag 274, SHORT, count 1, then the
// value at offset 18 and no next directory.
std::array<std::uint8_t, 26> orientation_block(std::uint8_t value) {
  // The SHORT sits at the front of its four-byte field, high byte first: for orientation 6, bytes
  // 18 to 21 are 0, 6, 0, 0. In all that is 8 bytes of header, 2 of count, 12 of entry and 4 of
  // next offset.
  return {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00,  0x08, 0x00, 0x01, 0x01, 0x12, 0x00,
          0x03, 0x00, 0x00, 0x00, 0x01, 0x00, value, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

bool starts_with(ByteView bytes, std::string_view prefix, std::size_t at = 0) {
  // The offset is compared first, so the subtraction cannot wrap and memcmp stays inside the
  // input. Short input simply gives false.
  return at <= bytes.size() && bytes.size() - at >= prefix.size() &&
         std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
  // overflow an int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The first orientation found fills the slot; later ones never replace it.
struct Slot {
  std::optional<std::uint8_t> value;
  bool filled = false;
  void offer(ByteView tiff) {
    if (filled) return;
    // A block without a usable orientation leaves the slot open for the next one. A value of 1
    // does fill it.
    value = read_orientation(tiff);
    filled = value.has_value();
  }
  std::optional<std::uint8_t> written() const {
    // Orientation 1 means upright, the same as having no tag, so it is not worth a block in the
    // output.
    return value && *value >= 2 && *value <= 8 ? value : std::nullopt;
  }
};

// What a walker hands back. A refused file gives no Walk at all, so a partly filled output never
// reaches the caller.
struct Walk {
  Bytes out;
  Slot orientation;
  // False when only the orientation is wanted: the JPEG and PNG walks check the file as always
  // but copy nothing.
  bool build = true;
};

// --- JPEG

bool is_rst(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// One stretch [from, limit) of entropy-coded data. `end` is where the data ends (an 0xFF not
// followed by 0x00 or a restart marker); `failed` an 0xFF as the file's last byte; neither: the
// stretch holds no end, and the data goes on at `limit`.
struct ScanStep {
  std::size_t end = 0;
  bool found = false;
  bool failed = false;
};

// The byte after an 0xFF at `at` decides: stuffing and restarts go on, anything else ends.
enum class AfterFf { Continue, End, Failed };
AfterFf after_ff(ByteView in, std::size_t at) {
  if (at + 1 >= in.size()) return AfterFf::Failed;
  const std::uint8_t next = in[at + 1];
  return next == 0x00 || is_rst(next) ? AfterFf::Continue : AfterFf::End;
}

// Jumps from one 0xFF to the next with memchr. The byte after an 0xFF is looked up in the whole
// file, not just the stretch, so a pair that straddles the limit is judged correctly: with 0xFF at
// limit - 1 and 0x00 at limit, j becomes limit + 1 and the loop ends. The next stretch then starts
// on that 0x00, which cannot be taken for a marker.
ScanStep scan_plain(ByteView in, std::size_t from, std::size_t limit) {
  std::size_t j = from;
  while (j < limit) {
    const void* ff = std::memchr(in.data() + j, 0xFF, limit - j);
    if (ff == nullptr) break;
    j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - in.data());
    switch (after_ff(in, j)) {
      case AfterFf::Failed:
        return {0, false, true};
      case AfterFf::End:
        return {j, true, false};
      case AfterFf::Continue:
        j += 2;
    }
  }
  return {};
}

#if defined(__x86_64__)
// Entropy-coded data holds an 0xFF about every 256 bytes, at random places: a branch or a library
// call per byte found costs more than reading the data. So each 32 bytes give, at once, the mask
// of the bytes that end the data (an 0xFF whose next byte is neither 0x00 nor 0xD0-0xD7). The
// byte after a stuffing or restart 0xFF is never 0xFF, so the first such byte is the end that a
// walk from byte to byte finds.
[[gnu::target("avx2")]] inline __m256i data_ends(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // Loading from p + 1 lines each byte up with its successor, so 33 bytes from p must be readable.
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  // Masking with 0xF8 folds the eight restart codes into one: 0xD7 becomes 0xD0, while 0xD8 stays
  // 0xD8 and so counts as an end.
  const __m256i goes_on = _mm256_or_si256(
      _mm256_cmpeq_epi8(next, _mm256_setzero_si256()),
      _mm256_cmpeq_epi8(_mm256_and_si256(next, _mm256_set1_epi8(static_cast<char>(0xF8))),
                        _mm256_set1_epi8(static_cast<char>(0xD0))));
  return _mm256_andnot_si256(goes_on,
                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xFF))));
}

// Tests 64 bytes at a time and leaves the tail to scan_plain. Since a block needs a byte after it,
// an 0xFF that is the file's last byte is seen only by scan_plain, which reports the failure. The
// start must not exceed the limit, or the unsigned difference would wrap.
[[gnu::target("avx2")]] ScanStep scan_avx2(ByteView in, std::size_t from, std::size_t limit) {
  std::size_t j = from;
  // Each block also reads the byte after it, which must lie in the file.
  for (; limit - j >= 64 && in.size() - j > 64; j += 64) {
    const __m256i a = data_ends(in.data() + j);
    const __m256i b = data_ends(in.data() + j + 32);
    if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b))) continue;
    // Bit k stands for byte j + k, with b in the upper half: an end at byte 5 of b is bit 37. The
    // casts to 32 unsigned bits stop a set top bit in a mask from spreading into the other half.
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
                               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))}
                                   << 32;
    return {j + static_cast<std::size_t>(std::countr_zero(mask)), true, false};
  }
  // The last block may begin one byte after a stuffing 0xFF: that byte is never 0xFF.
  return scan_plain(in, j, limit);
}
#endif

ScanStep scan_entropy(ByteView in, std::size_t from, std::size_t limit) {
#if defined(__x86_64__)
  // The processor is asked once, at the first call. Only scan_avx2 and data_ends are built for
  // AVX2, so the other path must stay for processors without it.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return scan_avx2(in, from, limit);
#endif
  return scan_plain(in, from, limit);
}

// Goes from marker to marker, with i on the marker's code byte once the 0xFF bytes are passed.
// Only an end marker outside scan data finishes the walk; running out of input refuses the file.
// Stray bytes between segments, extra fill bytes and whatever follows the end marker are not
// copied.
std::optional<Walk> walk_jpeg(ByteView in, bool build) {
  if (in.size() == 2) return std::nullopt;
  Walk w;
  w.build = build;
  // What is kept are whole ranges of the input. From the first scan on they are copied as they
  // are found, the scan's while it is still in the cache, behind the orientation known then; in
  // the rare file whose orientation only comes later, the output is made again from the ranges.
  struct Range {
    std::size_t at;
    std::size_t length;
  };
  std::vector<Range> kept;
  std::size_t kept_bytes = 0;
  bool streaming = false;
  std::optional<std::uint8_t> streamed_orientation;
  // Clears the output before writing, so that it can be called a second time when the orientation
  // turns out differently.
  const auto start_output = [&](std::optional<std::uint8_t> orientation, std::size_t capacity) {
    if (!w.build) return;
    w.out.clear();
    w.out.reserve(capacity);
    w.out.push_back(0xFF);
    w.out.push_back(0xD8);
    if (orientation) {
      // The length 0x22 is 34: its own 2 bytes, 6 for the Exif prefix and 26 for the block. With
      // the marker that is 36 bytes, and with the start and end markers 40, the extra capacity the
      // callers ask for.
      const Bytes app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0};
      append(w.out, app1);
      append(w.out, orientation_block(*orientation));
    }
  };
  // Records the range in any case, and copies it only once streaming has begun. Scan data is
  // passed with copied set, because the scan loop has already appended it.
  const auto keep_range = [&](std::size_t at, std::size_t length, bool copied = false) {
    kept.push_back({at, length});
    kept_bytes += length;
    if (streaming && !copied && w.build) append(w.out, in.subspan(at, length));
  };
  std::size_t i = 2;
  for (;;) {
    while (i < in.size() && in[i] != 0xFF) ++i;
    while (i < in.size() && in[i] == 0xFF) ++i;
    if (i >= in.size()) return std::nullopt;
    const std::uint8_t m = in[i];
    // These markers stand alone, with no length field to read.
    if (m == 0x01 || is_rst(m)) {
      keep_range(i - 1, 2);
      ++i;
      continue;
    }
    if (m == 0xD9) break;
    if (in.size() - i < 3) return std::nullopt;
    // The length counts its own two bytes but not the marker: with i at 20 and a length of 16, the
    // payload is bytes 23 to 36 and the next marker is looked for at 37.
    const std::size_t length = be16(&in[i + 1]);
    if (length < 2 || length > in.size() - i - 1) return std::nullopt;
    const std::size_t end = i + 1 + length;
    const ByteView payload = in.subspan(i + 3, length - 2);
    bool keep = false;
    // The segment itself is dropped in every case; only the orientation is taken from it.
    if (m == 0xE1) {
      if (length >= 8 && starts_with(payload, std::string_view("Exif\0\0", 6))) {
        w.orientation.offer(payload.subspan(6));
      }
    } else if (m == 0xE2) {
      // The colour profile stays, since the picture's colours depend on it.
      keep = length >= 14 && starts_with(payload, std::string_view("ICC_PROFILE\0", 12));
    } else if (m == 0xEE) {
      // Decoders use this segment to choose the colour transform, so it stays, but only at its
      // plain length of 14.
      keep = length >= 7 && starts_with(payload, "Adobe") && length == 14;
    } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      // The remaining application segments and comments go, the JFIF header in 0xE0 among them.
      keep = false;
    } else {
      keep = true;
    }
    // Exif data normally precedes the first scan, so the orientation can usually be written now,
    // ahead of the ranges kept so far.
    if (keep && m == 0xDA && !streaming) {
      // The output is at most the input and the orientation segment.
      streamed_orientation = w.orientation.written();
      start_output(streamed_orientation, in.size() + 40);
      if (w.build) {
        for (const Range& r : kept) append(w.out, in.subspan(r.at, r.length));
      }
      streaming = true;
    }
    if (keep) keep_range(i - 1, length + 2);
    i = end;
    if (keep && m == 0xDA) {
      if (i >= in.size()) return std::nullopt;
      constexpr std::size_t kCopyStep = 32 * 1024;
      std::size_t j = i;
      std::size_t copied = i;
      for (;;) {
        const std::size_t limit = std::min(in.size(), j + kCopyStep);
        const ScanStep step = scan_entropy(in, j, limit);
        if (step.failed) return std::nullopt;
        if (step.found) {
          j = step.end;
          break;
        }
        // The input ended inside the scan without a marker, so the file is cut short and refused.
        if (limit == in.size()) return std::nullopt;
        j = limit;
        if (w.build) append(w.out, in.subspan(copied, j - copied));
        copied = j;
      }
      if (w.build) append(w.out, in.subspan(copied, j - copied));
      // The scan data is recorded as well, in case the output has to be made again. The walk
      // resumes on the 0xFF that ended it, as a progressive file has more tables and scans.
      keep_range(i, j - i, true);
      i = j;
    }
  }
  if (!w.build) return w;
  // Either no scan was met and nothing has been written, or a later Exif segment supplied the
  // orientation. If the output began without one and a 6 came after the scan, everything is
  // rebuilt with the 6 in front.
  if (!streaming || w.orientation.written() != streamed_orientation) {
    start_output(w.orientation.written(), kept_bytes + 40);
    for (const Range& r : kept) append(w.out, in.subspan(r.at, r.length));
  }
  w.out.push_back(0xFF);
  w.out.push_back(0xD9);
  return w;
}

// --- PNG

std::uint32_t crc32(ByteView a, ByteView b) {
  // The table is built at the first call. Both parts run through one register, which gives the
  // checksum of their concatenation without joining them.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (ByteView part : {a, b}) {
    for (std::uint8_t byte : part) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

// A list of what stays, so text, time stamps and unknown chunk types are dropped without being
// named. The kept ones carry the picture, its colours, its transparency and its animation.
bool kept_png_chunk(ByteView type) {
  static constexpr std::string_view kKept[] = {"IHDR", "PLTE", "IDAT", "tRNS", "gAMA", "cHRM",
                                               "sRGB", "iCCP", "sBIT", "bKGD", "pHYs", "cICP",
                                               "mDCV", "cLLI", "acTL", "fcTL", "fdAT"};
  for (std::string_view k : kKept) {
    if (starts_with(type, k)) return true;
  }
  return false;
}

// Collects the kept chunks in file order, each with its own checksum, and then puts the file
// together: signature, IHDR, orientation, the rest and a new IEND. Anything after the input's IEND
// is left out.
std::optional<Walk> walk_png(ByteView in, bool build) {
  if (in.size() < 12) return std::nullopt;
  Walk w;
  w.build = build;
  Bytes chunks;
  if (build) chunks.reserve(in.size());
  std::size_t kept_size = 0;
  bool ihdr_first = false;
  std::size_t i = 8;
  for (;;) {
    if (in.size() - i < 8) return std::nullopt;
    const std::size_t n = be32(&in[i]);
    const ByteView type = in.subspan(i + 4, 4);
    // The stated length is compared with what remains, not added to the offset first, and four
    // more bytes must be there for the checksum.
    if (n > in.size() - i - 8 || in.size() - i - 8 - n < 4) return std::nullopt;
    const std::size_t end = i + 12 + n;
    if (starts_with(type, "IEND")) break;
    if (kept_png_chunk(type)) {
      if (kept_size == 0) ihdr_first = starts_with(type, "IHDR");
      kept_size += end - i;
      if (build) append(chunks, in.subspan(i, end - i));
    } else if (starts_with(type, "eXIf")) {
      w.orientation.offer(in.subspan(i + 8, n));
    }
    i = end;
    if (in.size() - i < 4) return std::nullopt;
  }
  // IHDR has 13 data bytes and 12 of framing, 25 in all. The output is split at that point to put
  // the orientation right behind it, so fewer bytes would make the split run past the end.
  if (kept_size < 25 || !ihdr_first) return std::nullopt;
  if (!build) return w;
  // Room for the signature (8), the orientation chunk (12 + 26) and IEND (12), 58 bytes together.
  w.out.reserve(chunks.size() + 60);
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  append(w.out, kSignature);
  append(w.out, ByteView(chunks).first(25));
  if (const auto o = w.orientation.written()) {
    append(w.out, png_chunk({'e', 'X', 'I', 'f'}, orientation_block(*o)));
  }
  append(w.out, ByteView(chunks).subspan(25));
  append(w.out, png_chunk({'I', 'E', 'N', 'D'}, {}));
  return w;
}

// --- WebP

bool kept_webp_chunk(ByteView fourcc) {
  static constexpr std::string_view kKept[] = {"VP8 ", "VP8L", "VP8X", "ALPH",
                                               "ANIM", "ANMF", "ICCP"};
  for (std::string_view k : kKept) {
    if (starts_with(fourcc, k)) return true;
  }
  return false;
}

// Needs at least 12 bytes, which walk has checked. The RIFF size leaves out the first 8 bytes of
// the file, and input beyond the stated end is not copied. The sums are made in 64 bits, so a size
// near the 32-bit limit does not wrap.
std::optional<Walk> walk_webp(ByteView in) {
  const std::uint64_t s = le32(&in[4]);
  const std::uint64_t riff_end = s + 8;
  if (riff_end > in.size()) return std::nullopt;
  Walk w;
  Bytes chunks;
  chunks.reserve(riff_end);
  if (s >= 5) {
    std::uint64_t i = 12;
    while (i < riff_end) {
      if (i > s || riff_end - i < 8) return std::nullopt;
      const ByteView fourcc = in.subspan(i, 4);
      const std::uint64_t z = le32(&in[i + 4]);
      if (z > riff_end - i - 8) return std::nullopt;
      const std::uint64_t data_end = i + 8 + z;
      // Chunks are padded to an even length, but the last one may lack its pad byte. With z = 5
      // and the file ending at i + 13, the 13 bytes are copied and a 0 is added below.
      const std::uint64_t padded = std::min(data_end + (z & 1), riff_end);
      if (kept_webp_chunk(fourcc)) {
        append(chunks, in.subspan(i, padded - i));
        if ((z & 1) && data_end + 1 > riff_end) chunks.push_back(0);
      } else if (starts_with(fourcc, "EXIF")) {
        ByteView data = in.subspan(i + 8, z);
        if (data.size() >= 6 && starts_with(data, std::string_view("Exif\0\0", 6))) {
          data = data.subspan(6);
        }
        w.orientation.offer(data);
      }
      i = padded;
    }
  }
  // Only the extended format has flags that announce metadata, so an orientation is written back
  // only there.
  if (starts_with(chunks, "VP8X")) {
    if (chunks.size() <= 8) return std::nullopt;
    // Byte 8 is the first after the chunk header and holds the flags. The mask clears the Exif bit
    // 0x08 and the XMP bit 0x04, because those chunks were dropped; the Exif bit returns when a
    // new block is added.
    chunks[8] &= 0xF3;
    if (const auto o = w.orientation.written()) {
      chunks[8] |= 0x08;
      const Bytes header = {'E', 'X', 'I', 'F', 26, 0, 0, 0};
      append(chunks, header);
      append(chunks, orientation_block(*o));
    }
  }
  w.out.reserve(chunks.size() + 12);
  w.out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  // The size counts the four bytes of WEBP and the chunks, but not RIFF and the size field itself.
  put_le32(&w.out[4], static_cast<std::uint32_t>(chunks.size() + 4));
  append(w.out, chunks);
  return w;
}

// --- GIF

// Skips a run of data sub-blocks ended by a size byte 0; the offset after it, or nothing.
std::optional<std::size_t> skip_sub_blocks(ByteView in, std::size_t i) {
  for (;;) {
    if (i >= in.size()) return std::nullopt;
    const std::size_t n = in[i];
    ++i;
    if (n == 0) return i;
    // A block that claims more than the rest of the file is refused before the offset moves.
    if (n > in.size() - i) return std::nullopt;
    i += n;
  }
}

// Keeps the header, the images with their colour tables, the graphic controls and a few
// application blocks; comments and other extensions are skipped. The file must end in a trailer
// byte 0x3B, and what follows it is dropped.
std::optional<Walk> walk_gif(ByteView in) {
  if (in.size() < 11) return std::nullopt;
  std::size_t header = 13;
  // The low three bits give the table's size: 7 means 3 << 8 = 768 bytes, three for each of 256
  // colours.
  if (in[10] & 0x80) header += std::size_t{3} << ((in[10] & 7) + 1);
  if (in.size() < header) return std::nullopt;
  Walk w;
  append(w.out, in.first(header));
  std::size_t i = header;
  for (;;) {
    if (i >= in.size()) return std::nullopt;
    const std::size_t start = i;
    switch (in[i]) {
      case 0x21: {
        if (in.size() - i < 2) return std::nullopt;
        const std::uint8_t label = in[i + 1];
        const auto end = skip_sub_blocks(in, i + 2);
        if (!end) return std::nullopt;
        bool keep = label == 0xF9;
        // The identifier is 11 bytes behind the introducer, the label and a size byte, hence 14.
        // The accepted names hold the animation's loop settings or a colour profile.
        if (label == 0xFF && in.size() - start >= 14) {
          const ByteView id = in.subspan(start + 3, 11);
          keep = starts_with(id, "NETSCAPE2.0") || starts_with(id, "ANIMEXTS1.0") ||
                 starts_with(id, "ICCRGBG1012");
        }
        if (keep) append(w.out, in.subspan(start, *end - start));
        i = *end;
        break;
      }
      case 0x2C: {
        if (in.size() - i < 10) return std::nullopt;
        // Ten bytes of image descriptor, then the image's own colour table if the flag is set.
        std::size_t j = i + 10;
        if (in[i + 9] & 0x80) j += std::size_t{3} << ((in[i + 9] & 7) + 1);
        if (j >= in.size()) return std::nullopt;  // the LZW minimum code size
        const auto end = skip_sub_blocks(in, j + 1);
        if (!end) return std::nullopt;
        append(w.out, in.subspan(start, *end - start));
        i = *end;
        break;
      }
      case 0x3B:
        w.out.push_back(0x3B);
        return w;
      default:
        return std::nullopt;
    }
  }
}

// --- BMP

constexpr std::uint32_t kColorSpaceSrgb = 0x73524742;  // "sRGB"
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;   // "LINK"
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kV5Header = 124;

// The bytes of the pixel array from its offset, when the header lets them be counted.
std::optional<std::uint64_t> bmp_pixel_bytes(ByteView f) {
  // Reads fields at fixed places behind the file header, so the caller must have checked that the
  // info header is there.
  const std::uint8_t* h = f.data() + kFileHeader;
  const std::uint64_t width = le32(h + 4);
  const auto height = static_cast<std::int32_t>(le32(h + 8));
  const std::uint16_t bits = static_cast<std::uint16_t>(h[14] | h[15] << 8);
  const std::uint32_t compression = le32(h + 16);
  if (compression == 0 || compression == 3 || compression == 6) {
    // A negative height marks rows stored from the top down. It is negated in 64 bits, because the
    // lowest 32-bit value has no positive counterpart.
    const std::uint64_t rows = height < 0 ? 0 - static_cast<std::int64_t>(height) : height;
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which take 32 bytes.
    return (width * bits + 31) / 32 * 4 * rows;
  }
  return le32(h + 20);  // the stated image size of a compressed array
}

// A linked colour profile names a file on the sender's machine: the space becomes sRGB and the
// name's bytes are cut out. Embedded profiles stay.
void drop_linked_profile(Bytes& f) {
  if (f.size() < kFileHeader + kV5Header) return;
  std::uint8_t* h = f.data() + kFileHeader;
  if (le32(h) < kV5Header || le32(h + 56) != kProfileLinked) return;
  // The profile's offset counts from the info header, so the file header's 14 bytes are added.
  const std::uint64_t start = kFileHeader + std::uint64_t{le32(h + 112)};
  const std::uint64_t length = le32(h + 116);
  // The fields are reset before the range is checked, so the header stops pointing at the name
  // even when no bytes can be cut.
  put_le32(h + 56, kColorSpaceSrgb);
  put_le32(h + 112, 0);
  put_le32(h + 116, 0);
  const std::uint64_t header_end = kFileHeader + le32(h);
  if (length == 0 || start < header_end || start > f.size() || length > f.size() - start) return;
  std::uint64_t pixels = le32(&f[10]);
  const auto pixel_bytes = bmp_pixel_bytes(f);
  // The cut is made only when the name lies wholly before or after the pixels, since removing
  // bytes among them would shift the picture.
  const bool before_pixels = start + length <= pixels;
  const bool after_pixels =
      pixel_bytes && pixels <= f.size() &&
      start >= pixels + std::min<std::uint64_t>(*pixel_bytes, f.size() - pixels);
  if (!before_pixels && !after_pixels) return;
  f.erase(f.begin() + static_cast<std::ptrdiff_t>(start),
          f.begin() + static_cast<std::ptrdiff_t>(start + length));
  // Pixels behind the cut move forward: with the name in bytes 138 to 157 and the pixels at 158,
  // their offset becomes 138.
  if (before_pixels) put_le32(&f[10], static_cast<std::uint32_t>(pixels - length));
  put_le32(&f[2], static_cast<std::uint32_t>(f.size()));
}

// Copies as many bytes as the header states, which leaves out anything appended behind the
// picture.
std::optional<Walk> walk_bmp(ByteView in) {
  if (in.size() < 6) return std::nullopt;
  const std::uint64_t size = le32(&in[2]);
  if (size < 27 || size > in.size()) return std::nullopt;
  Walk w;
  w.out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
  drop_linked_profile(w.out);
  return w;
}

// Chooses by content, not by a file name or stated type. The length checks here also protect the
// walkers, which read their first bytes on the strength of them. The WebP, GIF and BMP walkers
// take no build flag and always make their output.
std::optional<Walk> walk(ByteView in, bool build = true) {
  if (in.size() < 2) return std::nullopt;
  if (in[0] == 0xFF && in[1] == 0xD8) return walk_jpeg(in, build);
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (in.size() >= 8 && std::memcmp(in.data(), kPng, 8) == 0) return walk_png(in, build);
  if (in.size() >= 12 && starts_with(in, "RIFF") && starts_with(in, "WEBP", 8)) {
    return walk_webp(in);
  }
  if (in.size() >= 6 && (starts_with(in, "GIF87a") || starts_with(in, "GIF89a"))) {
    return walk_gif(in);
  }
  if (starts_with(in, "BM")) return walk_bmp(in);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> read_orientation(ByteView tiff) {
  if (starts_with(tiff, std::string_view("Exif\0\0", 6))) tiff = tiff.subspan(6);
  if (tiff.size() < 8) return std::nullopt;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  // Neither reader checks bounds, so each use below comes after a test that the bytes exist.
  const auto u16 = [&](std::size_t at) -> std::uint16_t {
    return little ? static_cast<std::uint16_t>(tiff[at] | tiff[at + 1] << 8) : be16(&tiff[at]);
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? le32(&tiff[at]) : be32(&tiff[at]);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::uint64_t dir = u32(4);
  if (dir > tiff.size() || tiff.size() - dir < 2) return std::nullopt;
  const std::size_t count = u16(dir);
  for (std::size_t e = 0; e < count; ++e) {
    // Entries are 12 bytes each behind a two-byte count: in a directory at 8, the first is at 10
    // and the second at 22.
    const std::uint64_t at = dir + 2 + 12 * std::uint64_t{e};
    if (at + 12 > tiff.size()) return std::nullopt;
    if (u16(at) == 274 && u16(at + 2) == 3 && u32(at + 4) == 1) {
      const std::uint16_t value = u16(at + 8);
      // The first matching entry decides, even when its value is out of range; later entries are
      // not tried.
      if (value < 1 || value > 8) return std::nullopt;
      return static_cast<std::uint8_t>(value);
    }
  }
  return std::nullopt;
}

Bytes png_chunk(const std::array<std::uint8_t, 4>& type, ByteView data) {
  Bytes out;
  out.reserve(12 + data.size());
  const auto n = static_cast<std::uint32_t>(data.size());
  out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  append(out, type);
  append(out, data);
  // The checksum covers the type and the data but not the length in front of them.
  const std::uint32_t crc = crc32(type, data);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

// Gives nothing for an unknown format or a file whose walk failed, never a partial copy.
std::optional<Bytes> strip_metadata(ByteView file) {
  auto w = walk(file);
  if (!w) return std::nullopt;
  return std::move(w->out);
}

std::optional<std::uint8_t> file_orientation(ByteView file) {
  auto w = walk(file, false);
  if (!w) return std::nullopt;
  // Returns the value as read, so an upright 1 is reported although it would not be written.
  // Nothing can mean either a refused file or one without an orientation.
  return w->orientation.value;
}

}  // namespace marvek::content::strip

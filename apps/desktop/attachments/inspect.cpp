/*
 * Classifies a file by at most its first kSniffBytes bytes. inspect_file opens the path, separates
 * failures and folders, and passes the bytes it read to classify. That tries the signatures that
 * can be re-encoded first, then the named types that cannot, and treats the rest as an ordinary
 * file. The matchers get only the bytes really read, so each checks the length before it looks.
 */
#include "attachments/inspect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"

namespace marvek::desktop::attachments {

namespace {

bool starts_with(ByteView head, std::initializer_list<std::uint8_t> prefix) {
  return head.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), head.begin());
}

// Does not check bounds: the caller must make sure that at + 4 bytes are there.
std::string_view word_at(ByteView head, std::size_t at) {
  return {reinterpret_cast<const char*>(head.data()) + at, 4};
}

// Whether the "ftyp" box names one of `brands` as its major or a compatible brand.
bool has_brand(ByteView head, std::initializer_list<std::string_view> brands) {
  // Twelve bytes hold the size, "ftyp" and the major brand, which is the least needed to decide.
  if (head.size() < 12 || word_at(head, 4) != "ftyp") return false;
  auto named = [&](std::string_view brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
  };
  if (named(word_at(head, 8))) return true;
  const std::size_t box = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                          (std::size_t{head[2]} << 8) | std::size_t{head[3]};
  // The size is the file's own claim, so it is capped at the bytes in hand. A box of 24 gives
  // brands at 16 and 20; one below 20 leaves only the major brand.
  const std::size_t end = std::min(box, head.size());
  // Starts at 16 to skip the minor version at 12.
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    if (named(word_at(head, at))) return true;
  }
  return false;
}

bool is_svg(ByteView head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t start = text.find_first_not_of("\t\n\f\r ");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (text.starts_with("<svg")) return true;
  for (std::string_view lead : {"<?xml", "<!--", "<!DOCTYPE svg"}) {
    // An XML declaration or comment can open any XML file, so "<svg" must follow within the bytes
    // read.
    if (text.starts_with(lead)) return text.find("<svg", lead.size()) != std::string_view::npos;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> sniff_image_type(ByteView head) {
  const auto at = [&](std::size_t offset, std::string_view text) {
    // The offset counts towards the length, so a short head fails here instead of being read past
    // its end.
    return head.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
  };
  if (starts_with(head, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (starts_with(head, {0xFF, 0xD8, 0xFF})) return "jpg";
  if (at(0, "GIF89a") || at(0, "GIF87a")) return "gif";
  // Other formats use RIFF too; the form name at offset 8 tells them apart, after a four-byte
  // length.
  if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (at(0, "BM")) return "bmp";
  return std::nullopt;
}

std::string unsupported_image_type(ByteView head) {
  // Little-endian and big-endian TIFF, then the same two orders for BigTIFF.
  if (starts_with(head, {0x49, 0x49, 0x2A, 0x00}) || starts_with(head, {0x4D, 0x4D, 0x00, 0x2A}) ||
      starts_with(head, {0x49, 0x49, 0x2B, 0x00}) || starts_with(head, {0x4D, 0x4D, 0x00, 0x2B})) {
    return "TIFF";
  }
  // The bare codestream, then the signature box of the container form.
  if (starts_with(head, {0xFF, 0x0A}) ||
      starts_with(head, {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A})) {
    return "JPEG XL";
  }
  // AVIF first: a file naming both kinds of brand is AVIF.
  if (has_brand(head, {"avif", "avis"})) return "AVIF";
  if (has_brand(head,
                {"heic", "heix", "heis", "heim", "hevc", "hevx", "hevs", "hevm", "mif1", "msf1"})) {
    return "HEIC";
  }
  if (is_svg(head)) return "SVG";
  return {};
}

FileKind classify(ByteView head) {
  if (sniff_image_type(head)) return kind::SupportedImage{};
  if (std::string name = unsupported_image_type(head); !name.empty()) {
    return kind::UnsupportedImage{std::move(name)};
  }
  return kind::OtherFile{};
}

Inspection inspect_file(const std::filesystem::path& path) {
  auto failure = [&](int error) {
    return Inspection{path, inspected::IoFailure{std::generic_category().message(error)}};
  };
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    // A folder opens read-only too; anything else that fails is an I/O error.
    return failure(errno);
  }
  struct stat st {};
  // Asks the open descriptor, so type and size belong to the same file that is read below.
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return {path, inspected::Folder{}};
  std::array<std::uint8_t, kSniffBytes> head{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
  // file ends.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Passes only the bytes read, not the zero padding; an empty file becomes an ordinary file of
  // size 0.
  return {path, inspected::Classified{classify(ByteView(head.data(), got)),
                                      static_cast<std::uint64_t>(st.st_size)}};
}

std::vector<Inspection> inspect_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<Inspection> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(inspect_file(path));
  return out;
}

}  // namespace marvek::desktop::attachments

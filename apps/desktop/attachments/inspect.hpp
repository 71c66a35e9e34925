#pragma once

// What a chosen file is, read from its first bytes rather than its name: an image we can
// re-encode, an image type we can only pass on (named), or any other file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"

namespace marvek::desktop::attachments {

inline constexpr std::size_t kSniffBytes = 512;

namespace kind {
struct SupportedImage {
  friend bool operator==(const SupportedImage&, const SupportedImage&) = default;
};
struct UnsupportedImage {
  std::string name;
  friend bool operator==(const UnsupportedImage&, const UnsupportedImage&) = default;
};
struct OtherFile {
  friend bool operator==(const OtherFile&, const OtherFile&) = default;
};
}  // namespace kind
using FileKind = std::variant<kind::SupportedImage, kind::UnsupportedImage, kind::OtherFile>;

// The types the preparation re-encodes, by their magic bytes: "webp", "png", "jpg", "gif", "bmp".
// (The desktop does not link the content worker's decoders, which sniff the same way.)
std::optional<std::string_view> sniff_image_type(ByteView head);
// The name of an image type that cannot be re-encoded ("TIFF", "JPEG XL", "AVIF", "HEIC",
// "SVG"), or empty.
std::string unsupported_image_type(ByteView head);
FileKind classify(ByteView head);

// One chosen path's inspection.
namespace inspected {
struct IoFailure {
  std::string text;
  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};
struct Folder {
  friend bool operator==(const Folder&, const Folder&) = default;
};
struct Classified {
  FileKind kind;
  std::uint64_t size = 0;
  friend bool operator==(const Classified&, const Classified&) = default;
};
}  // namespace inspected
struct Inspection {
  std::filesystem::path path;
  std::variant<inspected::IoFailure, inspected::Folder, inspected::Classified> result;
};

// Blocking: for the background executor. One result per path, in order.
Inspection inspect_file(const std::filesystem::path& path);
std::vector<Inspection> inspect_files(const std::vector<std::filesystem::path>& paths);

}  // namespace marvek::desktop::attachments

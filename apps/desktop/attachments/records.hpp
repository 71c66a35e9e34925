#pragma once

// What a composer holds besides its text: the attachments waiting to go with the next message
// of a conversation, and how that conversation's images are prepared.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/records/content.hpp"

namespace marvek::desktop::attachments {

// (server key, conversation id) of a composer.
using Target = std::pair<std::string, std::int32_t>;

struct FileAttachment {
  std::string name;
  std::filesystem::path path;
  std::uint64_t size = 0;
  // A staged copy of ours (a prepared original): deleted when its offer ends or it is dropped.
  bool staged = false;
  friend bool operator==(const FileAttachment&, const FileAttachment&) = default;
};

// An image's preparation: running, ready as an inline part, or ready as a file to offer.
namespace preparation {
struct Preparing {
  friend bool operator==(const Preparing&, const Preparing&) = default;
};
struct Inline {
  std::string html;
  ipc::records::Block preview;
  friend bool operator==(const Inline&, const Inline&) = default;
};
struct AsFile {
  FileAttachment file;
  friend bool operator==(const AsFile&, const AsFile&) = default;
};
}  // namespace preparation
using Preparation = std::variant<preparation::Preparing, preparation::Inline, preparation::AsFile>;

// A file on disk, or the bytes of a pasted image.
using ImageSource = std::variant<std::filesystem::path, Bytes>;

struct ImageAttachment {
  std::string name;
  ImageSource source;
  // The detected type's name when it cannot be re-encoded ("HEIC", "TIFF"...), else empty.
  std::string unsupported_type;
  Preparation state;
  bool preparing() const { return std::holds_alternative<preparation::Preparing>(state); }
  friend bool operator==(const ImageAttachment&, const ImageAttachment&) = default;
};

struct Attachment {
  std::uint64_t id = 0;
  std::variant<FileAttachment, ImageAttachment> item;
  const ImageAttachment* image() const { return std::get_if<ImageAttachment>(&item); }
  ImageAttachment* image() { return std::get_if<ImageAttachment>(&item); }
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

inline constexpr std::uint8_t kQualityLow = 0;
inline constexpr std::uint8_t kQualityHigh = 1;
inline constexpr std::uint8_t kQualityOriginal = 2;

struct ImageOptions {
  bool remove_metadata = true;
  std::uint8_t quality = kQualityHigh;
  friend bool operator==(const ImageOptions&, const ImageOptions&) = default;
};

using AttachmentMap = std::map<Target, std::vector<Attachment>>;
using OptionsMap = std::map<Target, ImageOptions>;

}  // namespace marvek::desktop::attachments

#pragma once

// The rich-text document the content worker produces and the desktop draws. Its records are
// defined once beside the content protocol (ipc/records/content.hpp), which both ends link; the
// handlers use them under these names.

#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "ipc/base64.hpp"
#include "ipc/records/content.hpp"

namespace marvek::content {

using ipc::records::Block;
using ipc::records::CodeRun;
using ipc::records::Document;
using ipc::records::Role;
using ipc::records::Span;
using ipc::records::SpanStyle;
namespace block = ipc::records::block;
namespace role = ipc::records::role;

// An Image block of `width` × `height` RGBA pixels (rows from the top), with no source.
inline block::Image image_block(std::uint32_t width, std::uint32_t height, ByteView rgba) {
  return block::Image{width, height, ipc::base64::encode(rgba), std::nullopt};
}

}  // namespace marvek::content

#pragma once

// The files embedded into the program at build time (embed_assets.cmake writes the table).

#include <cstddef>
#include <span>
#include <string_view>

namespace marvek::desktop::assets::detail {

struct EmbeddedFile {
  std::string_view name;  // file name without ".svg"
  std::span<const unsigned char> bytes;
};

// The 49 icons in table order, then the application icon ("app-icon").
extern const EmbeddedFile kEmbedded[];
extern const std::size_t kEmbeddedCount;

}  // namespace marvek::desktop::assets::detail

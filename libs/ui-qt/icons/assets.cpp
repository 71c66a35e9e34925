/*
 * Makes asset lookups as closures that own their root path or table, so they stay usable after the
 * caller's copy is gone. Both return a fresh copy of the bytes, and nothing when the name is not
 * found.
 */
#include "ui-qt/icons/assets.hpp"

#include "base/files.hpp"

namespace marvek::ui_qt {

namespace {

constexpr std::size_t kAssetLimit = 4u << 20;

bool plain_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t pos = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second pass starts at
  // 2, the size, and finds an empty segment.
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view seg = name.substr(pos, end - pos);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos)
      return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

AssetSource directory_assets(std::filesystem::path root) {
  return [root =
              std::move(root)](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    if (!plain_relative(name)) return std::nullopt;
    auto bytes = files::read_limited(root / std::filesystem::path(std::string(name)), kAssetLimit);
    // The reason for a failed read is dropped; the caller just sees that there is no asset.
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  };
}

AssetSource table_assets(std::map<std::string, std::string, std::less<>> table) {
  return [table =
              std::move(table)](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  };
}

}  // namespace marvek::ui_qt

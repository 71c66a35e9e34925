#include "assets/assets.hpp"

#include "assets/embedded.hpp"

namespace marvek::desktop::assets {
namespace {

constexpr std::string_view kFolder = "icons";

const detail::EmbeddedFile* find(std::string_view name) {
  for (std::size_t i = 0; i < detail::kEmbeddedCount; ++i) {
    if (detail::kEmbedded[i].name == name) return &detail::kEmbedded[i];
  }
  return nullptr;
}

bool listed(std::string_view name) {
  for (std::string_view n : kIconNames) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> load(std::string_view path) {
  if (!path.starts_with("icons/") || !path.ends_with(".svg")) return std::nullopt;
  const std::string_view name = path.substr(6, path.size() - 6 - 4);
  if (!listed(name)) return std::nullopt;
  const detail::EmbeddedFile* file = find(name);
  if (file == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(file->bytes.begin(), file->bytes.end());
}

std::vector<std::string> list(std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  std::vector<std::string> paths;
  if (folder != kFolder) return paths;
  for (std::string_view name : kIconNames) {
    paths.push_back(std::string(kFolder) + "/" + std::string(name) + ".svg");
  }
  return paths;
}

ui_qt::AssetSource asset_source() {
  return [](std::string_view path) { return load(path); };
}

std::span<const unsigned char> app_icon_svg() {
  const detail::EmbeddedFile* file = find("app-icon");
  return file == nullptr ? std::span<const unsigned char>() : file->bytes;
}

}  // namespace marvek::desktop::assets

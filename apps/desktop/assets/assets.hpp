#pragma once

// The program's built-in assets: 49 SVG icons served as "icons/<name>.svg", and the application
// icon.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui-qt/icons/icon_cache.hpp"

namespace marvek::desktop::assets {

inline constexpr std::array<std::string_view, 50> kIconNames = {
    "alert",
    "certificate",
    "check",
    "chevron-down",
    "chevron-right",
    "chevron-up",
    "cog",
    "copy",
    "ear",
    "file",
    "fullscreen",
    "fullscreen-exit",
    "hang-up",
    "hash",
    "headphones",
    "headphones-off",
    "heart",
    "info",
    "keyboard",
    "link",
    "lock",
    "meeting",
    "message",
    "mic",
    "mic-lock",
    "mic-off",
    "more",
    "paperclip",
    "pencil",
    "plus",
    "record",
    "screen",
    "search",
    "send",
    "settings",
    "shield",
    "signal",
    "smile",
    "star",
    "trash",
    "unlock",
    "user",
    "video",
    "volume",
    "volume-off",
    "whisper",
    "window-close",
    "window-maximize",
    "window-minimize",
    "window-restore",
};

// The bytes of "icons/<name>.svg" for a listed name; nothing for any other path.
std::optional<std::vector<std::uint8_t>> load(std::string_view path);
// "icons" (trailing slashes ignored): every icon's path in table order; any other folder: none.
std::vector<std::string> list(std::string_view folder);
// load() as the UI application's asset source.
ui_qt::AssetSource asset_source();

// The application icon's SVG document.
std::span<const unsigned char> app_icon_svg();

}  // namespace marvek::desktop::assets

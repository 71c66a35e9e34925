#pragma once

// The FileChooser portal: open and save pickers for a program without a toolkit dialog, and
// the Settings portal's colour scheme. Each call runs on its own bus connection.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bus/portal/portal.hpp"
#include "ui/window.hpp"

namespace marvek::bus::portal {

struct OpenFileRequest {
  std::string title;
  std::string accept_label;  // empty: the portal's own
  bool multiple = false;
  bool directory = false;
};

struct SaveFileRequest {
  std::string title;
  std::string current_name;
  std::filesystem::path current_folder;  // empty: the portal's choice
};

// The local path of a "file://" URI, percent-decoded; nothing for other schemes and for
// URIs that do not decode to an absolute path.
std::optional<std::filesystem::path> file_uri_path(std::string_view uri);

// The chosen paths; PortalError::Cancelled when the user cancelled or closed the picker.
boost::asio::awaitable<Result<std::vector<std::filesystem::path>, PortalError>> open_file(
    const OpenFileRequest& request);
boost::asio::awaitable<Result<std::filesystem::path, PortalError>> save_file(
    const SaveFileRequest& request);

// What a picker's failure tells the user. The bus's own errors for a portal that is not running,
// or one without a file chooser, become plain words; anything else is the error's message.
std::string chooser_error_text(const PortalError& error);

// "org.freedesktop.appearance" "color-scheme": 1 prefers dark, anything else is light.
ui::WindowAppearance appearance_of_color_scheme(std::uint32_t scheme);

// Reads the colour scheme, reports it, and reports every change the portal signals until the
// portal or the connection goes (then it returns the reason).
boost::asio::awaitable<PortalError> watch_color_scheme(
    std::function<void(ui::WindowAppearance)> report);

}  // namespace marvek::bus::portal

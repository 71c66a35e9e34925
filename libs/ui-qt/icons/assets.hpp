#pragma once

// Asset sources: a folder on disk, or a fixed table (built-in assets, tests).

#include <filesystem>
#include <map>
#include <string>

#include "ui-qt/icons/icon_cache.hpp"

namespace marvek::ui_qt {

// Files under `root`. A name must be relative and made of plain segments (no "..", no empty
// segment), so it cannot reach outside the folder; assets are at most 4 MiB.
AssetSource directory_assets(std::filesystem::path root);
AssetSource table_assets(std::map<std::string, std::string, std::less<>> table);

}  // namespace marvek::ui_qt

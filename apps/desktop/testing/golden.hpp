#pragma once

// Compares a drawn picture with its committed one by ImageMagick's compare: at most 1 % of the
// pixels may differ by more than 3 %. MARVEK_UPDATE_GOLDENS=1 rewrites the committed picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_paths.hpp"
#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"

namespace marvek::desktop::testing {

// `folder` is relative to the desktop program's sources.
inline void expect_matches_golden(const QImage& image, const std::string& folder,
                                  const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path golden = fs::path(MARVEK_DESKTOP_SOURCE_DIR) / folder / name;
  if (const char* update = std::getenv("MARVEK_UPDATE_GOLDENS"); update && *update == '1') {
    fs::create_directories(golden.parent_path());
    ASSERT_TRUE(ui_qt::write_png(image, golden.string()).has_value());
    GTEST_SKIP() << "wrote " << golden;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  const fs::path drawn =
      fs::temp_directory_path() / ("marvek-golden-" + std::to_string(::getpid()) + "-" + name);
  ASSERT_TRUE(ui_qt::write_png(image, drawn.string()).has_value());
  const Ran r = run("/usr/bin/compare",
                    {"-metric", "AE", "-fuzz", "3%", drawn.string(), golden.string(), "null:"}, {});
  fs::remove(drawn);
  ASSERT_TRUE(r.code == 0 || r.code == 1) << r.err;
  EXPECT_LE(std::stod(r.err), image.width() * image.height() / 100.0) << name << ": " << r.err;
}

}  // namespace marvek::desktop::testing

#pragma once

// A drawn frame compared with its committed picture by ImageMagick's compare: at most 1 % of
// the pixels may differ by more than 3 %. MARVEK_UPDATE_GOLDENS=1 rewrites the picture instead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"

namespace marvek::desktop::testing {

// `folder` is relative to the desktop's source folder ("view/call/testdata").
inline void expect_matches_picture(const QImage& image, const std::string& folder,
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
      fs::temp_directory_path() / ("marvek-picture-" + std::to_string(::getpid()) + "-" + name);
  ASSERT_TRUE(ui_qt::write_png(image, drawn.string()).has_value());
  // The count of differing pixels comes on standard error.
  const Ran r = run("/usr/bin/compare",
                    {"-metric", "AE", "-fuzz", "3%", drawn.string(), golden.string(), "null:"}, {});
  fs::remove(drawn);
  ASSERT_TRUE(r.code == 0 || r.code == 1) << r.err;
  EXPECT_LE(std::stod(r.err), image.width() * image.height() / 100.0) << name << ": " << r.err;
}

}  // namespace marvek::desktop::testing

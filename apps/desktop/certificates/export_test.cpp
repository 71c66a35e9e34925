/*
 * Exports a fresh identity with and without a password and has the openssl tool read each file
 * back, then checks the warning and a failing write.
 */
#include "certificates/export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "certificates/read_back_test_support.hpp"
#include "session/config/identity_file.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::menus {
namespace {

namespace fs = std::filesystem;
using testing::openssl_reads;

TEST(CertificateExport, TheFileReadsBackWithItsPasswordAndFailuresAreShown) {
  marvek::testing::TempDir root;
  auto profile = session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  for (const auto& dir : {profile.dirs.config, profile.dirs.data, profile.identity}) {
    fs::create_directories(dir);
  }
  // The profile starts empty, so this creates the identity that the exports below need.
  ASSERT_TRUE(session::identity_file::load_or_create(profile));
  ui::HeadlessApp h;
  auto desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
    state::Desktop d;
    d.profile = profile;
    return d;
  });
  // Returns the notice the export left; a missing notice becomes "" and so fails the comparisons.
  const auto run = [&](const fs::path& path, std::string_view password) {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      finish_certificate_export(d, path, export_password(password), cx);
    });
    return desktop.read(h.app()).certificate_notice.value_or("");
  };

  for (const std::string password : {"s3cret pass", ""}) {
    // The file name is fixed, so each password gets its own folder, which also keeps the read-back
    // outputs apart.
    const fs::path file = root.path() / (password.empty() ? "empty" : "set") / kCertificateFileName;
    fs::create_directories(file.parent_path());
    EXPECT_EQ(run(file, password), "Exported to " + file.string() +
                                       ". Import it in Mumble via Configure → Certificate Wizard.");
    EXPECT_TRUE(openssl_reads(file, password)) << "password '" << password << "'";
    if (!password.empty()) {
      // The output of the successful read is still in the folder, so this result rests on
      // openssl's exit status.
      EXPECT_FALSE(openssl_reads(file, "wrong"));
    }
  }
  EXPECT_TRUE(export_password_warning(export_password("")));
  EXPECT_FALSE(export_password_warning(export_password("x")));

  // A folder where the file should go makes the write fail.
  fs::create_directories(root.path() / "taken.p12" / "inside");
  // Only the prefix is compared, as the rest is the writer's own error text.
  EXPECT_TRUE(run(root.path() / "taken.p12", "pw").starts_with("Export failed: "));
}

}  // namespace
}  // namespace marvek::menus

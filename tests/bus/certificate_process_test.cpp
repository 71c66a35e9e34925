// The certificate export and import through the real portal-backed pickers: the fake
// FileChooser's choice is where the export writes (read back by the openssl tool), and the first
// file it offers is the one the import asks the password for and then imports.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "bus_fixture.hpp"
#include "certificates/export.hpp"
#include "certificates/read_back_test_support.hpp"
#include "certificates/tasks.hpp"
#include "portal_fixture.hpp"
#include "session/config/identity_file.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::menus {
namespace {

namespace fs = std::filesystem;
using testing::openssl_reads;
using namespace std::chrono_literals;

// Alternates emptying the executor with 5 ms sleeps, since the portal's answer arrives from
// outside the UI thread. The 20 s deadline turns a missing answer into a failure instead of a
// hang.
template <class F>
void run_until(ui::HeadlessApp& h, F done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    h.run_until_parked();
    std::this_thread::sleep_for(5ms);
  }
}

TEST(CertificateProcess, ExportToTheSavedPathAndImportTheFirstFileOpened) {
  // Locals go in reverse order: the fake, the app and the runtime end before the bus, and the
  // runtime outlives the app whose platform refers to it.
  bus::test::PrivateBus bus;
  runtime::Runtime rt;
  marvek::testing::TempDir root;
  auto profile = session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  for (const auto& dir : {profile.dirs.config, profile.dirs.data, profile.identity}) {
    fs::create_directories(dir);
  }
  // The fingerprint expected at the end is computed from this same identity.
  auto identity = session::identity_file::load_or_create(profile);
  ASSERT_TRUE(identity);
  const fs::path target = root.path() / "exported.p12";

  ui::HeadlessApp h;
  bus::test::use_portal_platform(h, rt);
  std::vector<fs::path> asked;
  auto desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
    state::Desktop d;
    d.profile = profile;
    // Records the file instead of prompting; the test then plays the user by calling
    // import_certificate_file itself.
    d.calls.ask_certificate_password = [&](state::Desktop&, fs::path file,
                                           ui::Context<state::Desktop>&) {
      asked.push_back(std::move(file));
    };
    return d;
  });
  auto notice = [&] { return desktop.read(h.app()).certificate_notice; };
  const Environment env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return root.path().string();
    return std::nullopt;
  };

  // One list answers both dialogs. The second URI is there to show that the import takes the first
  // file only.
  auto fake = bus::test::start_fake_portal(R"({"uris": ["file://)" + target.string() +
                                           R"(", "file:///elsewhere/second.p12"]})");
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    start_certificate_export(d, export_password("s3cret"), cx, env);
  });
  run_until(h, [&] { return notice().has_value(); });
  EXPECT_EQ(notice(), "Exported to " + target.string() +
                          ". Import it in Mumble via Configure → Certificate Wizard.");
  EXPECT_TRUE(openssl_reads(target, "s3cret"));
  // Read before the import opens its own dialog, so the last recorded call is still the export's
  // SaveFile.
  const auto calls = bus::test::portal_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().find("SaveFile"), std::string::npos);
  EXPECT_NE(calls.back().find("marvek-certificate.p12"), std::string::npos);

  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    pick_certificate_file(d, cx);
  });
  run_until(h, [&] { return !asked.empty(); });
  // Exactly one question, for the first URI. Stopping here on a mismatch also keeps asked.front()
  // below from reading an empty vector.
  ASSERT_EQ(asked, std::vector<fs::path>{target});
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    import_certificate_file(d, asked.front(), export_password("s3cret"), cx);
  });
  // No waiting here: the import has to set its notice before update returns.
  EXPECT_EQ(notice(), "Imported certificate " +
                          session::identity_file::sha1_fingerprint(*identity) +
                          ". Reconnect to servers to use it.");
}

}  // namespace
}  // namespace marvek::menus

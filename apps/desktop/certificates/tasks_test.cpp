/*
 * Drives the export and import tasks from start to notice on a headless platform, where the test
 * plays the user at the file pickers. The fixture holds a Desktop with its own profile and records
 * which files would get a password prompt. Each test starts a task, answers, drops or fails its
 * picker, lets the app run until it is parked, and then looks at the notice, the recorded files or
 * the identity's fingerprint.
 */
#include "certificates/tasks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "certificates/export.hpp"
#include "session/config/identity_file.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::menus {
namespace {

namespace fs = std::filesystem;

session::layout::Profile make_profile(const fs::path& root) {
  auto profile = session::layout::profile_paths(session::layout::profile_dir_layout(root));
  for (const auto& dir : {profile.dirs.config, profile.dirs.data, profile.identity}) {
    fs::create_directories(dir);
  }
  return profile;
}

// Identifies the profile's current identity, so that two calls show whether it changed; "" stands
// for a failed load.
std::string fingerprint(const session::layout::Profile& profile) {
  auto identity = session::identity_file::load_or_create(profile);
  return identity ? session::identity_file::sha1_fingerprint(*identity) : "";
}

// A Desktop on its own profile, on the headless platform whose pickers the test answers.
class CertificateTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = make_profile(root_.path() / "profile");
    ASSERT_TRUE(session::identity_file::load_or_create(profile_));
    desktop_ = h_.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.profile = profile_;
      // Stands in for the password prompt: the path is recorded and nothing is imported.
      d.calls.ask_certificate_password = [this](state::Desktop&, fs::path file,
                                                ui::Context<state::Desktop>&) {
        asked_.push_back(std::move(file));
      };
      return d;
    });
  }
  template <class F>
  void run(F f) {
    desktop_.update(h_.app(),
                    [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
    // The tasks are detached, so the app must run until they wait on a picker or finish before
    // anything is checked.
    h_.run_until_parked();
  }
  std::optional<std::string> notice() { return desktop_.read(h_.app()).certificate_notice; }
  std::string import(const fs::path& file, std::string_view password) {
    run([&](auto& d, auto& cx) {
      import_certificate_file(d, file, export_password(password), cx);
    });
    return notice().value_or("");
  }

  // Members are destroyed in reverse order, so the entity handle goes before the app, and the
  // temporary folder outlives both.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  std::vector<fs::path> asked_;
};

// Covers the order of the variables and each reason to skip one: a path that doesn't exist, an
// empty value and an unset name.
TEST(CertificateExportFolder, HomeThenTmpdirThenTmp) {
  marvek::testing::TempDir dir;
  const std::string home = dir.path().string();
  auto env_of = [](std::map<std::string, std::string> env) -> Environment {
    return [env = std::move(env)](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(export_directory(env_of({{"HOME", home}, {"TMPDIR", "/var"}})), home);
  // HOME names a folder that doesn't exist, so TMPDIR, which does, is taken.
  EXPECT_EQ(export_directory(env_of({{"HOME", home + "/missing"}, {"TMPDIR", home}})), home);
  EXPECT_EQ(export_directory(env_of({{"HOME", ""}})), "/tmp");
  EXPECT_EQ(export_directory(env_of({})), "/tmp");
}

TEST_F(CertificateTasks, TheExportWritesWhereTheSavePickerPointsAndACancelChangesNothing) {
  const Environment env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return root_.path().string();
    return std::nullopt;
  };
  // The password is handed over before the picker is answered, so the task has to keep it until
  // then.
  run([&](auto& d, auto& cx) { start_certificate_export(d, export_password("pw"), cx, env); });
  ASSERT_EQ(h_.platform().save_prompts().size(), 1u);
  EXPECT_EQ(h_.platform().save_prompts()[0].options,
            (ui::SavePickerOptions{root_.path(), "marvek-certificate.p12"}));
  // An answer without a path is a cancel: the task ends without touching the notice, which was
  // never set.
  ASSERT_TRUE(h_.platform().answer_save_prompt(std::nullopt));
  h_.run_until_parked();
  EXPECT_FALSE(notice());

  const fs::path target = root_.path() / "chosen.p12";
  run([&](auto& d, auto& cx) { start_certificate_export(d, export_password("pw"), cx, env); });
  ASSERT_TRUE(h_.platform().answer_save_prompt(target));
  h_.run_until_parked();
  EXPECT_EQ(notice(), "Exported to " + target.string() +
                          ". Import it in Mumble via Configure → Certificate Wizard.");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(CertificateTasks, TheImportTakesTheFirstPathChosenAndNoneWhenThePickerGoes) {
  run([](auto& d, auto& cx) { pick_certificate_file(d, cx); });
  ASSERT_EQ(h_.platform().open_prompts().size(), 1u);
  EXPECT_EQ(h_.platform().open_prompts()[0].options,
            (ui::OpenPickerOptions{"Import certificate", true, false, false}));
  // Two paths are offered, but only the first may reach the password prompt.
  ASSERT_TRUE(h_.platform().answer_open_prompt({"/a/first.p12", "/b/second.p12"}));
  h_.run_until_parked();
  EXPECT_EQ(asked_, std::vector<fs::path>{"/a/first.p12"});

  // Two pickers are open at once, one for each way of getting no file: an empty answer and no
  // answer.
  for (int i = 0; i < 2; ++i) run([](auto& d, auto& cx) { pick_certificate_file(d, cx); });
  ASSERT_TRUE(h_.platform().answer_open_prompt({}));  // cancelled
  ASSERT_TRUE(h_.platform().drop_open_prompt());      // the picker went away
  h_.run_until_parked();
  // The one entry is still the file from the first picker.
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_FALSE(notice());

  // A picker that cannot be shown says why.
  run([](auto& d, auto& cx) { pick_certificate_file(d, cx); });
  ASSERT_TRUE(h_.platform().fail_open_prompt("no portal"));
  h_.run_until_parked();
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(notice(), "Could not open the file chooser: no portal");
}

TEST_F(CertificateTasks, AnImportReplacesTheIdentityOnlyWhenTheFileAndPasswordAreGood) {
  const auto other = make_profile(root_.path() / "other");
  // A second profile provides a certificate whose fingerprint differs from the one under test.
  ASSERT_TRUE(session::identity_file::load_or_create(other));
  const fs::path good = root_.path() / "good.p12";
  ASSERT_TRUE(session::identity_file::export_certificate(other, good, "pw"));
  const fs::path large = root_.path() / "large.p12";
  // One byte over the limit, 262145 in all. The content needn't be a certificate, since the size
  // is checked before anything is parsed. The temporary stream closes at the end of the statement,
  // so the file is complete when it is read.
  std::ofstream(large) << std::string(kMaxCertificateFileBytes + 1, 'x');
  const std::string before = fingerprint(profile_);

  struct Row {
    fs::path file;
    const char* password;
    std::string notice;
  };
  // One row for each stage that can refuse: finding the file, checking its size and opening it
  // with the password.
  const Row refused[] = {
      {root_.path() / "missing.p12", "pw", "No such file or directory"},
      {large, "pw", "The certificate file is too large."},
      {good, "wrong", "Wrong password for this certificate file."},
  };
  for (const Row& r : refused) {
    EXPECT_EQ(import(r.file, r.password), r.notice) << r.file;
    // Checked after each row, so a refusal that still replaced the identity is pinned to its own
    // file.
    EXPECT_EQ(fingerprint(profile_), before);
  }

  const std::string theirs = fingerprint(other);
  // The same file that was refused with the wrong password now succeeds, so the password alone
  // made the difference.
  EXPECT_EQ(import(good, "pw"),
            "Imported certificate " + theirs + ". Reconnect to servers to use it.");
  EXPECT_EQ(fingerprint(profile_), theirs);
}

}  // namespace
}  // namespace marvek::menus

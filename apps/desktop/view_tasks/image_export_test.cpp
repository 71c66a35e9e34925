/*
 * Runs both exports on a headless app, with a real runtime writing real files under a temporary
 * home folder. The fixture calls the code inside an entity update, answers the save dialog by hand
 * and then pumps the UI until the file or the status line shows the result. Separate tests cover
 * the encoder's limits and the choice of the downloads folder, which need no app. Environment
 * variables and the umask belong to the whole process, so each change to them is undone when its
 * scope or test ends.
 */
#include "view_tasks/image_export.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "ipc/base64.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::view_tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two pixels that differ in colour and in alpha, so that swapped channels or a lost alpha would
// show. Without `source` the subject has a picture but no bytes of its own to save.
panels::ImageSubject picture(std::optional<std::string> source) {
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128};  // red, half-clear blue
  panels::ImageSubject s;
  s.image = ui::Image::from_rgba(2, 1, std::move(rgba)).value();
  s.width = 2;
  s.height = 1;
  if (source) s.source = std::make_shared<const std::string>(std::move(*source));
  return s;
}

// A file that does not exist yet reads as empty, so this can be polled while the write is still to
// come.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Points HOME at a temporary folder that has a Downloads folder, so the place the dialog suggests
// is known and the real home is left alone.
struct ImageExport : ::testing::Test {
  void SetUp() override {
    // The old value is copied before setenv replaces it, since getenv only returns a pointer into
    // the environment.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    fs::create_directories(home_.path() / "Downloads");
    setenv("HOME", home_.path().c_str(), 1);
    desktop.update(h.app(), [&](state::Desktop& d, auto&) { d.runtime = &rt; });
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }
  template <class F>
  void run(F f) {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
  }
  // Returns a copy, so the text stays valid after later updates change the desktop.
  std::optional<std::string> status() {
    const auto& s = desktop.read(h.app()).status_message;
    return s ? std::optional(s->text) : std::nullopt;
  }
  // Pumps the UI while the runtime's blocking pool writes, at most `rounds` times 5 ms.
  template <class P>
  bool settle_until(P done, int rounds = 500) {
    // The condition is tested after each pump and before the sleep, so a finished result returns
    // without delay. The default 500 rounds sleep about 2.5 seconds in all before giving up.
    for (int i = 0; i < rounds; ++i) {
      h.run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // With a small count this also checks for silence: 20 rounds watch for about 100 ms and should
  // return false.
  bool settle_until_status(int rounds = 500) {
    return settle_until([&] { return status().has_value(); }, rounds);
  }
  // Saves `subject` and answers the dialog with `path`.
  void save(const panels::ImageSubject& subject, std::optional<fs::path> path) {
    run([&](state::Desktop& d, auto& cx) {
      // An old message is cleared first, so whatever status() finds later comes from this save.
      d.status_message.reset();
      save_export(d, subject, cx);
    });
    // The dialog exists only once save_export has run, so the answer comes after the update.
    ASSERT_TRUE(h.platform().answer_save_prompt(std::move(path)));
  }

  // Members are destroyed in reverse order: the desktop and the app go before the runtime that the
  // desktop points to, and the temporary folder goes last.
  marvek::testing::TempDir home_;
  std::optional<std::string> saved_home_;
  runtime::Runtime rt;
  ui::HeadlessApp h;
  ui::Entity<state::Desktop> desktop = h.app().new_entity<state::Desktop>(
      [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
};

TEST_F(ImageExport, CopyPutsThePictureOnTheClipboardAsPng) {
  run([](state::Desktop& d, auto& cx) {
    // Set by hand, so that the check below sees the export clear it.
    d.root_view.layers.menu_request = true;
    start_export(d, picture(std::nullopt), cx);
  });
  EXPECT_FALSE(desktop.read(h.app()).root_view.layers.menu_request);
  EXPECT_FALSE(h.app().read_from_clipboard());  // encoding waits for the background executor
  h.run_until_parked();
  EXPECT_FALSE(h.app().read_from_clipboard());
  // Exactly one encoding was queued. Pumping the UI alone did not run it, and the next pump lets
  // the waiting task resume and fill the clipboard.
  EXPECT_EQ(h.platform().background_executor().run_pending(), 1u);
  h.run_until_parked();
  const auto item = h.app().read_from_clipboard();
  ASSERT_TRUE(item && item->png);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(item->png->data(), static_cast<int>(item->png->size()), "PNG"));
  ASSERT_EQ(decoded.size(), QSize(2, 1));
  EXPECT_EQ(decoded.pixelColor(0, 0), QColor(255, 0, 0, 255));
  // The blue is still 255 at alpha 128, so the colour was not scaled by the alpha on the way.
  EXPECT_EQ(decoded.pixelColor(1, 0), QColor(0, 0, 255, 128));

  run([](state::Desktop& d, auto& cx) { apply_image_copy(d, fail(std::string("no memory")), cx); });
  EXPECT_EQ(status(), "Could not copy image: no memory");
}

// Tries both sides at the limit and one past it, sizes too large for an int, and a 2x1 picture one
// byte short of its 8 and one byte over.
TEST(EncodeImagePng, RefusesBadDimensionsAndIncompletePixels) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
    std::string_view error;  // empty: encodes
  };
  constexpr std::string_view kDimensions = "the displayed image has invalid dimensions";
  constexpr std::string_view kIncomplete = "the displayed image has incomplete pixels";
  const Case cases[] = {
      {4096, 1, 4096 * 4, ""},
      {1, 4096, 4096 * 4, ""},
      {0, 1, 0, kDimensions},
      {1, 0, 0, kDimensions},
      {4097, 1, 4097 * 4, kDimensions},
      {1, 4097, 4097 * 4, kDimensions},
      {3'000'000'000U, 3'000'000'000U, 0, "invalid image width"},
      {1, 3'000'000'000U, 0, "invalid image height"},
      {2, 1, 7, kIncomplete},
      {2, 1, 9, kIncomplete},
  };
  for (const Case& c : cases) {
    // Filled field by field, so that the sides and the byte count can disagree.
    ui::Image image;
    image.width = c.width;
    image.height = c.height;
    image.rgba.assign(c.bytes, 0x80);
    const auto png = encode_image_png(image);
    if (c.error.empty()) {
      EXPECT_TRUE(png && !png->empty()) << c.width << "x" << c.height;
    } else {
      // An encoding that wrongly succeeds gives an empty string here, which fails the comparison
      // instead of asking a success for its error.
      EXPECT_EQ(png ? std::string() : png.error(), c.error) << c.width << "x" << c.height;
    }
  }
}

TEST_F(ImageExport, CopyWithoutAPictureReportsInvalidDimensions) {
  // Only the pointer is cleared; width and height still say 2x1, so it is the missing picture that
  // gets refused. The background executor is not run, as no encoding is queued.
  panels::ImageSubject subject = picture(std::nullopt);
  subject.image.reset();
  run([&](state::Desktop& d, auto& cx) { start_export(d, subject, cx); });
  h.run_until_parked();
  EXPECT_EQ(status(), "Could not copy image: the displayed image has invalid dimensions");
  EXPECT_FALSE(h.app().read_from_clipboard());
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object, as a literal does. A null
  // value unsets the variable, which differs from setting it to an empty text.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadsFolder, FallsBackToHomeThenTheTemporaryDirectory) {
  marvek::testing::TempDir home;
  {
    ScopedEnv h("HOME", home.path().c_str());
    EXPECT_EQ(downloads_folder(), home.path());  // no Downloads folder yet
    fs::create_directories(home.path() / "Downloads");
    EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
  }
  // Stays in force to the end of the test, so both remaining cases run without HOME.
  ScopedEnv no_home("HOME", nullptr);
  {
    ScopedEnv tmp("TMPDIR", home.path().c_str());
    EXPECT_EQ(downloads_folder(), home.path());
  }
  ScopedEnv no_tmp("TMPDIR", nullptr);
  EXPECT_EQ(downloads_folder(), fs::path("/tmp"));
}

TEST_F(ImageExport, SaveWritesTheImagesOwnBytesAndReportsOnlyAFailure) {
  // Without data there is nothing to save, and no dialog.
  run([](state::Desktop& d, auto& cx) { save_export(d, picture(std::nullopt), cx); });
  EXPECT_EQ(status(), kCannotSaveImage);
  EXPECT_TRUE(h.platform().save_prompts().empty());

  // The bytes put into the data URL are also the ones expected in the file: saving must pass them
  // through without encoding the picture again.
  auto png = encode_image_png(*picture(std::nullopt).image);
  ASSERT_TRUE(png);
  const std::string bytes(png->begin(), png->end());
  const auto subject = picture("data:image/png;base64," + ipc::base64::encode(*png));

  // An existing file is replaced whole.
  const fs::path target = home_.path() / "Downloads" / "kept.png";
  { std::ofstream(target) << "an older and longer file than the image"; }
  save(subject, target);
  EXPECT_EQ(h.platform().save_prompts().back().options,
            (ui::SavePickerOptions{home_.path() / "Downloads", "image.png"}));
  // The file is emptied before it is written, so the test waits for the full content and not
  // merely for a change.
  ASSERT_TRUE(settle_until([&] { return read_file(target) == bytes; }));
  // A saved file adds no text (the direct report makes the check independent of timing).
  EXPECT_FALSE(settle_until_status(20));
  run([&](state::Desktop& d, auto& cx) { report_image_save(d, target, {}, cx); });
  EXPECT_FALSE(status());

  // A folder that is not there: the system's reason, and nothing written.
  const fs::path missing = home_.path() / "gone" / "x.png";
  // The parent folder is missing and the save does not create it, so the open itself fails.
  save(subject, missing);
  ASSERT_TRUE(settle_until_status());
  // Searching backwards from position 0 can only match at the start, so this tests the prefix; the
  // system's own reason follows it.
  EXPECT_EQ(status().value_or("").rfind("Could not save " + missing.string() + ": ", 0), 0u)
      << status().value_or("");
  EXPECT_NE(status().value_or("").find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(missing));

  // A cancelled dialog says nothing.
  save(subject, std::nullopt);
  h.run_until_parked();
  EXPECT_FALSE(status());
}

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  // umask returns the old mask while setting the new one, so one call does both. The mask also
  // holds for the pool's threads, where the file is created.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// On failure the test is marked as failed and the zeroed struct is returned, so the caller's
// comparisons still have defined values.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(ImageExport, SaveMakesAnOrdinaryFileAndTruncatesAnExistingOneInPlace) {
  auto png = encode_image_png(*picture(std::nullopt).image);
  ASSERT_TRUE(png);
  const std::string bytes(png->begin(), png->end());
  const auto subject = picture("data:image/png;base64," + ipc::base64::encode(*png));
  const fs::path folder = home_.path() / "Downloads";

  // A new file gets 0666 less the umask, as any file the user makes there.
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    ScopedUmask scoped(mask);
    // The mask is written in decimal, so 022 gives new-18.png and 027 gives new-23.png: each round
    // creates a file of its own.
    const fs::path fresh = folder / ("new-" + std::to_string(mask) + ".png");
    save(subject, fresh);
    // Waiting inside the loop keeps the mask in force until the pool has created the file.
    ASSERT_TRUE(settle_until([&] { return read_file(fresh) == bytes; })) << mask;
    // 0666 less 022 is 0644, and less 027 is 0640.
    EXPECT_EQ(stat_of(fresh).st_mode & 07777, 0666 & ~mask) << mask;
  }

  // A longer file that is there is cut to the image: the same file, with its own mode.
  ScopedUmask scoped(022);
  const fs::path kept = folder / "kept.png";
  { std::ofstream(kept) << std::string(bytes.size() + 100, 'x'); }
  // A newly created file would get 0644 under this umask, so 0604 survives only if the old file is
  // kept.
  ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
  // The inode number tells the same file from a new one renamed over it, which equal content could
  // not.
  const ino_t inode = stat_of(kept).st_ino;
  save(subject, kept);
  ASSERT_TRUE(settle_until([&] { return read_file(kept) == bytes; }));
  const struct stat after = stat_of(kept);
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(static_cast<std::size_t>(after.st_size), bytes.size());
  EXPECT_FALSE(settle_until_status(20));
}

// A pipe as the chosen place fails at once, and no profile save waits behind it.
TEST_F(ImageExport, SaveIntoAPipeFailsAtOnceAndHoldsNoOtherSave) {
  auto png = encode_image_png(*picture(std::nullopt).image);
  ASSERT_TRUE(png);
  const auto subject = picture("data:image/png;base64," + ipc::base64::encode(*png));
  const fs::path pipe = home_.path() / "Downloads" / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  save(subject, pipe);
  // Kept in a variable instead of asserted at once, so that the reader below is opened even when
  // no report came.
  const bool reported = settle_until_status();
  // Frees a writer that waits for a reader, so that a failing run ends.
  const UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reported);
  EXPECT_EQ(status().value_or("").rfind("Could not save " + pipe.string() + ": ", 0), 0u)
      << status().value_or("");
  // Succeeds only if the refused save has left the way free for another write.
  EXPECT_TRUE(files::write_atomic(home_.path() / "other.json", as_bytes(std::string("{}"))));
}

}  // namespace
}  // namespace marvek::desktop::view_tasks

/*
 * Covers classifying file heads, the pure decisions about quality and byte budget, and attaching
 * images on a desktop fixture. Where images are attached, the job starter is replaced, so no
 * preparation runs: the test plays the worker and hands an outcome to apply_processed_image or
 * apply_attachment_processed itself. The attachment id ties these steps together: attaching
 * assigns it, the captured job carries it, and an outcome only takes effect on the entry that
 * still holds it. The last group goes on through submit_composer, where a message waits in the
 * outgoing queue until its images have settled.
 */
#include "attachments/attach.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compose/submit.hpp"
#include "jobs/file_jobs.hpp"
#include "selection/desktop_fixture.hpp"
#include "services/services.hpp"

namespace marvek::desktop::attachments {
namespace {

namespace model = client::client;

namespace fs = std::filesystem;

// Flattens a kind to one word so that a table row can state it; an unsupported image gives its own
// type name, such as "TIFF".
std::string kind_name(const FileKind& kind) {
  if (std::holds_alternative<kind::SupportedImage>(kind)) return "image";
  if (const auto* named = std::get_if<kind::UnsupportedImage>(&kind)) return named->name;
  return "file";
}

// Real image files made here by the Debian tools, classified by their first bytes.
TEST(AttachmentSniffing, RealFilesAreClassifiedByContent) {
  marvek::testing::TempDir dir;
  const fs::path d = dir.path();
  // Opens a shell quote that each use closes after the file name: q + "a.png'" becomes
  // '<dir>/a.png'.
  const std::string q = "'" + d.string() + "/";
  // The braces make the redirection cover the whole command. An ASSERT inside a lambda leaves only
  // the lambda, so after a failed tool the test goes on to its next step.
  auto run = [](const std::string& command) {
    ASSERT_EQ(std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()), 0) << command;
  };
  // The source of the conversions below, so it has to exist before the table runs.
  run("convert -size 64x64 gradient:red-blue " + q + "a.png'");
  {
    // The icon theme's SVG behind a byte-order mark and white space.
    std::ifstream icon("/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg");
    // Without this icon installed the test stops here, rather than classifying a file that holds
    // only the prefix.
    ASSERT_TRUE(icon);
    std::ofstream(d / "icon.svg") << "\xEF\xBB\xBF \n" << icon.rdbuf();
  }
  struct Case {
    std::string make;  // empty: made by the steps above
    std::string file;
    std::string kind;
  };
  // Each command reads only a.png, so the rows do not depend on each other. TIFF64 writes a
  // BigTIFF, whose magic number has 0x2B where a plain TIFF has 0x2A. The notes.svg row shows that
  // the extension counts for nothing: plain text stays a file.
  const std::vector<Case> cases = {
      {"", "a.png", "image"},
      {"convert " + q + "a.png' " + q + "a.jpg'", "a.jpg", "image"},
      {"convert " + q + "a.png' " + q + "a.gif'", "a.gif", "image"},
      {"convert " + q + "a.png' " + q + "a.bmp'", "a.bmp", "image"},
      {"cwebp -quiet " + q + "a.png' -o " + q + "a.webp'", "a.webp", "image"},
      {"convert " + q + "a.png' " + q + "a.tif'", "a.tif", "TIFF"},
      {"convert " + q + "a.png' TIFF64:" + q + "big.tif'", "big.tif", "TIFF"},
      {"heif-enc " + q + "a.png' -o " + q + "a.heic'", "a.heic", "HEIC"},
      // avifenc names "avif" and the HEIF brand "mif1": AVIF wins.
      {"avifenc " + q + "a.png' " + q + "a.avif'", "a.avif", "AVIF"},
      {"cjxl " + q + "a.png' " + q + "bare.jxl' --container=0", "bare.jxl", "JPEG XL"},
      {"cjxl " + q + "a.png' " + q + "boxed.jxl' --container=1", "boxed.jxl", "JPEG XL"},
      {"", "icon.svg", "SVG"},
      {"printf 'plain text' > " + q + "notes.svg'", "notes.svg", "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.make.empty()) run(c.make);
    const Inspection seen = inspect_file(d / c.file);
    const auto* classified = std::get_if<inspected::Classified>(&seen.result);
    // Stops before the dereferences below when the path came back as a folder or a failure.
    ASSERT_TRUE(classified);
    EXPECT_EQ(kind_name(classified->kind), c.kind);
    EXPECT_EQ(classified->size, fs::file_size(d / c.file));
  }
  const Inspection folder = inspect_file(d);
  EXPECT_TRUE(std::holds_alternative<inspected::Folder>(folder.result));
  const Inspection missing = inspect_file(d / "missing");
  // The failure's text is the system's own wording, so only the alternative is checked.
  EXPECT_TRUE(std::holds_alternative<inspected::IoFailure>(missing.result));
}

// Builds a file-type box: a big-endian size, "ftyp", the major brand, four bytes of minor version,
// then the compatible brands. With `box` at 0 the size is the true one, 16 + 4 * 2 = 24 for two
// brands; any other value is written as given, so the box can claim less than the buffer holds.
Bytes ftyp(std::string_view major, std::vector<std::string_view> compatible,
           std::uint32_t box = 0) {
  const std::uint32_t size =
      box != 0 ? box : static_cast<std::uint32_t>(16 + 4 * compatible.size());
  Bytes out = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  auto put = [&](std::string_view w) { out.insert(out.end(), w.begin(), w.end()); };
  put("ftyp");
  put(major);
  // The length is given because a view made from the bare literal would end at its first zero and
  // add nothing, shifting the brands by four bytes.
  put(std::string_view("\0\0\0\0", 4));
  for (auto brand : compatible) put(brand);
  return out;
}

TEST(AttachmentSniffing, BrandsOfTheFileTypeBox) {
  struct Case {
    const char* name;
    Bytes head;
    std::string type;
  };
  // In the "beyond the box" row the buffer has 24 bytes but the box claims 20. The scan reads the
  // brand at offset 16, since 16 + 4 <= 20, and stops before "heic" at offset 20.
  const std::vector<Case> cases = {
      {"sequence brand", ftyp("avis", {}), "AVIF"},
      {"both kinds of brand", ftyp("heic", {"mif1", "avif"}), "AVIF"},
      {"HEIF brand", ftyp("mp41", {"msf1"}), "HEIC"},
      // A brand past the box's end is not one of its brands.
      {"beyond the box", ftyp("mp41", {"isom", "heic"}, 20), ""},
      {"a video", ftyp("isom", {"mp41"}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsupported_image_type(c.head), c.type) << c.name;
  }
}

TEST(AttachmentDecisions, TheTableOfQualitiesAndTypes) {
  using decision::Prepare;
  using decision::Refuse;
  struct Case {
    ImageOptions options;
    bool worker;
    bool html;
    std::string type;
    Decision expected;
  };
  const ImageOptions low{true, kQualityLow}, high{false, kQualityHigh};
  // These two differ only in whether metadata is removed, which is what separates strip from
  // unchanged below.
  const ImageOptions original_strip{true, kQualityOriginal}, original{false, kQualityOriginal};
  // The first row shows that an unchanged original goes even when the server accepts no images and
  // the type cannot be re-encoded. Low quality on such a server is refused, and HEIC fails both
  // for re-encoding and for stripping, each with its own reason.
  const std::vector<Case> cases = {
      {original, true, false, "HEIC", Prepare{kModeUnchanged}},
      {original_strip, true, true, "", Prepare{kModeStrip}},
      {original_strip, true, true, "HEIC",
       Refuse{"HEIC metadata cannot be removed from the original"}},
      {original, false, true, "", Prepare{kModeHigh}},  // no transfer worker: as High
      {low, true, false, "", Refuse{"this server does not accept images"}},
      {high, true, true, "HEIC", Refuse{"HEIC cannot be re-encoded"}},
      {low, true, true, "", Prepare{kModeLow}},
      {high, false, true, "", Prepare{kModeHigh}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(decide(c.options, c.worker, c.html, c.type), c.expected) << "case " << i;
  }
}

// Each expected budget is the larger of L - 1,024 and L / 2. For 131,072 that is 130,048; for
// 1,500 the half, 750, beats 476. Lengths of 0 and 300,000 both end at the ceiling of 262,144,
// which gives 261,120.
TEST(AttachmentDecisions, ByteBudgets) {
  for (auto [length, budget] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{
           {131'072, 130'048}, {1'500, 750}, {0, 261'120}, {300'000, 261'120}, {1'000, 500}}) {
    EXPECT_EQ(byte_budget(state::image_limit_of(length)), budget) << length;
  }
}

// Keeps the jobs that would have been started, so that a test can look at their mode, limit and
// staging path.
class Attachments : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    run([this](state::Desktop& d, auto&) {
      // Nothing runs the job, so the image stays in its preparing state until the test applies an
      // outcome.
      d.calls.start_attachment_job = [this](state::Desktop&, services::AttachmentJob&& job) {
        jobs_.push_back(std::move(job));
      };
    });
  }
  // In the order they were started; back() is the latest one.
  std::vector<services::AttachmentJob> jobs_;
};

TEST_F(Attachments, TheHundredthImageIsTakenAndTheNextRefused) {
  auto& e = add(uid('1'));
  const Target target{e.id, 0};
  for (int i = 1; i <= 100; ++i) {
    EXPECT_EQ(attach_files(desktop(), target, "Pasted image " + std::to_string(i), Bytes{1}),
              std::nullopt);
  }
  // The refusal comes before anything is added or started, so the list and the jobs both stay at
  // 100 below.
  EXPECT_EQ(attach_files(desktop(), target, "Pasted image 101", Bytes{1}),
            "Could not attach Pasted image 101: a message can carry up to 100 images; send these "
            "first.");
  EXPECT_EQ(desktop().composer_attachments[target].size(), 100u);
  ASSERT_EQ(jobs_.size(), 100u);
  // Ids count up from 1, one for each image taken.
  EXPECT_EQ(jobs_.back().attachment_id, 100u);
  EXPECT_EQ(jobs_.back().limit, 130'048u);  // the default image limit's budget
  // The target has no send options of its own, so this is the mode the defaults lead to.
  EXPECT_EQ(jobs_.back().mode, kModeHigh);
  // Every staged name is new and lies in the profile's private "offers" folder.
  EXPECT_NE(jobs_[0].staging_path, jobs_[1].staging_path);
  EXPECT_EQ(jobs_[0].staging_path.parent_path().filename(), "offers");
  EXPECT_TRUE(is_staged_name(jobs_[0].staging_path.filename().string()));
}

TEST_F(Attachments, RestagingGivesNewIdsAndALateResultFindsNothing) {
  auto& e = add(uid('1'));
  const Target target{e.id, 0};
  ASSERT_FALSE(attach_files(desktop(), target, "a.png", Bytes{1}));
  const std::uint64_t old_id = desktop().composer_attachments[target][0].id;
  // Restaging reads the options again, which is why the new job below has the low mode.
  desktop().composer_send_options[target].quality = kQualityLow;
  EXPECT_TRUE(stage_attachments(desktop(), target, {old_id}).empty());
  auto& list = desktop().composer_attachments[target];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_GT(list[0].id, old_id);
  EXPECT_EQ(jobs_.back().mode, kModeLow);
  // The old id left the list when the image was restaged, so the first job's outcome matches
  // nothing: no notice, and the new preparation stays pending.
  EXPECT_EQ(
      apply_processed_image(list, old_id, state::attachment_outcome::Fitted{"<img/>", {}}, true),
      std::nullopt);
  EXPECT_TRUE(list[0].image()->preparing());
  // The current id's failure drops an image held in memory.
  EXPECT_EQ(
      apply_processed_image(list, list[0].id, state::attachment_outcome::Failed{"too big"}, true),
      "Could not attach a.png: too big.");
  EXPECT_TRUE(list.empty());
}

TEST_F(Attachments, APastedImageThatGoesAsAFileIsNamedByTheTypeOfItsBytes) {
  auto& e = add(uid('1'));
  const Target target{e.id, 0};
  // Just enough bytes for sniff_image_type, which needs eight for PNG and six for GIF; neither is
  // a complete image.
  const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  ASSERT_FALSE(attach_files(desktop(), target, "Pasted image 1", png));
  ASSERT_FALSE(attach_files(desktop(), target, "Pasted image 2", gif));
  auto& list = desktop().composer_attachments[target];
  ASSERT_EQ(list.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The staged path leads nowhere, so the extension checked below can only come from the pasted
    // bytes held in memory.
    EXPECT_EQ(apply_processed_image(list, list[i].id,
                                    state::attachment_outcome::Staged{"/nonexistent/staged"}, true),
              std::nullopt);
  }
  // Gives a placeholder instead of dereferencing null, so a wrong state shows up as a failed
  // comparison.
  const auto name = [&](std::size_t i) {
    const auto* as_file = std::get_if<preparation::AsFile>(&list[i].image()->state);
    return as_file != nullptr ? as_file->file.name : std::string("(not a file)");
  };
  EXPECT_EQ(name(0), "Pasted image 1.png");
  EXPECT_EQ(name(1), "Pasted image 2.gif");
}

TEST_F(Attachments, APickerAnswersIntoTheConversationItWasOpenedIn) {
  auto& e = add(uid('1'));
  channel(e, 5, 0, "B");
  marvek::testing::TempDir files;
  // The five bytes of "hello" are the size checked below. The photo's bytes are split into two
  // literals because the "f" of "ftyp" is a hex digit and would otherwise be read as part of the
  // \x18 escape; the length is given because of the embedded zeros.
  std::ofstream(files.path() / "notes.txt") << "hello";
  // A 24-byte file-type box: size, "ftyp", major brand, minor version, two compatible brands.
  std::ofstream(files.path() / "photo.heic") << std::string(
      "\0\0\0\x18"
      "ftypheic\0\0\0\0mif1heic",
      24);
  client().selected_server = e.id;
  client().selected_conversation = 0;  // A
  run([this](state::Desktop& d, auto& cx) { spawn_attachment_task(d, window(), cx); });
  ASSERT_EQ(h_.platform().open_prompts().size(), 1u);
  const auto& options = h_.platform().open_prompts()[0].options;
  EXPECT_EQ(options, (ui::OpenPickerOptions{"Attach", true, false, true}));

  client().selected_conversation = 5;  // B, while the picker is open
  ASSERT_TRUE(h_.platform().answer_open_prompt(
      {files.path() / "notes.txt", files.path() / "photo.heic", files.path()}));
  // Three steps: the waiting task takes the picker's answer, the background executor inspects the
  // paths, and the second run applies the results on the foreground.
  h_.run_until_parked();
  h_.platform().background_executor().run_pending();
  h_.run_until_parked();

  // Checked with contains, because operator[] would create the entry for B.
  EXPECT_FALSE(desktop().composer_attachments.contains({e.id, 5}));
  const auto& list = desktop().composer_attachments[{e.id, 0}];
  // High quality cannot re-encode HEIC, so the photo is dropped; the texts keep the paths' order.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<FileAttachment>(list[0].item).name, "notes.txt");
  EXPECT_EQ(std::get<FileAttachment>(list[0].item).size, 5u);
  ASSERT_TRUE(desktop().composer_notice);
  // The notice belongs to the conversation the picker was opened in, not to the one selected now.
  EXPECT_EQ(desktop().composer_notice->conversation, 0);
  EXPECT_EQ(desktop().composer_notice->text,
            "Could not attach photo.heic: HEIC cannot be re-encoded. Folders cannot be attached (" +
                files.path().filename().string() + ").");
  // A plain file is attached without preparation, and the photo was refused before a job could
  // start.
  EXPECT_TRUE(jobs_.empty());

  // A chooser that cannot be shown names its error in the note.
  run([this](state::Desktop& d, auto& cx) { spawn_attachment_task(d, window(), cx); });
  ASSERT_TRUE(h_.platform().fail_open_prompt("no session bus"));
  h_.run_until_parked();
  ASSERT_TRUE(desktop().composer_notice);
  EXPECT_EQ(desktop().composer_notice->text, "Could not open the file chooser: no session bus");
  EXPECT_EQ(list.size(), 1u);
}

// The two folders are not merged into one sentence, and each path is named by its last component
// only.
TEST_F(Attachments, EachRefusedPathGetsItsOwnTextInThePathsOrder) {
  auto& e = add(uid('1'));
  const Target target{e.id, 0};
  // Results made by hand, so that no file is touched and the order is fixed.
  std::vector<Inspection> checked;
  checked.push_back({"/tmp/x", inspected::IoFailure{"e"}});
  checked.push_back({"/tmp/a", inspected::Folder{}});
  checked.push_back({"/tmp/b", inspected::Folder{}});
  run([&](state::Desktop& d, auto& cx) { apply_checked_files(d, target, std::move(checked), cx); });
  ASSERT_TRUE(desktop().composer_notice);
  EXPECT_EQ(desktop().composer_notice->text,
            "Could not read x: e. Folders cannot be attached (a). Folders cannot be attached (b).");
}

}  // namespace
}  // namespace marvek::desktop::attachments

namespace marvek::desktop::attachments {
namespace {

namespace model = client::client;
namespace cmd = session::connection::command;

// Has no job capture; a test that attaches images installs a starter that drops the job, and
// relies on ids counting from 1.
class AttachmentResults : public testing::DesktopFixture {};

TEST_F(AttachmentResults, APreparedImageLetsItsQueuedMessageGo) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  const Target target{e.id, 0};
  desktop().calls.start_attachment_job = [](state::Desktop&, services::AttachmentJob&&) {};
  ASSERT_FALSE(attach_files(desktop(), target, "a.png", Bytes{1}));
  ASSERT_FALSE(attach_files(desktop(), target, "b.png", Bytes{2}));
  type_in_composer("look");
  // Both images are still preparing, so the message is queued instead of sent.
  run([this](state::Desktop& d, auto& cx) { state::submit_composer(d, window(), cx); });
  ASSERT_EQ(desktop().outgoing_queue.size(), 1u);

  // A late result for an id no one holds changes nothing.
  run([](state::Desktop& d, auto& cx) {
    apply_attachment_processed(d, {99, state::attachment_outcome::Fitted{"<x/>", {}}}, cx);
  });
  EXPECT_EQ(desktop().outgoing_queue.size(), 1u);
  // The second image finishes first, to show that order of arrival does not matter.
  run([](state::Desktop& d, auto& cx) {
    apply_attachment_processed(d, {2, state::attachment_outcome::Fitted{"<b/>", {}}}, cx);
  });
  EXPECT_EQ(desktop().outgoing_queue.size(), 1u);  // the first image is still preparing
  run([](state::Desktop& d, auto& cx) {
    apply_attachment_processed(d, {1, state::attachment_outcome::Fitted{"<a/>", {}}}, cx);
  });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  // The parts follow the order of attaching, not of finishing: the text and the first image share
  // the first part, and the second image has its own.
  ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(1));
  EXPECT_EQ(taken<cmd::SendRichMessage>()[0].second.parts,
            (std::vector<std::string>{"look<br/><a/>", "<b/>"}));
}

// The message comes back whole: its text too, when the composer (or the saved draft of a
// conversation left) was emptied while the image was prepared.
TEST_F(AttachmentResults, AFailedImageOfAQueuedMessageReturnsItToTheComposer) {
  // What happens to the composer between sending and the failure.
  enum class Meanwhile { Nothing, Emptied, EmptiedAndLeft };
  for (const Meanwhile meanwhile :
       {Meanwhile::Nothing, Meanwhile::Emptied, Meanwhile::EmptiedAndLeft}) {
    SCOPED_TRACE(static_cast<int>(meanwhile));
    // The rounds share one desktop. Resetting the counter makes the image's id 1 again each time,
    // which the outcome below relies on.
    client().servers.clear();
    desktop().drafts.clear();
    desktop().composer_attachments.clear();
    desktop().composer_notice.reset();
    desktop().attachment_counter = 0;
    auto& e = add(uid('1'));
    client().selected_server = e.id;
    client().selected_conversation = 0;
    const Target target{e.id, 0};
    desktop().calls.start_attachment_job = [](state::Desktop&, services::AttachmentJob&&) {};
    ASSERT_FALSE(attach_files(desktop(), target, "a.png", Bytes{1}));
    type_in_composer("look");
    run([this](state::Desktop& d, auto& cx) { state::submit_composer(d, window(), cx); });
    ASSERT_EQ(desktop().outgoing_queue.size(), 1u);
    if (meanwhile != Meanwhile::Nothing) type_in_composer("");
    if (meanwhile == Meanwhile::EmptiedAndLeft) {
      // Leaves an empty saved draft for the conversation, then selects another one, so the text
      // has to return to the draft and not to the visible composer.
      desktop().drafts[target] = "";
      client().selected_conversation = 3;
    }
    run([](state::Desktop& d, auto& cx) {
      apply_attachment_processed(
          d, {1, state::attachment_outcome::Failed{"it is larger than 8 MB"}}, cx);
    });
    EXPECT_TRUE(desktop().outgoing_queue.empty());
    // Neither kind of message may go out: the text is not sent without its image.
    EXPECT_TRUE(taken<cmd::SendRichMessage>().empty());
    EXPECT_TRUE(taken<cmd::SendTextMessage>().empty());
    ASSERT_TRUE(desktop().composer_notice);
    EXPECT_EQ(desktop().composer_notice->text, "Could not attach a.png: it is larger than 8 MB.");
    if (meanwhile == Meanwhile::EmptiedAndLeft) {
      // The visible composer now belongs to another conversation, so it must stay empty.
      EXPECT_EQ(desktop().drafts[target], "look");
      EXPECT_EQ(composer_text(), "");
    } else {
      EXPECT_EQ(composer_text(), "look");
    }
  }
}

// A staged copy whose image was removed or restaged before its result came has no owner left.
TEST_F(AttachmentResults, ALateStagedResultDeletesItsCopy) {
  // The copy has to lie in the profile's staging folder, because discard_staged leaves other files
  // alone.
  const fs::path folder = desktop().profile.dirs.state / std::string(kStagingFolder);
  fs::create_directories(folder);
  const fs::path copy = folder / "1-2";
  std::ofstream(copy) << "bytes";
  run([&](state::Desktop& d, auto& cx) {
    // No composer or queued message holds id 99, so nothing takes over the file.
    apply_attachment_processed(d, {99, state::attachment_outcome::Staged{copy}}, cx);
  });
  EXPECT_FALSE(fs::exists(copy));
  // No attachment was there to be named, so the user is told nothing.
  EXPECT_FALSE(desktop().composer_notice);
}

}  // namespace
}  // namespace marvek::desktop::attachments

#include "attachments/attach.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "client/chat/sending.hpp"
#include "client/native/helpers.hpp"
#include "compose/completions.hpp"
#include "compose/submit.hpp"
#include "jobs/file_jobs.hpp"
#include "sandbox/sandbox.hpp"
#include "services/services.hpp"

namespace marvek::desktop::attachments {

namespace {

using client::client::ServerEntry;
namespace prep = preparation;

const ServerEntry* find_server(const state::Desktop& d, std::string_view key) {
  for (const ServerEntry& e : d.client.servers) {
    if (e.id == key) return &e;
  }
  return nullptr;
}

std::size_t image_count(const std::vector<Attachment>& list) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const Attachment& a) { return a.image(); }));
}

Attachment* find_attachment(std::vector<Attachment>& list, std::uint64_t id) {
  for (Attachment& a : list) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::string display_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return name.empty() ? path.string() : name;
}

void start_job(state::Desktop& d, services::AttachmentJob job) {
  if (d.calls.start_attachment_job) {
    d.calls.start_attachment_job(d, std::move(job));
    return;
  }
  if (d.runtime == nullptr || !d.desktop_events) return;
  services::ServiceContext context;
  context.runtime = d.runtime;
  d.runtime
      ->spawn(services::process_attachment(std::move(context), std::move(job), *d.desktop_events))
      .detach();
}

// The failure of a preparation that never started, applied as its result would be.
std::optional<std::string> refuse(state::Desktop& d, const Target& target, std::uint64_t id,
                                  std::string reason, bool remove_metadata) {
  auto& list = d.composer_attachments[target];
  auto notice = apply_processed_image(
      list, id, state::attachment_outcome::Failed{std::move(reason)}, remove_metadata);
  if (list.empty()) d.composer_attachments.erase(target);
  return notice;
}

}  // namespace

ImageOptions default_options(const state::Desktop& d) {
  return {true, static_cast<std::uint8_t>(d.settings.image_quality)};
}

Decision decide(const ImageOptions& options, bool worker_known, bool allow_html,
                std::string_view type_name) {
  if (options.quality == kQualityOriginal && worker_known) {
    if (!options.remove_metadata) return decision::Prepare{kModeUnchanged};
    if (type_name.empty()) return decision::Prepare{kModeStrip};
    return decision::Refuse{fmt::format(kCannotStrip, type_name)};
  }
  if (!allow_html) return decision::Refuse{std::string(kNoImagesReason)};
  if (!type_name.empty()) return decision::Refuse{fmt::format(kCannotReencode, type_name)};
  return decision::Prepare{options.quality == kQualityLow ? kModeLow : kModeHigh};
}

std::uint64_t byte_budget(std::uint64_t limit) {
  const std::uint64_t less = limit < 1'024 ? 0 : limit - 1'024;
  return std::max(less, limit / 2);
}

bool transfer_worker_known() {
  static const bool known = sandbox::worker_path(kTransferWorker).has_value();
  return known;
}

std::filesystem::path staging_path(const state::Desktop& d) {
  // The process id alone repeats across runs; a random part makes every name new.
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
    nonce = static_cast<std::uint64_t>(clock::steady_now().time_since_epoch().count());
  }
  nonce &= 0x7FFF'FFFF'FFFF'FFFFULL;
  return d.profile.dirs.state / std::string(kStagingFolder) /
         fmt::format("{}-{}{}", ::getpid(), nonce, d.attachment_counter);
}

void discard_staged(const FileAttachment& file) {
  if (!file.staged) return;
  if (!is_staged_name(file.path.filename().string()) ||
      file.path.parent_path().filename() != kStagingFolder) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
}

void discard_staged(const Attachment& a) {
  if (const auto* file = std::get_if<FileAttachment>(&a.item)) {
    discard_staged(*file);
  } else if (const auto* image = a.image()) {
    if (const auto* as_file = std::get_if<prep::AsFile>(&image->state))
      discard_staged(as_file->file);
  }
}

ui::Task<void> attach_prompt_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  ui::PathsReceiver answer, Target target) {
  std::optional<ui::PickedPaths> picked = co_await std::move(answer);
  if (picked && !picked->error && picked->paths.empty()) co_return;  // cancelled
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    if (!picked || picked->error) {
      compose::apply_chooser_failure(
          d, picked ? std::string_view(*picked->error) : compose::kChooserNoAnswer, cx);
      return;
    }
    spawn_image_task(d, std::move(picked->paths), target, cx);
  });
}

void spawn_attachment_task(state::Desktop& d, ui::Window&, ui::Context<state::Desktop>& cx) {
  if (!d.client.selected_server) return;
  Target target{*d.client.selected_server, d.client.selected_conversation};
  ui::OpenPickerOptions options{std::string(kPickerPrompt), true, false, true};
  ui::PathsReceiver answer = cx.app().prompt_for_paths(options);
  cx.spawn([answer = std::move(answer), target = std::move(target)](
               ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) mutable {
      return attach_prompt_task(std::move(weak), app, std::move(answer), std::move(target));
    }).detach();
}

void spawn_image_task(state::Desktop& d, std::vector<std::filesystem::path> paths, Target target,
                      ui::Context<state::Desktop>& cx) {
  auto checking =
      cx.app().background_spawn([paths = std::move(paths)] { return inspect_files(paths); });
  cx.spawn([checking = std::move(checking), target = std::move(target)](
               ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) mutable -> ui::Task<void> {
      // attach_check_task: the file check's result, applied while the Desktop lives.
      std::optional<std::vector<Inspection>> checked = co_await std::move(checking);
      if (!checked) co_return;
      (void)app.update(weak, [&](state::Desktop& desktop, ui::Context<state::Desktop>& c) {
        apply_checked_files(desktop, target, std::move(*checked), c);
      });
    }).detach();
  (void)d;
}

void spawn_image_task(state::Desktop& d, std::vector<std::filesystem::path> paths,
                      ui::Context<state::Desktop>& cx) {
  if (!d.client.selected_server) return;
  spawn_image_task(d, std::move(paths), {*d.client.selected_server, d.client.selected_conversation},
                   cx);
}

void apply_checked_files(state::Desktop& d, const Target& target, std::vector<Inspection> checked,
                         ui::Context<state::Desktop>& cx) {
  d.composer_notice.reset();
  // One text for each path that gave one, in the paths' order.
  std::vector<std::string> texts;
  for (Inspection& item : checked) {
    const std::string name = display_name(item.path);
    if (std::holds_alternative<inspected::Folder>(item.result)) {
      texts.push_back(fmt::format(kFolderRefused, name));
    } else if (auto* failure = std::get_if<inspected::IoFailure>(&item.result)) {
      texts.push_back(fmt::format(kReadFailed, name, failure->text));
    } else {
      auto& classified = std::get<inspected::Classified>(item.result);
      if (std::holds_alternative<kind::OtherFile>(classified.kind)) {
        FileAttachment file{name, item.path, classified.size, false};
        d.composer_attachments[target].push_back({++d.attachment_counter, std::move(file)});
        continue;
      }
      std::string type;
      if (auto* named = std::get_if<kind::UnsupportedImage>(&classified.kind)) type = named->name;
      if (auto text = attach_files(d, target, name, item.path, std::move(type))) {
        texts.push_back(std::move(*text));
      }
    }
  }
  if (!texts.empty()) {
    d.composer_notice = compose::ComposerNotice{target.first, target.second,
                                                fmt::format("{}", fmt::join(texts, " "))};
  }
  // A draft with attachments takes no link preview.
  if (d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
  cx.notify();
}

std::optional<std::string> attach_files(state::Desktop& d, const Target& target, std::string name,
                                        ImageSource source, std::string unsupported_type) {
  const auto listed = d.composer_attachments.find(target);
  const std::size_t images =
      listed == d.composer_attachments.end() ? 0 : image_count(listed->second);
  if (images >= kMaxImages) {
    return fmt::format(kAttachRefused, name, fmt::format(kImageLimitReason, kMaxImages));
  }
  d.composer_send_options.try_emplace(target, default_options(d));
  const std::uint64_t id = ++d.attachment_counter;
  d.composer_attachments[target].push_back(
      {id, ImageAttachment{std::move(name), std::move(source), std::move(unsupported_type),
                           prep::Preparing{}}});
  return prepare_attachment(d, target, id);
}

std::optional<std::string> prepare_attachment(state::Desktop& d, const Target& target,
                                              std::uint64_t id) {
  ImageOptions options = default_options(d);
  if (auto it = d.composer_send_options.find(target); it != d.composer_send_options.end()) {
    options = it->second;
  }
  bool allow_html = true;
  std::uint32_t image_length = client::chat::kDefaultHtmlLimit;
  if (const ServerEntry* server = find_server(d, target.first); server && server->server_config) {
    allow_html = server->server_config->allow_html.value_or(true);
    image_length = server->server_config->image_message_length;
  }
  auto listed = d.composer_attachments.find(target);
  if (listed == d.composer_attachments.end()) return std::nullopt;
  Attachment* found = find_attachment(listed->second, id);
  if (found == nullptr || found->image() == nullptr) return std::nullopt;
  ImageAttachment& image = *found->image();
  const bool in_memory = std::holds_alternative<Bytes>(image.source);
  const std::string type = in_memory ? std::string{} : image.unsupported_type;

  const Decision decided = decide(options, transfer_worker_known(), allow_html, type);
  if (const auto* refused = std::get_if<decision::Refuse>(&decided)) {
    return refuse(d, target, id, refused->reason, options.remove_metadata);
  }
  const std::uint8_t mode = std::get<decision::Prepare>(decided).mode;
  if (mode == kModeUnchanged && !in_memory) {
    // Nothing to prepare: the original file is offered as it is.
    const auto& path = std::get<std::filesystem::path>(image.source);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    image.state = prep::AsFile{FileAttachment{image.name, path, ec ? 0 : size, false}};
    return std::nullopt;
  }
  services::AttachmentJob job;
  job.attachment_id = id;
  job.source = image.source;
  job.staging_path = staging_path(d);
  job.mode = mode;
  job.limit = static_cast<std::uint32_t>(byte_budget(state::image_limit_of(image_length)));
  if (!d.attachment_permits) d.attachment_permits = std::make_shared<services::AttachmentPermits>();
  job.permits = d.attachment_permits;
  start_job(d, std::move(job));
  return std::nullopt;
}

std::vector<std::string> stage_attachments(state::Desktop& d, const Target& target,
                                           const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> texts;
  for (const std::uint64_t old_id : ids) {
    const std::uint64_t id = ++d.attachment_counter;
    if (auto listed = d.composer_attachments.find(target); listed != d.composer_attachments.end()) {
      if (Attachment* a = find_attachment(listed->second, old_id); a && a->image()) {
        discard_staged(*a);
        a->id = id;
        a->image()->state = prep::Preparing{};
      }
    }
    if (auto text = prepare_attachment(d, target, id)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<std::string> apply_processed_image(std::vector<Attachment>& list, std::uint64_t id,
                                                 state::AttachmentOutcome outcome,
                                                 bool remove_metadata) {
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const Attachment& a) { return a.id == id && a.image(); });
  if (at == list.end()) {
    // A late result for an id that is gone: its staged copy has no owner.
    if (auto* staged = std::get_if<state::attachment_outcome::Staged>(&outcome)) {
      discard_staged(FileAttachment{{}, staged->path, 0, true});
    }
    return std::nullopt;
  }
  ImageAttachment& image = *at->image();
  if (auto* fitted = std::get_if<state::attachment_outcome::Fitted>(&outcome)) {
    image.state = prep::Inline{std::move(fitted->message), std::move(fitted->preview)};
    return std::nullopt;
  }
  if (auto* staged = std::get_if<state::attachment_outcome::Staged>(&outcome)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(staged->path, ec);
    // Pasted bytes have no file name of their own: the file takes the type its bytes show.
    std::string name = image.name;
    if (const auto* pasted = std::get_if<Bytes>(&image.source)) {
      name = fmt::format("{}.{}", image.name, sniff_image_type(*pasted).value_or("img"));
    }
    image.state = prep::AsFile{FileAttachment{std::move(name), staged->path, ec ? 0 : size, true}};
    return std::nullopt;
  }
  const std::string& reason = std::get<state::attachment_outcome::Failed>(outcome).text;
  // A file on disk whose metadata may go along is offered as it is rather than lost.
  if (const auto* path = std::get_if<std::filesystem::path>(&image.source);
      path && !remove_metadata) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    std::string notice = fmt::format(kGoesAsFile, image.name, reason);
    image.state = prep::AsFile{FileAttachment{image.name, *path, ec ? 0 : size, false}};
    return notice;
  }
  std::string notice = fmt::format(kAttachRefused, image.name, reason);
  list.erase(at);
  return notice;
}

std::vector<std::uint64_t> collect_thumbnails(const std::vector<Attachment>& list) {
  std::vector<std::uint64_t> ids;
  for (const Attachment& a : list) {
    if (a.image()) ids.push_back(a.id);
  }
  return ids;
}

void apply_attachment_processed(state::Desktop& d, state::desktop_event::AttachmentProcessed event,
                                ui::Context<state::Desktop>& cx) {
  const std::uint64_t id = event.attachment_id;
  auto holds = [&](const std::vector<Attachment>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Attachment& a) { return a.id == id; });
  };
  std::optional<std::string> notice;
  std::optional<Target> affected;
  std::optional<compose::PendingSend> taken_out;
  const auto queued =
      std::find_if(d.outgoing_queue.begin(), d.outgoing_queue.end(),
                   [&](const compose::PendingSend& p) { return holds(p.attachments); });
  if (queued != d.outgoing_queue.end()) {
    notice = apply_processed_image(queued->attachments, id, std::move(event.outcome),
                                   queued->options.remove_metadata);
    affected = Target{queued->server_key, queued->conversation};
    if (!holds(queued->attachments)) {
      taken_out = std::move(*queued);
      d.outgoing_queue.erase(queued);
    }
  } else {
    for (auto& [target, list] : d.composer_attachments) {
      if (!holds(list)) continue;
      const auto options = d.composer_send_options.find(target);
      const bool remove =
          options == d.composer_send_options.end() || options->second.remove_metadata;
      notice = apply_processed_image(list, id, std::move(event.outcome), remove);
      affected = target;
      break;
    }
    // Nobody holds the id any more (removed or restaged): a staged copy has no owner.
    const auto* staged = std::get_if<state::attachment_outcome::Staged>(&event.outcome);
    if (!affected && staged != nullptr) discard_staged(FileAttachment{{}, staged->path, 0, true});
  }
  std::erase_if(d.composer_attachments, [](const auto& entry) { return entry.second.empty(); });
  std::vector<std::string> texts;
  if (taken_out) {
    // The composer may have been emptied since: the text comes back with its attachments.
    state::return_queued_text(d, *taken_out, cx);
    const Target target{taken_out->server_key, taken_out->conversation};
    const ImageOptions& current =
        d.composer_send_options.try_emplace(target, default_options(d)).first->second;
    std::vector<std::uint64_t> restage;
    if (!(current == taken_out->options)) restage = collect_thumbnails(taken_out->attachments);
    auto& list = d.composer_attachments[target];
    list.insert(list.begin(), std::make_move_iterator(taken_out->attachments.begin()),
                std::make_move_iterator(taken_out->attachments.end()));
    if (list.empty()) d.composer_attachments.erase(target);
    texts = stage_attachments(d, target, restage);
  }
  state::send_composed_message(d, cx);
  if (notice && affected) {
    texts.insert(texts.begin(), std::move(*notice));
    d.composer_notice = compose::ComposerNotice{affected->first, affected->second,
                                                fmt::format("{}", fmt::join(texts, " "))};
  }
  // A refused image may have left the composer without attachments.
  if (d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
  cx.notify();
}

}  // namespace marvek::desktop::attachments

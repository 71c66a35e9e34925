/*
 * Draws the card for a chat message that offers a file. render_offer_card looks for the transfer
 * entry behind the message, shortens the message to one line when a later one replaces it, and
 * otherwise asks own_offer_actions or offer_actions for a status, buttons and perhaps a progress
 * value to lay out. Drawing only reads the transfer entries; changes start in the button
 * callbacks, which run later and so hold ids and copies instead of pointers into the lists. The
 * wording, percentages and file kinds come from small functions that need no window.
 */
#include "view/transfer/offer_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

#include "base/unicode.hpp"
#include "core/text.hpp"
#include "transfer/downloads.hpp"
#include "transfer/offers.hpp"
#include "transfer/tasks.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::transfer {

namespace {

using namespace ui;
using core::message_text::FileOffer;
using core::message_text::format_size;
namespace download = compose::download;

// Each pair gives the light theme's colour and then the dark one's. resolve() picks one while the
// card is being built, so a card shows a changed theme once it is rendered again.
const ThemedColor kPrimary{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kPrimaryHover{rgb(47, 75, 194), rgb(111, 140, 255)};
const ThemedColor kPrimaryText{rgb(255, 255, 255), rgb(255, 255, 255)};
const ThemedColor kNeutral{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kNeutralHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kNeutralText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kCardBorder{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kCardBg{rgb(242, 243, 246), rgb(22, 26, 34)};
const ThemedColor kNameText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kMetaText{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kTrack{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kReplacedText{rgb(93, 102, 120), rgb(148, 159, 178)};

// There is no default label, so a compiler can warn when a kind is added without a colour. File
// leaves the switch and takes the grey at the end.
ThemedColor kind_colour(OfferKind kind) {
  switch (kind) {
    case OfferKind::Image:
      return {rgb(19, 128, 79), rgb(60, 207, 142)};
    case OfferKind::Audio:
      return {rgb(143, 91, 0), rgb(240, 178, 50)};
    case OfferKind::Video:
      return {rgb(198, 43, 52), rgb(242, 84, 91)};
    case OfferKind::Archive:
      return {rgb(126, 87, 194), rgb(180, 140, 242)};
    case OfferKind::Document:
      return {rgb(59, 91, 219), rgb(91, 124, 250)};
    case OfferKind::File:
      break;
  }
  return {rgb(71, 80, 102), rgb(154, 164, 183)};
}

enum class ControlStyle : std::uint8_t { Primary, Neutral };

// The product of two u64 values needs 128 bits.
__extension__ using Wide = unsigned __int128;

// The row's index is part of the element id, which keeps the same button in two messages apart.
// The label may wrap, and the button may be no wider than its parent, so a long label grows
// downwards in a narrow pane.
AnyElement control(std::string_view id, std::size_t index, std::string_view label,
                   ControlStyle style, Window& window, const WeakEntity<state::Desktop>& handle,
                   view::ButtonAction action) {
  const bool primary = style == ControlStyle::Primary;
  const ElementId element_id(id, index);
  // Resolved here and captured by value, because the hover callback runs after this function has
  // returned.
  const Hsla hover = (primary ? kPrimaryHover : kNeutralHover).resolve();
  Div b =
      div(element_id)
          .flex_shrink_0()
          .min_w(px(0))
          .max_w(relative(1))
          .padding_y(px(6))
          .padding_x(rem(0.75F))
          .rounded(px(6))
          .text_size(rem(0.875F))
          .font_weight(500)
          .cursor_pointer()
          .bg((primary ? kPrimary : kNeutral).resolve())
          .text_color((primary ? kPrimaryText : kNeutralText).resolve())
          .hover([hover](StyleRefiner& s) { s.bg(hover); })
          .role(Role::Button)
          .aria_label(label)
          .child(div("button-label").min_w(px(0)).whitespace_normal().child(std::string(label)));
  return view::three_way(std::move(b), element_id, window, handle, std::move(action));
}

// The callback owns copies of the key and the offer, since the message rows may have changed by
// the time it is pressed. An empty target means that no path has been settled yet; a retry passes
// the path of the failed attempt. The downloads folder is looked up on the press, not while
// drawing.
AnyElement download_button(const OfferMessageKey& key, const FileOffer& offer, std::size_t index,
                           std::string_view label, std::optional<std::filesystem::path> target,
                           Window& window, const WeakEntity<state::Desktop>& handle,
                           bool replace = false) {
  return control(
      "offer-download", index, label, ControlStyle::Primary, window, handle,
      [key, offer, target, replace](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
        download_offer(d, offer, key, target, downloads_dir(transfer_host(d)), cx, replace);
      });
}

AnyElement cancel_button(std::size_t index, std::uint64_t id, Window& window,
                         const WeakEntity<state::Desktop>& handle) {
  return control("offer-cancel", index, "Cancel", ControlStyle::Neutral, window, handle,
                 [id](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                   // The entry is named by id and looked up on the press, as the transfer may have
                   // ended since the card was drawn. Without any entries there is nothing to stop,
                   // and the view is only redrawn.
                   if (auto entries = transfer_entries(d)) {
                     compose::stop_transfer(d, *entries, id, cx);
                   }
                   cx.notify();
                 });
}

// Every byte but the path's slashes and the unreserved ones is escaped: the platform refuses a
// URL with a space or a stray '%', and a '#' or '?' would cut the path short.
std::string file_url(const std::filesystem::path& path) {
  return "file://" + core::text::percent_encode(
                         std::filesystem::absolute(path).lexically_normal().string(), "/");
}

// Empty for a path that names no file, such as "/tmp/dl/" or one ending in "..". File names can
// hold arbitrary bytes on some systems, so the name is made valid UTF-8 before it is shown.
std::string final_name(const std::filesystem::path& target) {
  std::filesystem::path last = target.filename();
  if (last.empty() || last == "." || last == "..") return {};
  return unicode::to_valid_utf8(last.string());
}

// Whether a chat offer is one this entry made: the same file, and a code it had, or its
// withdrawal.
bool entry_made(const compose::OfferEntry& e, const FileOffer& offer) {
  if (!core::message_text::same_offer(FileOffer{e.name, e.code, e.rendezvous, e.size}, offer))
    return false;
  if (offer.code) {
    // An offer can be posted again under a new code, so an older message may carry one the entry
    // no longer uses. All codes it has had are compared, not just the present one.
    for (const std::string& c : e.codes) {
      if (c == *offer.code) return true;
    }
    return false;
  }
  // A message without a code is a withdrawal. It belongs to this entry only once the entry has
  // ended and was announced, so an offer still running never claims the withdrawal of an earlier
  // one.
  return e.ended && e.announced;
}

}  // namespace

// Only the part after the last dot counts: "a.tar.gz" is judged by "gz" and is an archive, and
// ".png" is an image. "README" and "x." have no extension and are plain files.
OfferKind offer_kind(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return OfferKind::File;
  std::string ext(name.substr(dot + 1));
  // All extensions listed below have two to four bytes. A longer one added to a list would never
  // match unless this limit is raised with it.
  if (ext.size() < 2 || ext.size() > 4) return OfferKind::File;
  // Only ASCII letters are lowered, so the result doesn't depend on the locale. Other bytes stay
  // as they are and match nothing in the lists.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (std::string_view e : list) {
      if (e == ext) return true;
    }
    return false;
  };
  if (any({"png", "jpg", "gif", "svg", "bmp", "tif", "jpeg", "webp", "heic", "avif", "tiff"}))
    return OfferKind::Image;
  if (any({"mp3", "wav", "ogg", "m4a", "aac", "flac", "opus"})) return OfferKind::Audio;
  if (any({"mp4", "mkv", "mov", "avi", "webm"})) return OfferKind::Video;
  if (any({"7z", "gz", "xz", "zip", "tar", "tgz", "bz2", "zst", "rar"})) return OfferKind::Archive;
  if (any({"md", "pdf", "txt", "doc", "odt", "rtf", "xls", "ods", "csv", "ppt", "odp", "docx",
           "xlsx", "pptx", "epub"}))
    return OfferKind::Document;
  return OfferKind::File;
}

std::string_view kind_label(OfferKind kind) {
  switch (kind) {
    case OfferKind::Image:
      return "Image";
    case OfferKind::Video:
      return "Video";
    case OfferKind::Audio:
      return "Audio";
    case OfferKind::Archive:
      return "Archive";
    case OfferKind::Document:
      return "Document";
    case OfferKind::File:
      break;
  }
  return "File";
}

// The badge shows any extension of one to four characters, known to offer_kind or not: "main.c"
// gives "C" though its kind is File. "a.torrent" is too long and "x." has nothing after the dot,
// so both give "FILE".
std::string badge_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "FILE";
  const std::string_view ext = name.substr(dot + 1);
  std::string upper;
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < ext.size();) {
    const unicode::Decoded d = unicode::decode(ext, at);
    unicode::append_upper(upper, d.scalar);
    at += d.size;
  }
  // Characters are counted in the upper-cased text, since that is what must fit the badge, and by
  // decoded scalars, as a letter outside ASCII takes several bytes.
  for (std::size_t at = 0; at < upper.size(); ++scalars) at += unicode::decode(upper, at).size;
  return scalars >= 1 && scalars <= 4 ? upper : std::string("FILE");
}

// Rounds down, so 999 of 1000 is 99 and 100 appears only when everything has arrived. An empty
// file counts as complete, which also avoids dividing by zero, and a count above the total is held
// at 100.
std::uint32_t percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  // The cast comes before the multiplication: in 64 bits, done * 100 would wrap from about 1.8e17
  // bytes on.
  const Wide p = static_cast<Wide>(done) * 100 / total;
  return p > 100 ? 100 : static_cast<std::uint32_t>(p);
}

std::string people(std::uint64_t n) {
  return n == 1 ? std::string("1 person") : fmt::format("{} people", n);
}

// The message's code and the entry's state both decide the text. Without a code the offer is
// withdrawn, and a failed, cancelled or never started download then reads as no longer available.
// A download that is running, saved or waiting for another path keeps its own text, because the
// withdrawal doesn't change what the user can do with it. An empty result means the card has no
// status line.
std::string download_status(const FileOffer& offer, const compose::DownloadEntry* entry) {
  const bool code = offer.code.has_value();
  if (entry == nullptr) return code ? std::string() : std::string(kNoLongerAvailable);
  return std::visit(
      [&](const auto& s) -> std::string {
        (void)s;
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, download::Starting>) {
          return "Connecting…";
        } else if constexpr (std::is_same_v<S, download::Receiving>) {
          return fmt::format("Downloading · {} % · {} of {}", percent(s.done, s.total),
                             format_size(s.done), format_size(s.total));
        } else if constexpr (std::is_same_v<S, download::Saving>) {
          return "Saving…";
        } else if constexpr (std::is_same_v<S, download::Saved>) {
          return fmt::format("Saved as {}", final_name(entry->target));
        } else if constexpr (std::is_same_v<S, download::Failed>) {
          return code ? s.text : std::string(kNoLongerAvailable);
        } else if constexpr (std::is_same_v<S, download::SaveFailed>) {
          return s.text;
        } else {
          // Cancelled is the state left for this branch. A new state without a branch of its own
          // would also end up here and read as cancelled.
          return code ? std::string("Download cancelled") : std::string(kNoLongerAvailable);
        }
      },
      entry->state);
}

// The first matching case wins: an ended offer says so even if receivers are still listed, and a
// missing code matters only while nobody is receiving. With receivers at 40 % and 75 % and one
// finished download the text is "Sending to 2 people · 40 %, 75 % · sent to 1 person".
std::string own_offer_status(const compose::OfferEntry& e) {
  std::string status;
  if (e.ended) {
    status = e.stopped_for_relay_only ? kStoppedForRelayOnly : kNoLongerAvailable;
  } else if (!e.receivers.empty()) {
    std::vector<std::string> each;
    for (const auto& [number, r] : e.receivers) {
      each.push_back(fmt::format("{} %", percent(r.done, r.total)));
    }
    status = fmt::format("Sending to {} · {}", people(e.receivers.size()), fmt::join(each, ", "));
  } else if (!e.code) {
    status = "Preparing…";
  } else {
    status = "Waiting for someone to download";
  }
  // The count of finished downloads is added to an ended offer too, while the last error is shown
  // only as long as the offer runs.
  if (e.completed > 0) status = fmt::format("{} · sent to {}", status, people(e.completed));
  if (!e.ended && e.last_error) status = fmt::format("{} ({})", status, *e.last_error);
  return status;
}

// The plain mean of the receivers' whole percentages, each weighing the same: 40 and 75 give
// 0.575. Without receivers there is no bar at all, and the early return also keeps the division
// from meeting a zero.
std::optional<float> own_offer_progress(const compose::OfferEntry& e) {
  if (e.ended || e.receivers.empty()) return std::nullopt;
  std::uint64_t sum = 0;
  for (const auto& [number, r] : e.receivers) sum += percent(r.done, r.total);
  return static_cast<float>(sum) / static_cast<float>(e.receivers.size()) / 100.0F;
}

bool ended_before_offer(const compose::DownloadEntry& entry,
                        const client::client::ConversationRecord& conversation, std::size_t index) {
  // A download still under way, or one whose file could not be saved, keeps its entry whatever
  // came earlier in the conversation, because its card still needs the Cancel or "Save as…"
  // button.
  if (!std::holds_alternative<download::Failed>(entry.state) &&
      !std::holds_alternative<download::Cancelled>(entry.state) &&
      !std::holds_alternative<download::Saved>(entry.state))
    return false;
  const auto& row = conversation.rows[index];
  // The test happens before the decrement, so the unsigned index visits row 0 and then stops, and
  // for index 0 the body never runs. The row at index must hold an offer, as it is dereferenced
  // here; render_offer_card checks that before calling.
  for (std::size_t earlier = index; earlier-- > 0;) {
    const auto& before = conversation.rows[earlier];
    if (before.author != row.author || !before.offer ||
        !core::message_text::same_offer(*before.offer, *row.offer))
      continue;
    if (!before.offer->code) return true;
    if (before.offer->code == entry.code) return false;
  }
  return false;
}

OfferActions unavailable_actions() { return {std::string(kNoLongerAvailable), {}, std::nullopt}; }

// Pairs the text from download_status with the buttons for the same state. The entry is read only
// during this call: the callbacks take its id, target or name by value, so they don't depend on
// the entry staying where it is.
OfferActions offer_actions(OfferMessageKey key, const FileOffer& offer,
                           const compose::DownloadEntry* entry, std::size_t index, Window& window,
                           const WeakEntity<state::Desktop>& handle) {
  OfferActions out{download_status(offer, entry), {}, std::nullopt};
  const bool code = offer.code.has_value();
  // Never downloaded here: one button while the offer has a code, and for a withdrawn offer just
  // the status.
  if (entry == nullptr) {
    if (code) {
      out.controls.push_back(
          download_button(key, offer, index, "Download", std::nullopt, window, handle));
    }
    return out;
  }
  const std::uint64_t id = entry->id;
  // Saving has no branch and so no buttons. A state added later would compile and silently get
  // none either, so it needs a look here as well as in download_status.
  std::visit(
      [&](const auto& s) {
        (void)s;
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, download::Starting>) {
          out.controls.push_back(cancel_button(index, id, window, handle));
        } else if constexpr (std::is_same_v<S, download::Receiving>) {
          // Uses the same whole percentage as the status text, so that bar and number agree: 1 of
          // 3 bytes is 33 % in both.
          out.progress = static_cast<float>(percent(s.done, s.total)) / 100.0F;
          out.controls.push_back(cancel_button(index, id, window, handle));
        } else if constexpr (std::is_same_v<S, download::Saved>) {
          const std::filesystem::path target = entry->target;
          out.controls.push_back(
              control("offer-open", index, "Open", ControlStyle::Primary, window, handle,
                      [target](state::Desktop&, Window&, Context<state::Desktop>& cx) {
                        cx.app().open_url(file_url(target));
                      }));
          out.controls.push_back(
              control("offer-reveal", index, "Show in folder", ControlStyle::Neutral, window,
                      handle, [target](state::Desktop&, Window&, Context<state::Desktop>& cx) {
                        // Opens the folder that holds the file; the file itself isn't passed on.
                        cx.app().open_url(file_url(target.parent_path()));
                      }));
        } else if constexpr (std::is_same_v<S, download::Failed>) {
          // A retry needs a code. It hands over the failed attempt's path and replace flag, while
          // a download started again after a cancellation begins without either.
          if (code) {
            out.controls.push_back(download_button(key, offer, index, "Try again", entry->target,
                                                   window, handle, entry->replace));
          }
        } else if constexpr (std::is_same_v<S, download::SaveFailed>) {
          // The suggested name is the one from the offer message, copied since the entry may be
          // gone when the button is pressed.
          const std::string name = entry->message.name;
          out.controls.push_back(
              control("offer-save", index, "Save as…", ControlStyle::Primary, window, handle,
                      [name, id](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                        choose_save_path(d, id, name, downloads_dir(transfer_host(d)), cx);
                      }));
        } else if constexpr (std::is_same_v<S, download::Cancelled>) {
          if (code) {
            out.controls.push_back(
                download_button(key, offer, index, "Download", std::nullopt, window, handle));
          }
        }
      },
      entry->state);
  return out;
}

OfferActions own_offer_actions(const compose::OfferEntry& e, std::size_t index, Window& window,
                               const WeakEntity<state::Desktop>& handle) {
  OfferActions out{own_offer_status(e), {}, own_offer_progress(e)};
  // Stopping is possible from "Preparing…" on, before a code exists. stop_transfer is the call
  // that cancel_button makes for downloads, and the id alone tells it which transfer is meant.
  if (!e.ended) {
    const std::uint64_t id = e.id;
    out.controls.push_back(control("offer-stop", index, "Stop offering", ControlStyle::Neutral,
                                   window, handle,
                                   [id](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                                     if (auto entries = transfer_entries(d))
                                       compose::stop_transfer(d, *entries, id, cx);
                                     cx.notify();
                                   }));
  }
  return out;
}

// Returns nothing for an index past the rows or a message without an offer, so the caller can try
// any row. Otherwise it settles in this order whether the offer was made here, whether a later
// message replaces it, and which actions it gets. The second step uses the entry found by the
// first.
std::optional<AnyElement> render_offer_card(const state::Desktop& desktop,
                                            const client::client::ServerEntry& server,
                                            const client::client::ConversationRecord& conversation,
                                            std::size_t index, Window& window,
                                            const WeakEntity<state::Desktop>& handle) {
  if (index >= conversation.rows.size() || !conversation.rows[index].offer) return std::nullopt;
  const auto& row = conversation.rows[index];
  const FileOffer& offer = *row.offer;
  const std::shared_ptr<compose::TransferEntries> entries = transfer_entries(desktop);

  const compose::OfferEntry* own = nullptr;
  if (entries) {
    // Searched from the back, so that the newest entry wins when the same file was offered more
    // than once. The pointer leads into the list, which the shared pointer above keeps alive for
    // the whole call.
    for (auto it = entries->offers.rbegin(); it != entries->offers.rend(); ++it) {
      if (it->conversation.first == server.id && it->conversation.second == conversation.id &&
          entry_made(*it, offer)) {
        own = &*it;
        break;
      }
    }
  }

  // Only later messages by the same author can replace this one. If rows 4 and 7 offer the same
  // file, row 4 shrinks to the "updated below" line and row 7 carries the card, so the buttons
  // appear once.
  for (std::size_t later = index + 1; later < conversation.rows.size(); ++later) {
    const auto& next = conversation.rows[later];
    if (next.author != row.author || !next.offer) continue;
    // For an offer made here, the later message must come from the same entry, by one of its codes
    // or its withdrawal; a separate offer of the same file leaves this card alone. For other
    // people's offers there is no entry to ask, so the same file is enough.
    const bool supersedes = own != nullptr ? entry_made(*own, *next.offer)
                                           : core::message_text::same_offer(*next.offer, offer);
    if (!supersedes) continue;
    return AnyElement(
        div()
            .text_size(rem(0.875F))
            .text_color(kReplacedText.resolve())
            .break_words()
            .child(div(ElementId("offer-replaced", index))
                       .child(fmt::format("\U0001F4CE {} \u00B7 updated below", offer.name))));
  }

  OfferActions actions;
  if (own != nullptr) {
    actions = own_offer_actions(*own, index, window, handle);
  } else {
    // A message under the user's own name without an entry can be neither stopped nor downloaded,
    // so it gets a status and no buttons. The contains() test must come first, since at() throws
    // for a session that isn't in the list.
    const bool mine = server.own_session && server.users.contains(*server.own_session) &&
                      server.users.at(*server.own_session).name == row.author;
    if (mine) {
      actions = unavailable_actions();
    } else {
      // The key has no code in it, so a download stays attached to its message when the offer is
      // repeated under another code. The size goes in as display text, and the download button
      // passes on this same key.
      OfferMessageKey key{server.id, row.author, offer.name, format_size(offer.size),
                          conversation.id};
      const compose::DownloadEntry* download = nullptr;
      if (entries) {
        for (const auto& d : entries->downloads) {
          if (d.message == key) {
            download = &d;
            break;
          }
        }
      }
      // With the entry dropped, the card looks as if the file had never been downloaded: a
      // Download button and no status while the offer has a code.
      if (download != nullptr && ended_before_offer(*download, conversation, index)) {
        download = nullptr;
      }
      actions = offer_actions(std::move(key), offer, download, index, window, handle);
    }
  }

  const OfferKind kind = offer_kind(offer.name);
  const Hsla colour = kind_colour(kind).resolve();
  // The badge's background is the text's own colour at a fifth of its opacity, so the two match in
  // either theme.
  Hsla badge_bg = colour;
  badge_bg.a = 0.2F;
  const std::string meta = fmt::format("{} · {}", format_size(offer.size), row.author);
  // A screen reader hears the whole card as one sentence, including the status, which is otherwise
  // a separate element further down.
  const std::string label = fmt::format("{} {}, {}, from {}. {}", kind_label(kind), offer.name,
                                        format_size(offer.size), row.author, actions.status);

  // Text and buttons share a wrapping row. The text column asks for 120 px and grows from there,
  // so in a narrow pane the buttons move below it. The zero minimum width lets the column shrink
  // below the name's length, without which the ellipsis would never appear.
  Div body =
      div()
          .flex()
          .flex_row()
          .flex_wrap()
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(px(120))
          .min_w(px(0))
          .min_h(px(0))
          .items_center()
          .gap_x(rem(0.75F))
          .gap_y(rem(0.5F))
          .child(div()
                     .flex_grow(1)
                     .flex_basis(px(120))
                     .min_w(px(0))
                     .flex()
                     .flex_col()
                     .child(div()
                                .whitespace_nowrap()
                                .overflow_hidden()
                                .text_ellipsis()
                                .font_weight(600)
                                .text_color(kNameText.resolve())
                                .child(div(ElementId("offer-name", index)).child(offer.name)))
                     .child(div()
                                .text_size(rem(0.75F))
                                .text_color(kMetaText.resolve())
                                .child(div(ElementId("offer-meta", index)).child(meta))));
  // The controls are moved out here; only the status and progress of actions are used after this.
  for (AnyElement& c : actions.controls) body.child(std::move(c));

  Div card = div(ElementId("offer", index))
                 .flex()
                 .flex_col()
                 .gap(rem(0.5F))
                 .padding(rem(0.75F))
                 .w(relative(1))
                 .min_w(px(0))
                 .max_w(px(480))
                 .rounded(px(8))
                 .border(px(1))
                 .border_color(kCardBorder.resolve())
                 .bg(kCardBg.resolve())
                 .role(Role::Group)
                 .aria_label(label)
                 .child(div()
                            .flex()
                            .flex_row()
                            .flex_wrap()
                            .items_center()
                            .w(relative(1))
                            .min_w(px(0))
                            .gap(rem(0.75F))
                            .child(div()
                                       .w(px(40))
                                       .h(px(40))
                                       .max_w(relative(1))
                                       .flex_shrink_0()
                                       .rounded(px(6))
                                       .bg(badge_bg)
                                       .flex()
                                       .items_center()
                                       .justify_center()
                                       .text_size(rem(0.75F))
                                       .font_weight(700)
                                       .text_color(colour)
                                       .child(badge_text(offer.name)))
                            .child(std::move(body)));
  if (actions.progress) {
    // The value is a relative width below, so it is held between 0 and 1 to keep the fill inside
    // its track. The spoken percentage is rounded, because the float product can land just under
    // the whole number.
    const float p = std::clamp(*actions.progress, 0.0F, 1.0F);
    card.child(div(ElementId("offer-progress", index))
                   .w(relative(1))
                   .h(px(4))
                   .rounded(px(9999))
                   .bg(kTrack.resolve())
                   .overflow_hidden()
                   .aria_label(fmt::format("{} %", static_cast<int>(std::lround(p * 100.0F))))
                   .aria_value(AccessibleValue{p * 100.0, 0, 100, 0})
                   .child(div().w(relative(p)).h_full().rounded(px(9999)).bg(kPrimary.resolve())));
  }
  // The status is empty for someone else's offer that has a code and no download yet. Leaving the
  // element out also avoids the column's gap below the buttons.
  if (!actions.status.empty()) {
    card.child(div(ElementId("offer-status", index))
                   .text_size(rem(0.875F))
                   .text_color(kMetaText.resolve())
                   .role(Role::Status)
                   // "Saved as" a long name without spaces went past the card's edge.
                   .break_words()
                   .child(div(ElementId("offer-status-text", index)).child(actions.status)));
  }
  return AnyElement(std::move(card));
}

}  // namespace marvek::desktop::transfer

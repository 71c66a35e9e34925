/*
 * Runs the quick finder and the voice place on top of the client's server list. The finder is an
 * optional held outside the Desktop: a row is chosen by key or click, copied out, the finder
 * closed, and the row's server looked up again before a conversation is opened or a channel
 * joined. The selection is kept as a key and not as an index, so it survives a change of the rows.
 * The voice handlers likewise resolve their target against the current servers on each call.
 */
#include "handlers/finder_search.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "selection/selection.hpp"
#include "settings/view.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::handlers {
namespace {

namespace finder = client::finder;

// Results name their server by id, since its position can change between the search and the click.
// The index returned holds only until the server list changes.
std::optional<std::size_t> server_row(const state::Desktop& desktop, std::string_view id) {
  const auto& servers = desktop.client.servers;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].id == id) return i;
  }
  return std::nullopt;
}

std::string_view kind_text(std::uint32_t kind) {
  if (kind == finder::kPersonItem) return "person";
  if (kind == finder::kDirectItem) return "direct conversation";
  return "channel";
}

}  // namespace

// The kind fills the upper 32 bits and the id the lower: kind 2 with id 5 gives 0x200000005.
// Casting the id to 32 unsigned bits first keeps the sign of a negative id from spreading over the
// kind.
FinderKey finder_key(const finder::FinderItem& item) {
  return {item.server_id,
          (std::uint64_t{item.item_kind} << 32) | static_cast<std::uint32_t>(item.item_id)};
}

// The finder and its layer flag change together; clearing only one would leave the root view's
// record at odds with the finder.
void close_finder(state::Desktop& desktop, std::optional<Finder>& finder) {
  finder.reset();
  desktop.root_view.layers.finder = false;
}

bool finder_key_down(state::Desktop& desktop, std::optional<Finder>& finder,
                     const ui::KeyDownEvent& event) {
  const std::string& key = event.keystroke.key;
  if (key == "escape") {
    close_finder(desktop, finder);
  } else if (key == "pageup") {
    move_selection(finder, -kFinderPage);
  } else if (key == "pagedown") {
    move_selection(finder, kFinderPage);
  } else {
    return false;
  }
  return true;
}

// Without a selection, or with one whose row has gone, counting starts at row 0, so a step of +1
// selects the second row.
void move_selection(std::optional<Finder>& finder, std::int64_t step) {
  if (!finder || finder->rows.empty()) return;
  std::int64_t current = 0;
  if (finder->selected) {
    for (std::size_t i = 0; i < finder->rows.size(); ++i) {
      if (finder_key(finder->rows[i]) == *finder->selected) {
        current = static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  // The sum is signed so that a step above the top becomes negative and is raised to 0. With 20
  // rows, 15 plus 8 gives 23 and is cut to 19; the ends do not wrap round.
  const auto last = static_cast<std::int64_t>(finder->rows.size()) - 1;
  const auto index =
      static_cast<std::size_t>(std::min(std::max<std::int64_t>(current + step, 0), last));
  finder->selected = finder_key(finder->rows[index]);
  finder->list_scroll.scroll_to_item(index);
}

// Resolves the row, closes the finder, then acts by kind. A row index out of range leaves the
// finder open, whereas a server or person that has gone is noticed only after it has closed.
void open_result(state::Desktop& desktop, std::optional<Finder>& finder,
                 std::optional<std::size_t> index, bool join, ui::Context<state::Desktop>& cx) {
  if (!finder) return;
  if (!index) {
    // Without a selection among the rows, the first one.
    if (finder->rows.empty()) return;
    index = 0;
    if (finder->selected) {
      for (std::size_t i = 0; i < finder->rows.size(); ++i) {
        if (finder_key(finder->rows[i]) == *finder->selected) {
          index = i;
          break;
        }
      }
    }
  }
  if (*index >= finder->rows.size()) return;
  // This must be a copy: closing the finder destroys the rows it comes from.
  const finder::FinderItem item = finder->rows[*index];
  close_finder(desktop, finder);
  const auto row = server_row(desktop, item.server_id);
  if (!row) return;
  if (item.item_kind == finder::kPersonItem) {
    // For a person the item id is their session on that server, not a conversation id.
    const auto session = static_cast<std::uint32_t>(item.item_id);
    if (!join) {
      state::open_user_conversation(desktop, *row, session, cx);
      return;
    }
    // Joining a person goes to the conversation of the channel they are in.
    const auto& entry = desktop.client.servers[*row];
    const auto user = entry.users.find(session);
    if (user == entry.users.end()) return;
    for (const auto& c : entry.conversations) {
      if (c.target.kind == client::client::ConversationTarget::Kind::Channel &&
          c.target.id == user->second.channel) {
        state::open_conversation(desktop, *row, c.id, cx);
        return;
      }
    }
    return;
  }
  // Opening comes first and happens with or without `join`; the checks below decide only whether a
  // join is sent as well.
  state::open_conversation(desktop, *row, item.item_id, cx);
  if (!join) return;
  const auto& entry = desktop.client.servers[*row];
  const auto conversation = std::find_if(entry.conversations.begin(), entry.conversations.end(),
                                         [&](const auto& c) { return c.id == item.item_id; });
  if (conversation == entry.conversations.end()) return;
  if (conversation->target.kind != client::client::ConversationTarget::Kind::Channel) return;
  const std::uint32_t channel = conversation->target.id;
  // Being in the channel already sends nothing. When the own session or its user entry is not
  // known, the join is sent.
  if (entry.own_session) {
    const auto own = entry.users.find(*entry.own_session);
    if (own != entry.users.end() && own->second.channel == channel) return;
  }
  client::client::join_channel(desktop.client, *row, channel);
}

void finder_row_click(state::Desktop& desktop, std::optional<Finder>& finder, std::size_t index,
                      const ui::ClickEvent& event, ui::Context<state::Desktop>& cx) {
  // Shift is taken from the press that started the click.
  open_result(desktop, finder, index, event.down.modifiers.shift, cx);
}

void finder_join_click(state::Desktop& desktop, std::optional<Finder>& finder, std::size_t index,
                       ui::Context<state::Desktop>& cx) {
  open_result(desktop, finder, index, true, cx);
}

// Works out the full text each time and compares it with the last one handed over, so the caller
// can ask on every render and gets a text only on a change.
std::optional<std::string> finder_status_update(Finder& finder) {
  // The selection follows its result; when that result left the list the first row is current.
  const finder::FinderItem* highlighted = finder.rows.empty() ? nullptr : &finder.rows.front();
  if (finder.selected) {
    for (const auto& row : finder.rows) {
      if (finder_key(row) == *finder.selected) {
        highlighted = &row;
        break;
      }
    }
  }
  std::string text;
  if (highlighted != nullptr) {
    text = fmt::format("Find a channel or person: {} {}, {} ({}) highlighted", finder.rows.size(),
                       finder.rows.size() == 1 ? "result" : "results", highlighted->title,
                       kind_text(highlighted->item_kind));
  } else if (unicode::trim_white_space(finder.query).empty()) {
    text = "Find a channel or person";
  } else {
    text = "Find a channel or person: no results";
  }
  if (text == finder.last_status) return std::nullopt;
  finder.last_status = text;
  return text;
}

void voice_place_open(state::Desktop& desktop, const voice::VoiceTarget& target,
                      ui::Context<state::Desktop>& cx) {
  voice::open_voice_target(target, desktop, cx);
}

bool voice_hang_up(state::Desktop& desktop, const voice::VoiceTarget& target) {
  // `row` has a meaning only when `found` is true, so the check must precede its use.
  const auto [found, row] = voice::find_voice_target(target, desktop.client.servers);
  if (!found) return false;
  client::client::disconnect_server(desktop.client, row);
  return true;
}

bool voice_audio_issue(state::Desktop& desktop, const voice::VoiceTarget& target,
                       ui::Context<state::Desktop>& cx) {
  const auto [found, row] = voice::find_voice_target(target, desktop.client.servers);
  if (!found) return false;
  // The lookup above guards both steps: a target that has gone neither changes the conversation
  // nor opens the settings.
  voice::open_voice_target(target, desktop, cx);
  state::open_settings(desktop, cx);
  return true;
}

}  // namespace marvek::desktop::handlers

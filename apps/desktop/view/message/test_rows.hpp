#pragma once

// The message rows of the selected conversation of the first server, as a 600 px column without
// the list around them, for tests that draw rows through a MessageHost.

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/message/row.hpp"

namespace marvek::desktop::view::testing {

inline ui::Div conversation_rows(const state::Desktop& d, ui::Window& window, ui::App& app,
                                 const ui::WeakEntity<state::Desktop>& handle) {
  ui::Div list = ui::div("list").w(ui::px(600)).flex().flex_col();
  const auto& server = d.client.servers[0];
  const auto& conversation = server.conversations[0];
  for (std::size_t i = 0; i < conversation.rows.size(); ++i)
    list.child(message_row(d, server, conversation, i, nullptr, false, window, app, handle));
  return list;
}

}  // namespace marvek::desktop::view::testing

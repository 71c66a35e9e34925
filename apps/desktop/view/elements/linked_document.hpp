#pragma once

// A server's rendered text drawn as a message body is, with its styles, and with acting links:
// a user's comment, a channel's description, the welcome text. The drawing registers the link
// token of what the text belongs to, and a pressed link opens only while that token is still
// current.

#include <memory>
#include <vector>

#include "client/client/model.hpp"
#include "selection/link_registration.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

// The document's parts in one column with the id `id`, which takes the clicks on its links.
ui::AnyElement linked_document(ui::ElementId id, state::Desktop& desktop,
                               const ui::WeakEntity<state::Desktop>& weak,
                               std::shared_ptr<const PreparedDocument> document,
                               const client::client::ServerEntry& entry,
                               document_links::LinkElement element, ui::App& app);

}  // namespace marvek::desktop::view

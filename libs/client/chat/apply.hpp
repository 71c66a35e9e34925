#pragma once

// The chat model's share of the update application: chat messages, history pages, recovery
// batches, history failures and message changes, each applied from the payload it carries.

#include "client/client/model.hpp"
#include "client/client/update_records.hpp"

namespace marvek::client::chat {

// Updates of other kinds, and updates without a payload, change nothing here.
void apply_handed_on(client::Client& client, client::ClientUpdate update);

}  // namespace marvek::client::chat

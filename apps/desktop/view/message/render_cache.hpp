#pragma once

// The rows' render cache: each message body laid out once per revision into the display form
// the rows draw (document/layout), with its time label, formatted again after local midnight.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "client/client/model.hpp"
#include "ipc/records/content.hpp"
#include "state/desktop.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

// A message body as a document when the content worker could not render it: its text parts as
// one paragraph, each web or voice-server address in it a link.
ipc::records::Document message_document(const client::timeline::MessageRow& row);

// The local ids of every row the model holds, in any conversation of any server.
std::unordered_set<std::uint64_t> live_row_ids(const state::Desktop& desktop);

// Lays out every row of `conversation` missing from the cache or changed since (its revision),
// from its rendered body (else from `message_document`), keeping the entry's measured height and
// expanded flag. As the cache grows, the entries of rows that are gone go, and with them the
// pane's heights of those rows and of notices that are gone. Returns the rows laid out again
// whose links changed (in target or place), whose link focus no longer names the same link.
std::vector<std::uint64_t> refresh_message_cache(
    state::Desktop& desktop, const client::client::ConversationRecord& conversation,
    std::int64_t now_ms);

// Whether the local day has changed since the cache's last refresh, so that its "Today" and
// "Yesterday" labels are out of date.
bool labels_outdated(const state::Desktop& desktop, std::int64_t now_ms);

}  // namespace marvek::desktop::view

/*
 * Fetches the ACLs around the edited channel and keeps them in a record tied to one editor
 * generation. advance_subchannel_check chooses the next channel and sends its query;
 * take_check_reply matches the answer by number, stores it and calls advance again, so the two
 * drive each other until nothing is due or an error is set. The ancestors must be complete before
 * subchannels are asked for. There is no separate cursor: the sizes of parents and results are the
 * index of the next channel, so each answer must be stored in asking order.
 */
#include "acl/parents.hpp"

#include <algorithm>
#include <deque>

#include "acl/editor_cell.hpp"
#include "acl/lookups.hpp"
#include "acl/send.hpp"
#include "acl/tasks.hpp"
#include "session/connection/acl.hpp"

namespace marvek::acl_editor::parents {

namespace {

using client::client::ConversationRecord;
using Kind = client::client::ConversationTarget::Kind;

bool is_channel(const ConversationRecord& c) { return c.target.kind == Kind::Channel; }

// Linear search; the pointer aims into server.conversations and holds only while that vector is
// unchanged.
const ConversationRecord* channel_record(const client::client::ServerEntry& server,
                                         std::uint32_t channel) {
  for (const ConversationRecord& c : server.conversations) {
    if (is_channel(c) && c.target.id == channel) return &c;
  }
  return nullptr;
}

// The editor the check may act for, with its server row and channel.
std::optional<state::CurrentEditor> checked_editor(state::Desktop& desktop,
                                                   std::uint64_t generation) {
  // editor_for rejects a closed, detached or outdated editor; current_editor then supplies the row
  // and channel that it does not return.
  if (editor_for(desktop, generation) == nullptr) return std::nullopt;
  return state::current_editor(desktop);
}

}  // namespace

// The record is a function-local static, so it outlives the editor it was filled for.
CheckState& check_state(std::uint64_t generation) {
  static CheckState state;
  return editor_cell(state, generation);
}

std::optional<std::vector<std::uint32_t>> ancestor_chain(const client::client::ServerEntry& server,
                                                         std::uint32_t channel) {
  std::vector<std::uint32_t> chain;
  // The root has no parent to look up, so it gets an empty chain, which callers must tell apart
  // from nullopt.
  if (channel == 0) return chain;
  if (server.conversations.empty()) return std::nullopt;
  std::uint32_t at = channel;
  while (true) {
    const ConversationRecord* record = channel_record(server, at);
    if (record == nullptr || !record->parent) return std::nullopt;
    chain.push_back(*record->parent);
    // The size limit also ends a loop in the parent links: a channel 9 naming itself as parent
    // would otherwise never reach 0.
    if (*record->parent == 0 || chain.size() >= kMaxAncestors) break;
    at = *record->parent;
  }
  // The walk climbs from the channel, so 5 under 3 under 2 under the root collects {3, 2, 0},
  // turned here into {0, 2, 3}.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

PermissionTree permission_tree(const ParentLists& parents, const core::admin::AclSnapshot& acl,
                               const std::vector<SubchannelResult>* subchannels,
                               const core::access::AclSubject& subject) {
  PermissionTree tree;
  std::optional<std::uint32_t> parent;
  // Each id becomes the parent of the next: lists for 0, 2 and 3 give 0 without a parent, 2 under
  // 0 and 3 under 2, leaving 3 as the parent of the edited channel.
  for (const auto& [id, list] : parents) {
    add_tree_node(tree, id, list, parent);
    parent = id;
  }
  add_tree_node(tree, acl.channel_id, acl, parent);
  if (subchannels != nullptr) {
    for (const SubchannelResult& sub : *subchannels) {
      // A refused subchannel has no list and adds no node.
      if (sub.acl) add_tree_node(tree, sub.channel, *sub.acl, sub.parent);
    }
  }
  add_group_probe(tree, acl.channel_id, subject);
  return tree;
}

std::vector<ChannelPair> collect_subchannels(const client::client::ServerEntry& server,
                                             std::uint32_t channel) {
  std::vector<ChannelPair> out;
  std::deque<std::uint32_t> queue = {channel};
  while (!queue.empty()) {
    const std::uint32_t taken = queue.front();
    queue.pop_front();
    for (const ConversationRecord& c : server.conversations) {
      // Tested before each append, so the result can reach 65 pairs but not more; this also bounds
      // the walk if parent links form a loop.
      if (out.size() > kMaxSubchannels) return out;
      if (!is_channel(c) || c.parent != taken || c.target.id == taken) continue;
      out.emplace_back(c.target.id, taken);
      queue.push_back(c.target.id);
    }
  }
  return out;
}

void advance_subchannel_check(state::Desktop& desktop, std::uint64_t generation) {
  const auto found = checked_editor(desktop, generation);
  if (!found) return;
  CheckState& check = check_state(generation);
  // While an account lookup is out the connection refuses every ACL query at once: asking now
  // would only record refusals. That holds for one the editor gave up but the connection still
  // runs, and for one waiting to go out. The lookup's end resumes the check.
  if (check.pending || check.error || found->editor->pending_lookup || lookup_running(generation)) {
    return;
  }
  const client::client::ServerEntry& server = desktop.client.servers[found->row];
  std::optional<std::uint32_t> next;
  if (!check.parents_complete) {
    const auto chain = ancestor_chain(server, found->channel);
    if (!chain) {
      check.error = std::string(kPlaceUnknown);
      return;
    }
    // With chain {0, 2, 3} and one list stored, index 1 asks for channel 2. The root's empty chain
    // completes without any query.
    if (check.parents.size() < chain->size()) {
      next = (*chain)[check.parents.size()];
    } else {
      // Set before the callback, so the summary is computed with the ancestors marked complete.
      // Subchannels wait for a later call.
      check.parents_complete = true;
      if (desktop.calls.recompute_effect_summary) {
        desktop.calls.recompute_effect_summary(*found->editor);
      }
      return;
    }
  } else {
    const auto& draft = found->editor->model.draft;
    if (!draft || !core::admin::is_modified(*draft)) return;  // resumes with the next change
    const bool collected = !check.subchannels;
    // Collected once and then kept, because results.size() indexes this list and a new order would
    // shift the index.
    if (collected) check.subchannels = collect_subchannels(server, found->channel);
    const std::size_t done = check.results.size();
    // The second bound keeps a 65th pair from being queried; it only shows that there are more.
    if (done < check.subchannels->size() && done < kMaxSubchannels) {
      next = (*check.subchannels)[done].first;
    } else {
      // With nothing to ask, no reply will come to trigger the recomputation, so the fresh, empty
      // list is reported here.
      if (collected && desktop.calls.recompute_effect_summary) {
        desktop.calls.recompute_effect_summary(*found->editor);
      }
      return;
    }
  }
  const std::uint64_t query = state::next_query_number();
  auto sent =
      send_query(desktop, generation, session::connection::command::QueryAclTracked{query, *next});
  if (!checked_editor(desktop, generation)) return;  // the send gave the editor up
  if (sent) {
    check.pending = std::pair{*next, query};
  } else {
    // A failed send is not retried: the error blocks later calls until the record starts afresh.
    check.error = sent.error();
  }
}

void take_check_reply(state::Desktop& desktop, std::uint64_t generation, std::size_t row) {
  const auto found = checked_editor(desktop, generation);
  if (!found || row >= desktop.client.servers.size()) return;
  CheckState& check = check_state(generation);
  const auto& reply = desktop.client.servers[row].acl_reply;
  // The reply is left in the server entry, so this may see it again; once pending is cleared or
  // holds a newer number, it is ignored.
  if (!check.pending || !reply || reply->query != check.pending->second) return;
  const std::uint32_t channel = check.pending->first;
  std::optional<core::admin::AclSnapshot> acl;
  std::string refused;
  if (const auto* report = std::get_if<session::connection::AclReport>(&reply->result)) {
    acl = session::connection::acl_snapshot(*report);
  } else {
    refused = std::get<std::string>(reply->result);
  }
  // Must precede the advance below, which returns at once while a query is pending.
  check.pending.reset();
  // A lookup asked for meanwhile goes first: the check would ask its next query at once.
  send_waiting_lookup(desktop, generation);
  if (!check.parents_complete) {
    // An ancestor cannot be skipped, since the next index and the tree's parent links both rely on
    // an unbroken chain.
    if (!acl) {
      check.error = std::move(refused);
      return;
    }
    check.parents.emplace_back(channel, std::move(*acl));
  } else {
    const auto& list = check.subchannels;
    const auto pair = list ? std::find_if(list->begin(), list->end(),
                                          [&](const ChannelPair& p) { return p.first == channel; })
                           : std::vector<ChannelPair>::const_iterator{};
    // Testing list first keeps the default-constructed iterator from being compared when nothing
    // was collected.
    if (list && pair != list->end()) {
      check.results.push_back({channel, pair->second, std::move(acl)});  // a refusal counts
    }
    if (desktop.calls.recompute_effect_summary) {
      desktop.calls.recompute_effect_summary(*found->editor);
    }
  }
  advance_subchannel_check(desktop, generation);
}

void install_parent_check(state::DesktopCalls& calls) {
  calls.collect_subchannel_replies = take_check_reply;
  calls.advance_subchannel_check = advance_subchannel_check;
}

}  // namespace marvek::acl_editor::parents

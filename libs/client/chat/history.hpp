#pragma once

// Pages of local and server history applied to the conversation they were asked for, while it
// is still the open one, and the recovery that walks the server's history forward after a
// reconnect within its step, byte and time budgets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/chat/records.hpp"
#include "client/client/model.hpp"

namespace marvek::client::chat {

using client::Client;
using client::ServerEntry;

inline constexpr std::size_t kMaxBatchChanges = 50;
inline constexpr std::uint64_t kMaxBatchBytes = 2'461'696;
inline constexpr std::uint64_t kMaxRunBytes = 4'194'304;
inline constexpr std::uint64_t kRunAskBytes = 1'732'608;
inline constexpr std::uint8_t kMaxRunSteps = 16;
inline constexpr std::uint64_t kRunTimeMs = 30'000;
inline constexpr std::uint64_t kRetryDelayMs = 250;
inline constexpr std::size_t kMaxRecoveryRows = 50;

inline constexpr std::string_view kNoScanCursor = "History recovery omitted its scan cursor.";
inline constexpr std::string_view kNonAdvancing = "History recovery returned a non-advancing page.";

// (server row, conversation position) of the conversation a reply may still change.
std::optional<std::pair<std::size_t, std::size_t>> locate_page_target(const Client& client,
                                                                      std::string_view server_id,
                                                                      const PageContext& identity);

// Makes the conversation's recovery state from its newest local page.
void seed_history_recovery(std::vector<ServerEntry>& servers, std::size_t row,
                           std::size_t conversation, const PageContext& identity,
                           const std::vector<MessageRecord>& rows);
// Asks for the next recovery page when the state allows; the request's refusal text.
std::optional<std::string> continue_history_recovery(Client& client, std::size_t row,
                                                     std::size_t conversation, bool reset);
void apply_recovery_page(Client& client, std::size_t row, std::size_t conversation,
                         HistoryRows page);

// The four replies of the runtime; each is dropped unless its conversation is still open.
void apply_local_page(Client& client, std::uint64_t origin, HistoryRows page);
void apply_server_history_page(Client& client, HistoryRows page);
void apply_recovery_batch(Client& client, RecoveryChanges batch);
void apply_server_history_failed(Client& client, std::string_view error, const HistoryRows& page);

// What a lost connection leaves of every recovery state of the entry: a fresh run that waits
// for the newest local page to seed it again.
void reset_recovery_states(ServerEntry& entry);

}  // namespace marvek::client::chat

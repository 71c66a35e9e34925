#pragma once

// The conversation view's requests: history pages from the server's history or the local one,
// the watch over unanswered recovery pages, read markers, and typing notices with their spacing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client/model.hpp"

namespace marvek::client::chat {

using client::Client;

inline constexpr std::uint64_t kTypingSpacingMs = 3'000;
inline constexpr std::string_view kRecoveryTimedOut =
    "History recovery timed out without progress; reopen the conversation to retry.";

// A history request: kind 0 the newest page, 1 the page before `value`, 2 the page after it,
// 3 the page around it.
struct HistoryRequestKind {
  std::uint64_t kind = 0;
  std::uint64_t value = 0;
};

// Each gives the handle's refusal text; none when the request went out or nothing was asked.
std::optional<std::string> request_open_conversation_history(Client& client,
                                                             HistoryRequestKind request);
std::optional<std::string> request_conversation_history(Client& client, std::size_t server,
                                                        std::size_t conversation,
                                                        HistoryRequestKind request);
std::optional<std::string> send_history_request(Client& client, std::size_t server,
                                                std::size_t conversation,
                                                HistoryRequestKind request, bool recovery);

// The recovery part of the periodic tick; true when anything changed.
bool expire_recovery_requests(Client& client, std::uint64_t now);

void refresh_typing_state(Client& client, bool has_text);
void send_read_marker(Client& client);

}  // namespace marvek::client::chat

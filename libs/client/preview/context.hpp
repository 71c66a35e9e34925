#pragma once

// The composer's link-preview context: the conversation the draft is written for, the candidate
// link picked out of the draft, and the withdrawal of preview requests no longer wanted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::client {

inline constexpr std::size_t kMaxPreviewDraft = 262'144;

std::optional<PreviewContext> preview_context(const Client& client);
// Drops the preview when the open conversation's context is no longer the current one.
void refresh_preview_context(Client& client, std::uint64_t now_ms);
void rescan_draft_preview(Client& client, std::string_view draft, bool settled, bool explicit_,
                          bool suppressed, std::uint64_t now_ms);
// The request numbers to withdraw.
std::vector<std::uint64_t> clear_preview_context(Client& client, std::uint64_t now_ms);
std::vector<std::uint64_t> withdraw_preview_request(Client& client, std::uint64_t now_ms);
void withdraw_preview(Client& client, std::uint64_t now_ms);

}  // namespace marvek::client::client

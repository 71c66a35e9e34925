#pragma once

// The Desktop's pending prompt as the menu actions open it: its kind with the data the
// confirmation needs, the origin it acts for (none for a nickname), its texts, its one input,
// its confirm label and, for a channel creation, the chosen channel type and the busy flag
// while it is being submitted. Its view and confirmation are the menus' own.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "state/dialogs.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::actions {

namespace prompt_kind {
struct CreateChannel {
  std::uint32_t parent = 0;
  bool temporary = false;
  friend bool operator==(const CreateChannel&, const CreateChannel&) = default;
};
struct Nickname {
  std::string key;  // the person's key, under which local names are stored
  friend bool operator==(const Nickname&, const Nickname&) = default;
};
// A kick or ban of the user of `session`, for the user record of that stamp only.
struct Kick {
  std::uint32_t session = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const Kick&, const Kick&) = default;
};
struct Ban {
  std::uint32_t session = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const Ban&, const Ban&) = default;
};
// The own comment.
struct Comment {
  friend bool operator==(const Comment&, const Comment&) = default;
};
// A server's access tokens, edited as one comma-separated text.
struct AccessTokens {
  friend bool operator==(const AccessTokens&, const AccessTokens&) = default;
};
}  // namespace prompt_kind
using PromptKind =
    std::variant<prompt_kind::CreateChannel, prompt_kind::Nickname, prompt_kind::Kick,
                 prompt_kind::Ban, prompt_kind::Comment, prompt_kind::AccessTokens>;

// The create-channel prompt's channel types: "Open", "Members only", "Password",
// "Announcements", "Private".
inline constexpr std::uint8_t kChannelKinds = 5;

struct Prompt {
  PromptKind kind;
  std::optional<state::ActionOrigin> origin;
  std::string title;
  std::string detail;
  ui::Entity<ui::kit::TextField> input;
  std::string confirm_label;
  bool destructive = false;
  bool busy = false;
  std::uint8_t channel_kind = 0;
};

}  // namespace marvek::desktop::actions

#pragma once

// The add/edit-server dialog's state: its five inputs, the saved server it edits, its error line
// and the link it was opened from. The session password never leaves the masked input except as
// a wiping secret handed to the connection.

#include <optional>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "core/connect.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::servers {

// A link the dialog was opened from. A password the link carried is kept apart, as a secret.
struct DialogLink {
  core::connect::ConnectTarget target;  // its password is always cleared
  std::optional<SecretBytes> password;
  bool startup = false;  // the command line's link
};

struct ServerDialog {
  std::string mirrored_address;
  std::vector<ui::Subscription> subscriptions;
  std::optional<std::string> server_id;
  std::optional<std::string> error;
  std::optional<DialogLink> link_target;
  ui::Entity<ui::kit::TextField> name_input;
  ui::Entity<ui::kit::TextField> address_input;
  ui::Entity<ui::kit::TextField> port_input;
  ui::Entity<ui::kit::TextField> username_input;
  ui::Entity<ui::kit::TextField> password_input;
  bool auto_connect = true;
  bool managed = false;
};

}  // namespace marvek::desktop::servers

#include "selection/links.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/secret.hpp"
#include "core/connect.hpp"
#include "core/hex.hpp"
#include "core/share.hpp"
#include "core/text.hpp"
#include "servers/server_dialog.hpp"

namespace marvek::desktop::state {

void open_link(Desktop& desktop, std::string_view link, ui::Window& window,
               ui::Context<Desktop>& cx) {
  if (!core::text::has_link_scheme(link)) return;
  if (!core::ascii_istarts_with(link, "mumble://") && !core::share::parse_link(link)) return;
  auto parsed = core::connect::parse_connect_target(link);
  if (!parsed) {
    desktop.status_message = StatusMessage{fmt::format(
        fmt::runtime(kCannotOpen), link_without_password(link), parsed.error().message())};
    cx.notify();
    return;
  }
  open_clicked_server_link(desktop, *parsed, window, cx);
  if (parsed->password) secure_wipe(parsed->password->data(), parsed->password->size());
}

}  // namespace marvek::desktop::state

#include "state/desktop.hpp"

#include "attachments/attach.hpp"
#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_input.hpp"
#include "document/image.hpp"
#include "identity_handlers/identity.hpp"
#include "log/logging.hpp"
#include "search/search.hpp"
#include "selection/links.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "settings/audio_check.hpp"
#include "state/apply_events.hpp"
#include "state/client_event.hpp"
#include "state/lifecycle.hpp"
#include "state/notices.hpp"
#include "state/saves.hpp"
#include "transfer/offers.hpp"
#include "ui/async/wait.hpp"
#include "view/call/handlers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/prompt/prompt_view.hpp"
#include "view/root/root.hpp"
#include "voice/status.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::state {

using namespace ui;

TeardownMark& TeardownMark::operator=(TeardownMark&& other) noexcept {
  armed_ = std::exchange(other.armed_, false);
  return *this;
}

TeardownMark::~TeardownMark() {
  if (armed_) log::debug(log::kState, "the desktop state was released");
}

Desktop::~Desktop() {
  if (!live_.live) return;
  on_quit(*this);
  save_servers_on_exit(*this);
  release_fields();
}

void Desktop::release_fields() {
  client = {};
  server_extras.clear();
  servers_saved_generation.reset();
  client_handle.reset();
  runtime = nullptr;
  desktop_events.reset();
  notification_sender.reset();
  client_event_bridge = {};
  desktop_event_task = {};
  client_event_task = {};
  shortcut_task = {};
  profile = {};
  settings = {};
  config = {};
  session_volumes.clear();
  session_mutes.clear();
  settings_view.reset();
  audio_check_task.reset();
  microphone_check = {};
  identity_status.reset();
  recovery_key.reset();
  identity_error.reset();
  server_trust.clear();
  dialog.reset();
  pending_channel_open.reset();
  waiting_navigation.reset();
  acl_replies.clear();
  composer = {};
  status_message.reset();
  root_focus = {};
  picker_focus = {};
  spare_focus = {};
  sidebar_focus_handle = {};
  timeline_focus = {};
  server_dialog.reset();
  controls = {};
  calls = {};
  subscriptions.clear();
}

AnyElement Desktop::render(Window& window, Context<Desktop>& cx) {
  return view::render_desktop(*this, window, cx);
}

Desktop new_desktop(session::layout::Profile profile,
                    session::config::LoadedConfiguration configuration,
                    std::optional<core::connect::ConnectTarget> connect_target,
                    runtime::Runtime& runtime, WindowControls controls, ui::Window& window,
                    ui::Context<Desktop>& cx, DesktopCalls calls) {
  Desktop desktop;
  desktop.calls = std::move(calls);
  if (!desktop.calls.apply_client_events) desktop.calls.apply_client_events = apply_client_events;
  if (!desktop.calls.apply_client_event) desktop.calls.apply_client_event = apply_client_event;
  if (!desktop.calls.drain_connection_notices) {
    desktop.calls.drain_connection_notices = drain_connection_notices;
  }
  if (!desktop.calls.spawn_typing_task) desktop.calls.spawn_typing_task = spawn_typing_task;
  // Opening the settings asks the crypto worker for this device's identity status.
  if (!desktop.calls.reload_identity) {
    desktop.calls.reload_identity = [](Desktop& d) {
      ::marvek::identity::spawn_crypto_request(d, ::marvek::identity::kIdentityStatusRequest);
    };
  }
  if (!desktop.calls.select_server_row) {
    desktop.calls.select_server_row = [](Desktop& d, std::size_t row, Window& w,
                                         Context<Desktop>& c) { select_server_row(d, row, w, c); };
  }
  if (!desktop.calls.open_server_link) desktop.calls.open_server_link = open_server_link;
  if (!desktop.calls.apply_appearance) {
    desktop.calls.apply_appearance = ::marvek::appearance::apply_appearance;
  }
  if (!desktop.calls.voice_status_of) desktop.calls.voice_status_of = voice::voice_status_of_row;
  // A link clicked in a message; the command line's link above keeps its own path.
  if (!desktop.calls.open_link) desktop.calls.open_link = open_link;
  if (!desktop.calls.resolve_link_target) {
    desktop.calls.resolve_link_target = [](const DocumentLinkTarget& target, const Desktop& d) {
      return document_links::resolve_link_target(target, d);
    };
  }
  // The root view's dialog and conversation requests go to the dialog and selection modules;
  // the dialog's layer is shown beside the dialog's own state.
  if (!desktop.calls.open_server_dialog) {
    desktop.calls.open_server_dialog = [](Desktop& d, std::size_t row, Window& w,
                                          Context<Desktop>& c) {
      open_server_dialog(d, row, w, c);
      d.root_view.layers.server_dialog = view::ServerDialogState{row, {}};
    };
  }
  // Writing: the queued sends after each batch, and the message-search shortcuts.
  if (!desktop.calls.send_composed_message) {
    desktop.calls.send_composed_message = send_composed_message;
  }
  if (!desktop.calls.submit_composer) desktop.calls.submit_composer = submit_composer;
  // The layout's composer height reaches the composer input as its tallest, in lines.
  if (!desktop.calls.set_composer_rows) {
    desktop.calls.set_composer_rows = [](Desktop& d, std::uint64_t rows, Context<Desktop>& c) {
      const auto lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 10));
      d.composer.update(c.app(), [&](kit::TextField& f, Context<kit::TextField>& fc) {
        f.set_max_lines(lines, fc);
      });
    };
  }
  // The rail's and the sidebar's context menus, drawn by the menu layer.
  if (!desktop.calls.open_target_menu) desktop.calls.open_target_menu = menus::open_target_menu;
  // A volume slider of a context menu acts, and its drag holds the save, while its menu is open.
  menus::install_menu_surface_check(desktop.calls, cx.app());
  // File offers start transfer workers; the offer call holds the offers and downloads.
  transfer::install_transfers(desktop.calls);
  // The certificate import's chosen file asks for its password in the prompt layer.
  if (!desktop.calls.ask_certificate_password) {
    desktop.calls.ask_certificate_password = prompts::ask_certificate_password;
  }
  if (!desktop.calls.apply_module_event) {
    desktop.calls.apply_module_event = [](Desktop& d, DesktopEvent&& e, Context<Desktop>& c) {
      if (auto* done = std::get_if<desktop_event::AttachmentProcessed>(&e)) {
        attachments::apply_attachment_processed(d, std::move(*done), c);
      } else if (auto* check = std::get_if<desktop_event::AudioCheck>(&e)) {
        preview::apply_audio_check(d, std::move(*check), c.app());
        c.notify();
      }
    };
  }
  // The channel header's call buttons start a call through the call window (view/call).
  if (!desktop.calls.open_call_link) {
    desktop.calls.open_call_link =
        [](Desktop& d, std::size_t row, const client::client::ConversationTarget& t,
           std::uint8_t media, Context<Desktop>& c) { view::open_call_link(d, row, t, media, c); };
  }
  if (!desktop.calls.open_search) {
    desktop.calls.open_search = [](Desktop& d, std::uint8_t scope, Window& w, Context<Desktop>& c) {
      search::open_search(d, scope != 0, w, c);
    };
  }
  if (!desktop.calls.open_conversation) {
    desktop.calls.open_conversation = [](Desktop& d, std::string_view server_id,
                                         std::int32_t conversation, Window&, Context<Desktop>& c) {
      const auto& servers = d.client.servers;
      for (std::size_t row = 0; row < servers.size(); ++row) {
        if (servers[row].id == server_id) return open_conversation(d, row, conversation, c);
      }
    };
  }
  desktop.controls = std::move(controls);
  desktop.runtime = &runtime;
  App& app = cx.app();
  const ui::WeakEntity<Desktop> weak = cx.weak_entity();

  // The composer, then the window's default focus target.
  desktop.composer = app.new_entity<kit::TextField>([](Context<kit::TextField>& fcx) {
    kit::TextFieldOptions options;
    options.id = "composer";
    options.placeholder = std::string(kComposerPlaceholder);
    options.label = std::string(kComposerLabel);
    options.multi_line = true;
    options.report_enter = true;
    return kit::TextField(fcx, std::move(options));
  });
  desktop.root_focus = cx.focus_handle();
  window.focus(desktop.root_focus);

  // Activation, appearance and focus loss (state/lifecycle).
  observe_window(desktop, window, cx);

  // The client runtime; it starts its tasks before returning.
  const session::layout::Profile runtime_profile = profile;
  auto [client_runtime, runtime_events] = client::native::start_native_client(
      runtime, runtime_profile, configuration.settings.settings, desktop.calls.native);
  desktop.client_handle.emplace(std::move(client_runtime));
  // The settings window's audio check runs the media worker in test mode, following the
  // runtime's settings.
  if (!desktop.calls.audio_preview) {
    desktop.calls.audio_preview = preview::program_audio_preview(desktop.client_handle->runtime());
  }

  for (const core::servers::ServerBookmark& bookmark : configuration.bookmarks) {
    ServerExtras extras;
    if (bookmark.icon) {
      extras.icon = document::decode_rgba_image(bookmark.icon->width, bookmark.icon->height,
                                                bookmark.icon->rgba);
    }
    desktop.server_extras.emplace(bookmark.id, std::move(extras));
  }

  // The model's own constructor: the saved order, the settings copy, and the steps an ended or
  // lost connection runs.
  desktop.client = client::client::new_client_model(
      desktop.client_handle, configuration.bookmarks,
      client::native::model_settings_from(configuration.settings.settings));

  auto [event_sender, event_receiver] = sync::channel<DesktopEvent>(kDesktopEventCapacity);
  desktop.desktop_events.emplace(std::move(event_sender));

  // The runtime's channel is an Asio one: a runtime task moves its events onto a channel of
  // the same capacity that the UI executor waits on.
  auto [client_sender, client_receiver] =
      sync::channel<client::native::ClientEvent>(client::native::kClientEventCapacity);
  desktop.client_event_bridge = runtime.spawn(forward_client_events(
      std::make_shared<client::native::EventReceiver>(std::move(runtime_events)),
      std::make_shared<sync::Sender<client::native::ClientEvent>>(std::move(client_sender))));

  desktop.desktop_event_task = ui::spawn(
      app.executor(), desktop_event_loop(weak, ui::AsyncApp(app), std::move(event_receiver)));
  desktop.client_event_task = ui::spawn(
      app.executor(), client_event_loop(weak, ui::AsyncApp(app), std::move(client_receiver)));
  desktop.shortcut_task =
      ui::spawn(app.executor(), shortcut_pump(weak, ui::AsyncApp(app), desktop.shortcut_events));

  auto [notify_sender, notify_receiver] = sync::channel<NotificationRequest>(kNotificationCapacity);
  desktop.notification_sender.emplace(std::move(notify_sender));
  if (desktop.calls.run_notifications) {
    desktop.calls.run_notifications(runtime, std::move(notify_receiver));
  }

  if (!configuration.warnings.empty()) {
    std::string text;
    for (const std::string& warning : configuration.warnings) {
      if (!text.empty()) text += '\n';
      text += warning;
    }
    desktop.status_message = StatusMessage{std::move(text)};
  }

  desktop.picker_focus = cx.focus_handle();
  desktop.spare_focus = cx.focus_handle();
  desktop.sidebar_focus_handle = cx.focus_handle();
  desktop.sidebar_focus_handle.tab_stop(true);
  desktop.timeline_focus = cx.focus_handle();
  desktop.timeline_focus.tab_stop(true);

  desktop.profile = std::move(profile);
  desktop.settings = std::move(configuration.settings.settings);
  desktop.config = std::move(configuration.settings.managed);
  composer_input::install_composer_input(desktop, cx);

  if (desktop.calls.apply_appearance) desktop.calls.apply_appearance(desktop, window, cx);
  if (!desktop.client.servers.empty() && desktop.calls.select_server_row) {
    desktop.calls.select_server_row(desktop, 0, window, cx);
  }
  if (connect_target) {
    desktop.startup_link.emplace();
    if (desktop.calls.open_server_link) {
      desktop.calls.open_server_link(desktop, *connect_target, window, cx);
    }
  }
  // "Connect when Marvek starts": muted and deafened until the user unmutes. After the link, so
  // that the server it connects is not connected twice.
  for (std::size_t row = 0; row < desktop.client.servers.size(); ++row) {
    const auto& entry = desktop.client.servers[row];
    if (entry.bookmark.auto_connect &&
        entry.connection == client::client::ServerEntry::Connection::Disconnected) {
      client::client::connect_server_entry(desktop.client, row, std::nullopt, true);
    }
  }
  if (desktop.calls.refresh_bindings) desktop.calls.refresh_bindings(desktop, cx);
  if (desktop.calls.refresh_server_icons) desktop.calls.refresh_server_icons(desktop, cx);
  return desktop;
}

const ServerExtras* server_extras_entry(const Desktop& desktop, std::size_t row) {
  if (row >= desktop.client.servers.size()) return nullptr;
  auto it = desktop.server_extras.find(desktop.client.servers[row].id);
  return it == desktop.server_extras.end() ? nullptr : &it->second;
}

}  // namespace marvek::desktop::state

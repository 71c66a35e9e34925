#pragma once

// The client model's handle on the runtime: a shared reference to it with the operations the
// model calls, in the order of the handle's table (connect 0, disconnect 1, client command 2,
// preview send 3, preview target 4 and 5, metadata send 6, storage request 7, history page 8,
// history epoch 9, edit or deletion 10, render job 11, content job 12, sound cue 13, media control
// 14, history search 15, runtime flag 16), then the local history's page load and search. The
// rendering jobs join them with the tasks that serve them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "client/native/authority/bound_send.hpp"
#include "client/native/delivery.hpp"
#include "client/native/history/requests.hpp"
#include "client/native/link_preview/target.hpp"
#include "client/native/runtime.hpp"
#include "client/native/storage/supervisor.hpp"

namespace marvek::client::native {

class ClientHandle {
 public:
  explicit ClientHandle(std::shared_ptr<ClientRuntime> runtime) : runtime_(std::move(runtime)) {}

  Result<std::uint64_t, DeliveryError> connect_server(const ServerConnectRequest& server,
                                                      std::optional<SecretBytes> password,
                                                      bool self_deaf) const {
    return native::connect_server(*runtime_, server, std::move(password), self_deaf);
  }
  void disconnect_server(std::string_view server_id) const {
    native::disconnect_server(*runtime_, server_id);
  }
  Result<void, DeliveryError> send_client_command(std::string_view server_id,
                                                  ClientCommand command) const {
    return native::send_client_command(*runtime_, server_id, std::move(command));
  }
  Result<void, DeliveryError> send_with_preview(PreviewSendRequest request) const {
    return native::send_with_preview(*runtime_, std::move(request));
  }
  Result<void, PreviewFailureKind> set_preview_target(bool allowed, PreviewRequest request) const {
    return native::set_preview_target(*runtime_, allowed, std::move(request));
  }
  bool clear_preview_target(std::uint64_t number) const {
    return native::clear_preview_target(*runtime_, number);
  }
  Result<void, DeliveryError> send_with_metadata(std::string_view server_id,
                                                 const PluginMetadata& metadata,
                                                 ClientCommand command) const {
    return native::send_with_metadata(*runtime_, server_id, metadata, std::move(command));
  }
  Result<void, DeliveryError> send_storage_request(StorageRequest request) const {
    return native::send_storage_request(*runtime_, std::move(request));
  }
  Result<void, DeliveryError> request_history_page(std::string_view server_id,
                                                   const HistoryKey& conversation,
                                                   PageContext context,
                                                   HistoryPosition position) const {
    return native::request_history_page(*runtime_, server_id, conversation, std::move(context),
                                        position);
  }
  void mark_history_current(std::string_view server_id, std::uint64_t epoch) const {
    native::mark_history_current(*runtime_, server_id, epoch);
  }
  Result<void, DeliveryError> request_history(HistoryRequest request) const {
    return native::request_history(*runtime_, std::move(request));
  }
  void start_render_job(std::string server_id, std::uint64_t generation, std::uint32_t target_kind,
                        std::uint32_t target_id, std::string text) const {
    native::start_render_job(*runtime_, std::move(server_id), generation, target_kind, target_id,
                             std::move(text));
  }
  void start_content_job(std::string server_id, std::uint64_t generation, std::string key,
                         Bytes image) const {
    native::start_content_job(*runtime_, std::move(server_id), generation, std::move(key),
                              std::move(image));
  }
  void send_server_signal(std::string_view server_id, std::uint8_t cue) const {
    native::send_server_signal(*runtime_, server_id, cue);
  }
  void send_media_control(std::int32_t value) const {
    native::send_media_control(*runtime_, value);
  }
  Result<void, DeliveryError> search_history(SearchRequest request) const {
    return native::search_history(*runtime_, std::move(request));
  }
  void set_runtime_flag(bool on) const { native::set_runtime_flag(*runtime_, on); }
  // The desktop's own crypto worker requests; the outcome comes back as client event 1.
  void spawn_crypto_request(session::crypto::CryptoRequest request) const {
    native::spawn_crypto_request(*runtime_, std::move(request));
  }
  // The local history supervisor's page loads and searches: queued without waiting, else
  // "History is busy; try again shortly.".
  Result<void, std::string> load_history_page(storage::LoadPage request) const {
    return storage::load_history_page(runtime_->storage_commands, std::move(request));
  }
  Result<void, std::string> search_local_history(storage::SearchHistory request) const {
    return storage::search_local_history(runtime_->storage_commands, std::move(request));
  }

  const std::shared_ptr<ClientRuntime>& runtime() const noexcept { return runtime_; }

 private:
  std::shared_ptr<ClientRuntime> runtime_;
};

}  // namespace marvek::client::native

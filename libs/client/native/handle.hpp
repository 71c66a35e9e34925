#pragma once

// The client model's handle on the runtime: a shared reference to it with the operations the
// model calls, in the order of the handle's table (connect 0, disconnect 1, client command 2,
// sound cue 13, media control 14, runtime flag 16). The history, link-preview, rendering and
// authority-bound operations join them with the tasks that serve them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "client/native/delivery.hpp"
#include "client/native/runtime.hpp"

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
  void send_server_signal(std::string_view server_id, std::uint8_t cue) const {
    native::send_server_signal(*runtime_, server_id, cue);
  }
  void send_media_control(std::int32_t value) const {
    native::send_media_control(*runtime_, value);
  }
  void set_runtime_flag(bool on) const { native::set_runtime_flag(*runtime_, on); }

  const std::shared_ptr<ClientRuntime>& runtime() const noexcept { return runtime_; }

 private:
  std::shared_ptr<ClientRuntime> runtime_;
};

}  // namespace marvek::client::native

/*
 * Finds the secret fields inside the request and reply variants and overwrites them in place.
 * Strings end up empty and fixed arrays end up as zeros, while the other fields keep their values.
 * Alternatives that match no branch pass through untouched.
 */
#include "crypto-worker/main/scrub.hpp"

#include <variant>

#include "base/secret.hpp"

namespace marvek::crypto_worker::main {

namespace c = marvek::ipc::records::crypto;

// Growing to the capacity never reallocates and makes the whole buffer addressable.
void wipe_text(std::string& text) noexcept {
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  // Clearing comes last: it only sets the size to 0, and wiping by size after it would cover
  // nothing.
  text.clear();
}

void wipe_bytes(Bytes& bytes) noexcept {
  bytes.resize(bytes.capacity());
  secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

void scrub_secrets(c::CryptoRequest& request) noexcept {
  if (auto* call = std::get_if<c::request::Call>(&request)) {
    if (auto* open = std::get_if<c::call_action::OpenLink>(&call->action)) wipe_text(open->link);
  } else if (auto* join = std::get_if<c::request::LinkJoin>(&request)) {
    wipe_text(join->code);
  }
}

void scrub_secrets(c::CryptoReply& reply) noexcept {
  if (auto* recovery = std::get_if<c::reply::RecoveryKey>(&reply)) {
    wipe_text(recovery->key);
  } else if (auto* code = std::get_if<c::reply::LinkCode>(&reply)) {
    wipe_text(code->code);
  } else if (auto* call = std::get_if<c::reply::CallReply>(&reply)) {
    auto* admission = std::get_if<c::call_result::Admission>(&call->result);
    // `admission` is null for other call results, and `create` may be absent; `proof` is left as
    // it is.
    if (admission != nullptr && admission->create) {
      secure_wipe(admission->create->first.data(), admission->create->first.size());
      secure_wipe(admission->create->second.data(), admission->create->second.size());
    }
  }
}

}  // namespace marvek::crypto_worker::main

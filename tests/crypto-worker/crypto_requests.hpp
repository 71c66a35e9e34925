#pragma once
// Request and reply frames of the crypto worker, built with the worker codec.

#include "base/bytes.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::testing {

inline Bytes request_frame(std::uint64_t id, const ipc::records::crypto::CryptoRequest& request) {
  return ipc::framing::encode_frame(id, request, SIZE_MAX).value();
}

inline Bytes reply_frame(std::uint64_t id, const ipc::records::crypto::CryptoReply& reply) {
  return ipc::framing::encode_frame(id, reply, SIZE_MAX).value();
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace marvek::testing

/*
 * Packs a media key into a fixed-size record and writes it to the call's endpoint.
 * write_media_epoch_record checks the fields, encodes, sends and wipes the buffer in that order. A
 * refused record leaves the endpoint open; a failed send drops it, and later writes then return
 * success without sending.
 */
#include "crypto-worker/calls/media.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/secret.hpp"

namespace marvek::crypto_worker::calls {

namespace {

// Fills from the last byte backwards: 0x0102 in 4 bytes becomes 00 00 01 02.
void put_be(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

bool follows_rules(RecordKind kind, std::uint64_t generation, std::uint64_t peer,
                   std::uint32_t epoch, const stream::Key32& key) {
  if (generation == 0 || peer == 0) return false;
  switch (kind) {
    case RecordKind::Own:
    case RecordKind::Subscribed:
      return epoch != 0;
    case RecordKind::Retire:
      // A retirement carries no key, so a single nonzero key byte refuses it.
      return epoch == 0 &&
             std::all_of(key.view().begin(), key.view().end(), [](auto b) { return b == 0; });
  }
  return false;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // A stream socket may take only part of the data, so the loop continues after the bytes sent.
    // MSG_NOSIGNAL turns a closed reader into an error instead of SIGPIPE.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;  // a timed-out send (EAGAIN) counts as a closed reader
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, kMediaRecordSize> encode_media_epoch_record(RecordKind kind,
                                                                     std::uint64_t generation,
                                                                     std::uint64_t peer,
                                                                     std::uint32_t epoch,
                                                                     const stream::Key32& key) {
  // Zero-filled, so byte 3, which is not set below, goes out as 0.
  std::array<std::uint8_t, kMediaRecordSize> record{};
  record[0] = 0x00;
  record[1] = 0x01;
  record[2] = static_cast<std::uint8_t>(kind);
  put_be(record.data() + 4, generation, 8);
  put_be(record.data() + 12, peer, 8);
  put_be(record.data() + 20, epoch, 4);
  std::copy(key.view().begin(), key.view().end(), record.begin() + 24);
  return record;
}

Result<void, std::string> write_media_epoch_record(OpenCall& call, std::uint64_t generation,
                                                   std::uint64_t peer, std::uint32_t epoch,
                                                   stream::Key32 key, RecordKind kind) {
  if (!call.endpoint) return {};
  if (!follows_rules(kind, generation, peer, epoch, key)) return fail(std::string(kInvalidRecord));
  auto record = encode_media_epoch_record(kind, generation, peer, epoch, key);
  const bool sent = send_all(call.endpoint.get(), record.data(), record.size());
  // Wiped before the result is examined, so the key copy is cleared on failure too.
  secure_wipe(record.data(), record.size());
  if (!sent) {
    // Part of the record may already be out, and anything sent after it would be misaligned for
    // the reader.
    call.endpoint.reset();
    return fail(std::string(kEndpointClosed));
  }
  return {};
}

}  // namespace marvek::crypto_worker::calls

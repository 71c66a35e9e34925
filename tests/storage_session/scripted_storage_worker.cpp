// A storage worker that answers by a script, for the desktop session's protocol faults. Started
// under the real storage sandbox; it reads /data/script (one action per request, counted over
// every worker started on that folder) and appends "<id> <request index> <items>" for each
// request to /data/log before it answers. Actions: ok (the reply kind the request expects),
// failed, applied (an Applied reply whatever was asked), wrong-id, version, trailing, silent,
// exit, size <n> (a Failed reply whose payload is exactly n bytes; over the frame limit only the
// length prefix and filler are written).

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/fd.hpp"
#include "ipc/storage/history_protocol.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
namespace storage = ipc::storage;

std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

storage::HistoryReply natural_reply(const storage::HistoryRequest& request, std::uint64_t id) {
  using namespace storage;
  if (std::holds_alternative<request::Append>(request)) {
    return reply::Stored{static_cast<std::int64_t>(id) * 10};
  }
  if (const auto* store = std::get_if<request::StoreServer>(&request)) {
    const auto n = static_cast<std::int64_t>(store->messages.size());
    return reply::StoredIds{std::vector<std::int64_t>(store->messages.size(), n)};
  }
  if (std::holds_alternative<request::Page>(request) ||
      std::holds_alternative<request::After>(request) ||
      std::holds_alternative<request::Around>(request)) {
    return reply::Page{{}, 7, 9};
  }
  if (std::holds_alternative<request::Search>(request)) return reply::SearchPage{};
  return reply::Applied{true};
}

void write_bytes(const Bytes& bytes) { (void)write_all(STDOUT_FILENO, ByteView(bytes)); }

Bytes prefix(std::size_t n) {
  return Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

}  // namespace

int main() {
  (void)sandbox::reopen_standard_descriptors();
  const std::vector<std::string> script = lines_of("/data/script");
  for (;;) {
    auto payload = ipc::framing::read_frame(STDIN_FILENO, storage::kHistoryFrameLimit);
    if (!payload) return 0;
    auto frame = storage::decode_request_frame(*payload);
    if (!frame) return 3;
    const std::uint64_t id = frame->request_id;
    std::size_t items = 0;
    if (const auto* store = std::get_if<storage::request::StoreServer>(&frame->message)) {
      items = store->messages.size();
    }
    const std::size_t done = lines_of("/data/log").size();
    {
      std::ofstream log("/data/log", std::ios::app);
      log << id << ' ' << frame->message.index() << ' ' << items << '\n';
    }
    std::istringstream action(done < script.size() ? script[done] : "ok");
    std::string word;
    action >> word;
    if (word == "silent") {
      std::this_thread::sleep_for(std::chrono::hours(1));
      return 0;
    }
    if (word == "exit") return 0;
    if (word == "size") {
      std::size_t n = 0;
      action >> n;
      if (n > storage::kHistoryFrameLimit) {
        write_bytes(prefix(n));
        write_bytes(Bytes(n, 'x'));
        continue;
      }
      // Version, id and variant index take one byte each below 128; the text length varint
      // takes three bytes from 16,384 up to 2 MiB and four beyond.
      const std::size_t head = 3 + (n > 2'097'155 ? 4 : 3);
      auto reply =
          storage::encode_reply_frame(id, storage::reply::Failed{std::string(n - head, 'f')});
      if (!reply) return 4;
      write_bytes(*reply);
      continue;
    }
    storage::HistoryReply reply = natural_reply(frame->message, id);
    if (word == "failed") reply = storage::reply::Failed{"disk full"};
    if (word == "applied") reply = storage::reply::Applied{false};
    auto encoded = storage::encode_reply_frame(word == "wrong-id" ? id - 1 : id, reply);
    if (!encoded) return 4;
    Bytes bytes = std::move(*encoded);
    if (word == "version") bytes[4] = 3;
    if (word == "trailing") {
      bytes.push_back(0);
      const Bytes p = prefix(bytes.size() - 4);
      std::copy(p.begin(), p.end(), bytes.begin());
    }
    write_bytes(bytes);
  }
}

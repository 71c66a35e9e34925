// Reads arbitrary bytes as bwrap's status line: the reader must refuse or accept without fault,
// every refusal carries a message, and an accepted receipt survives being written and read back.
#include <fmt/format.h>

#include <cstdlib>

#include "ipc/host/preview_lifecycle.hpp"

namespace {

std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marvek::ipc::host::preview_lifecycle::parse_receipt;
  // The status line is at most 2,048 bytes; longer input is refused before parsing.
  if (size > 2048) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto receipt = parse_receipt(text);
  if (!receipt) {
    if (receipt.error().text().empty()) std::abort();
    return 0;
  }
  const std::string again =
      fmt::format("[{}, {}, {}, {}, {}, {}, {}]\n", receipt->child_pid, receipt->pid_namespace,
                  optional_text(receipt->mnt_namespace), optional_text(receipt->cgroup_namespace),
                  optional_text(receipt->ipc_namespace), optional_text(receipt->net_namespace),
                  optional_text(receipt->uts_namespace));
  auto reread = parse_receipt(again);
  if (!reread || *reread != *receipt) std::abort();
  return 0;
}

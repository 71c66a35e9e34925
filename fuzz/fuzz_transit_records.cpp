// Feeds arbitrary bytes, in pieces the input chooses, to the transit record reader under a fixed
// key; a record that opens must be one a sealer with that key would write.
#include <cstdlib>

#include "wormhole/transit/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace transit = marvek::wormhole::transit;
  if (size == 0) return 0;
  marvek::SecretBytes key(32);
  marvek::SecretBytes same(32);
  transit::RecordSplitter splitter;
  transit::RecordOpener opener(std::move(key));
  transit::RecordSealer sealer(std::move(same));
  const std::size_t piece = 1 + data[0] % 64;
  for (std::size_t at = 1; at < size; at += piece) {
    splitter.push(marvek::ByteView(data + at, std::min(piece, size - at)));
    for (;;) {
      auto body = splitter.next();
      if (!body || !*body) break;
      if (splitter.wanted() == 0) std::abort();
      auto plain = opener.open(**body);
      if (!plain) return 0;
      marvek::Bytes again;
      sealer.seal(*plain, again);
      if (again.size() != (*body)->size() + 4) std::abort();
      if (!std::equal(again.begin() + 4, again.end(), (*body)->begin())) std::abort();
    }
  }
  return 0;
}

#pragma once

// The key of an offered file in a conversation: one download per key, and the card of every
// message with the same key shows that download.

#include <cstdint>
#include <string>

namespace marvek::desktop::transfer {

struct OfferMessageKey {
  std::string server;
  std::string author;
  std::string name;
  std::string size_text;  // the offered size as format_size writes it
  std::int32_t conversation = 0;
  friend bool operator==(const OfferMessageKey&, const OfferMessageKey&) = default;
};

}  // namespace marvek::desktop::transfer

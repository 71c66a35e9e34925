#include "ipc/records/content.hpp"

#include <algorithm>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <type_traits>

namespace marvek::ipc::records {
namespace {

using framing::CodecFailure;
using framing::Decoder;
using framing::Status;

template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// A list of the document, its elements charged by their size in memory before any is decoded.
template <class T>
Status decode_charged_list(Decoder& d, std::vector<T>& list, std::size_t& allowance) {
  std::size_t n = 0;
  if (auto s = d.get_length(n); !s) return s;
  if (n > allowance / sizeof(T)) return fail(CodecFailure::Custom);
  allowance -= n * sizeof(T);
  list.clear();
  list.reserve(std::min(n, framing::kMaxListReserve / sizeof(T)));
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = framing::decode(d, list.emplace_back()); !s) return s;
  }
  return {};
}

// A block's fields in their described order, as the record codec reads them, but with every
// list charged to the document's allowance.
Status decode_block_within(Decoder& d, Block& block, std::size_t& allowance) {
  std::uint64_t index = 0;
  if (auto s = d.get_varint<32>(index); !s) return s;
  if (index >= std::variant_size_v<Block>) return fail(CodecFailure::Custom);
  return boost::mp11::mp_with_index<std::variant_size_v<Block>>(
      static_cast<std::size_t>(index), [&](auto I) -> Status {
        auto& record = block.emplace<I>();
        using Record = std::decay_t<decltype(record)>;
        Status status;
        boost::mp11::mp_for_each<
            boost::describe::describe_members<Record, boost::describe::mod_any_access>>(
            [&](auto D) {
              if (!status) return;
              auto& field = record.*D.pointer;
              if constexpr (is_list<std::decay_t<decltype(field)>>) {
                status = decode_charged_list(d, field, allowance);
              } else {
                status = framing::decode(d, field);
              }
            });
        return status;
      });
}

}  // namespace

namespace detail {

Status decode_block(Decoder& d, Block& block) {
  std::size_t allowance = kMaxDocumentListBytes;
  return decode_block_within(d, block, allowance);
}

Status decode_document(Decoder& d, Document& document) {
  std::size_t n = 0;
  if (auto s = d.get_length(n); !s) return s;
  if (n > kMaxDocumentBlocks + kMaxDocumentBreaks) return fail(CodecFailure::Custom);
  document.blocks.clear();
  document.blocks.reserve(n);
  std::size_t allowance = kMaxDocumentListBytes;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = decode_block_within(d, document.blocks.emplace_back(), allowance); !s) return s;
  }
  return {};
}

}  // namespace detail

Document plain_text_document(std::string text) {
  Document document;
  document.blocks.emplace_back(block::Text{std::move(text), {}, role::Paragraph{}});
  return document;
}

}  // namespace marvek::ipc::records

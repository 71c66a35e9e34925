#pragma once

// Records that travel inside the crypto worker's requests and replies. The request and reply
// enumerations belong to the end-to-end session and the crypto worker; these nested records are
// here so that both ends share one definition. Field order is the wire format. Fields whose
// meaning the conversation services have not fixed yet are named by their place.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::records::crypto {

// The registration that opening a server may carry.
struct Registration {
  std::uint32_t number = 0;
  std::string name;
  friend bool operator==(const Registration&, const Registration&) = default;
};
BOOST_DESCRIBE_STRUCT(Registration, (), (number, name))

// The published records of a contact that a lookup may carry.
struct CertificateRecord {
  Bytes device_signing_certificate;
  std::vector<Bytes> device_certificates;
  std::vector<Bytes> revocations;
  Bytes account_statement;
  friend bool operator==(const CertificateRecord&, const CertificateRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(CertificateRecord, (),
                      (device_signing_certificate, device_certificates, revocations,
                       account_statement))

// One member of a conversation view.
struct MemberView {
  std::string first;
  std::string second;
  std::string third;
  bool first_flag = false;
  bool second_flag = false;
  friend bool operator==(const MemberView&, const MemberView&) = default;
};
BOOST_DESCRIBE_STRUCT(MemberView, (), (first, second, third, first_flag, second_flag))

namespace conversation_kind {
struct First {
  std::string text;
  friend bool operator==(const First&, const First&) = default;
};
BOOST_DESCRIBE_STRUCT(First, (), (text))
struct Second {
  friend bool operator==(const Second&, const Second&) = default;
};
BOOST_DESCRIBE_STRUCT(Second, (), ())
struct Third {
  friend bool operator==(const Third&, const Third&) = default;
};
BOOST_DESCRIBE_STRUCT(Third, (), ())
struct Fourth {
  friend bool operator==(const Fourth&, const Fourth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fourth, (), ())
struct Fifth {
  std::string text;
  friend bool operator==(const Fifth&, const Fifth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fifth, (), (text))
}  // namespace conversation_kind

using ConversationKind =
    std::variant<conversation_kind::First, conversation_kind::Second, conversation_kind::Third,
                 conversation_kind::Fourth, conversation_kind::Fifth>;

// One end-to-end conversation as the crypto worker shows it.
struct ConversationView {
  std::string text;
  Bytes conversation_id;  // 16 bytes
  bool first_flag = false;
  bool second_flag = false;
  std::uint64_t first_number = 0;
  std::uint64_t second_number = 0;
  ConversationKind kind;
  std::vector<MemberView> members;
  std::optional<std::string> notice;  // why the conversation cannot be used for sending
  std::vector<std::string> texts;
  bool third_flag = false;
  std::vector<Bytes> entries;
  bool fourth_flag = false;
  std::uint32_t first_count = 0;
  std::uint64_t third_number = 0;
  std::uint32_t second_count = 0;
  bool fifth_flag = false;
  friend bool operator==(const ConversationView&, const ConversationView&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationView, (),
                      (text, conversation_id, first_flag, second_flag, first_number, second_number,
                       kind, members, notice, texts, third_flag, entries, fourth_flag, first_count,
                       third_number, second_count, fifth_flag))

}  // namespace marvek::ipc::records::crypto

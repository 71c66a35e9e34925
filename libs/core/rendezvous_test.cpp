/*
 * Pins the edges of the URL check from both sides: one test holds texts that must pass, the other
 * texts that each break a rule.
 */
#include "core/rendezvous.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using marvek::core::transfer::is_valid_rendezvous_url;

TEST(RendezvousUrl, AcceptsWebSocketUrlsOfPlainCharacters) {
  EXPECT_TRUE(is_valid_rendezvous_url("ws://relay.example:4000/v1"));
  EXPECT_TRUE(is_valid_rendezvous_url("wss://[::1]:4000/v1?a=b&c=%20#x~_!$()*+,;@-.Z9"));
  EXPECT_TRUE(is_valid_rendezvous_url("ws://"));  // 5 bytes: the shortest accepted
  // 5 scheme bytes and 251 letters make 256, the longest accepted; the refusing test goes to 257.
  EXPECT_TRUE(is_valid_rendezvous_url("ws://" + std::string(251, 'a')));
}

TEST(RendezvousUrl, RefusesEverythingElse) {
  for (const std::string& text : {
           std::string("ws:/"),
           std::string("http://relay.example/v1"),
           std::string("WS://relay.example"),
           std::string("ws://relay example"),
           std::string("ws://relay\"x"),
           std::string("ws://relay'x"),
           std::string("ws://a\\b"),
           std::string("ws://r\xc3\xa9lay"),
           std::string("ws://a<b"),
           std::string("ws://a\tb"),
           "ws://" + std::string(252, 'a'),
           std::string(" ws://a"),
       }) {
    EXPECT_FALSE(is_valid_rendezvous_url(text)) << text;
  }
}

}  // namespace

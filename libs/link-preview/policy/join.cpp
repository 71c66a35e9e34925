/*
 * Turns a reference into absolute text by looking at how it starts, then lets the URL parser judge
 * the result. join_reference first cleans the reference, then settles its scheme, and only then
 * chooses which parts of the base to put in front. The base supplies scheme, host and port, and
 * its path is a list of segments that path_text writes out again.
 */
#include "link-preview/policy/join.hpp"

#include <string>

namespace marvek::link_preview::policy {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// For http and https a backslash separates like a slash, so "\\host" names an authority just as
// "//host" does.
bool is_slash(char c) { return c == '/' || c == '\\'; }

// The reference as the parser sees it: no leading or trailing C0 control or space, no tab or
// newline anywhere.
std::string clean(std::string_view in) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The lower-cased scheme the reference starts with, if it starts with one.
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  std::string scheme;
  for (const char c : text) {
    if (c == ':') return scheme;
    // A character no scheme can hold ends the search, so the colon in "a/b:c" does not make a
    // scheme.
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return std::nullopt;
}

std::string origin_text(const core::url::Url& base) {
  std::string out = base.scheme + "://" + base.host;
  if (base.port) out += ":" + std::to_string(*base.port);
  return out;
}

// drop_last leaves out the segment a relative reference replaces: /a/b becomes /a. An empty path
// gives empty text.
std::string path_text(const core::url::Url& base, bool drop_last) {
  std::string out;
  const std::size_t keep =
      drop_last && !base.path.empty() ? base.path.size() - 1 : base.path.size();
  for (std::size_t i = 0; i < keep; ++i) out += "/" + base.path[i];
  return out;
}

}  // namespace

std::optional<core::url::Url> join_reference(const core::url::Url& base,
                                             std::string_view reference) {
  const std::string text = clean(reference);
  std::string_view rest = text;
  if (const auto scheme = leading_scheme(text)) {
    // Another scheme, or the same one followed by an authority, stands on its own.
    if (*scheme != base.scheme) return core::url::parse(text);
    // With an https base, "https:page" is read as the relative "page", so the scheme and its colon
    // are cut off.
    rest.remove_prefix(scheme->size() + 1);
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      return core::url::parse(text);
    }
  }
  std::string joined;
  // Also reached by a bare "https:". The base's query stays; only the fragment goes.
  if (rest.empty()) {
    core::url::Url out = base;
    out.fragment.reset();
    return out;
  }
  if (is_slash(rest[0])) {
    if (rest.size() >= 2 && is_slash(rest[1])) {
      joined = base.scheme + ":" + std::string(rest);
    } else {
      joined = origin_text(base) + std::string(rest);
    }
  } else if (rest[0] == '?') {
    // A new query replaces the old one but keeps the whole path, last segment included.
    joined = origin_text(base) + path_text(base, false) + std::string(rest);
  } else if (rest[0] == '#') {
    joined = origin_text(base) + path_text(base, false);
    if (base.query) joined += "?" + *base.query;
    joined += rest;
  } else {
    joined = origin_text(base) + path_text(base, true) + "/" + std::string(rest);
  }
  return core::url::parse(joined);
}

}  // namespace marvek::link_preview::policy

/*
 * Decides from a server's policy whether this client must or should update. Version text is parsed
 * strictly into numbers and identifiers, while the policy's packed numbers are unpacked into the
 * same struct, so that one precedence comparison serves both. The minimum is judged before the
 * recommendation, and the first one the client falls below gives the result.
 */
#include "session/policy/update_rule.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace marvek::session::policy {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "0" but not "01". A number too large for 64 bits makes `from_chars` report an error, so
// it is refused rather than wrapped.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Returns at least one part and keeps empty ones: "a..b" gives "a", "" and "b", which lets callers
// refuse them. The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(std::string_view s, bool numeric_without_zeros) {
  for (std::string_view part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build is cut off first because it may itself contain '-': in "1.2.3+a-b" the dash belongs
  // to the build and starts no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre_release = pre;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Versions that differ only in `build` come out equal here, although `operator==` tells them
// apart.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Without a pre-release a version ranks above the same numbers with one.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto x = split_dots(a.pre_release);
  const auto y = split_dots(b.pre_release);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool xn = is_digits(x[i]);
    const bool yn = is_digits(y[i]);
    // Comparing lengths first puts "9" below "10" and works for digit strings too long for an
    // integer. It relies on there being no leading zeros, which the parser ensures.
    if (xn && yn) {
      // Equal-length digit strings without leading zeros compare as their text.
      if (auto c = x[i].size() <=> y[i].size(); c != 0) return c;
      if (auto c = x[i].compare(y[i]) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return x.size() <=> y.size();
}

SemanticVersion from_mumble_version(std::uint64_t value) noexcept {
  SemanticVersion v;
  // 0x0001000500020000 gives 1.5.2. The shift leaves only 16 bits for the major number, so just
  // the other two need the mask.
  v.major = value >> 48;
  v.minor = (value >> 32) & 0xFFFF;
  v.patch = (value >> 16) & 0xFFFF;
  return v;
}

ClientUpdateStatus client_update_status(const proto::Policy& policy,
                                        const std::optional<SemanticVersion>& own,
                                        std::int64_t now) {
  using Kind = ClientUpdateStatus::Kind;
  // An unknown own version counts as below every version, so any minimum or recommendation then
  // applies.
  const auto below = [&](const SemanticVersion& v) {
    return !own || compare_precedence(*own, v) < 0;
  };
  // Zero means that no minimum is set. A client at 1.4.0 with minimum 1.5.0 and recommendation
  // 1.6.0 is told only of the minimum: RequiredFrom before the date, Required from that very
  // second on.
  if (policy.minimum_client != 0) {
    const SemanticVersion minimum = from_mumble_version(policy.minimum_client);
    if (below(minimum)) {
      if (now < policy.minimum_client_from) {
        return {Kind::RequiredFrom, minimum, policy.minimum_client_from};
      }
      return {Kind::Required, minimum, 0};
    }
  }
  if (policy.recommended_client != 0) {
    const SemanticVersion recommended = from_mumble_version(policy.recommended_client);
    if (below(recommended)) return {Kind::Recommended, recommended, 0};
  }
  return {};
}

}  // namespace marvek::session::policy

/*
 * Reads the proxy settings from the environment and decides whether a host is reached without the
 * proxy. The entry point for exemptions takes the list from the environment and hands it to the
 * matcher, which sorts the host once into IPv4, bracketed IPv6 or name and then tries the entries
 * from left to right until one fits. Addresses are compared as bytes under a prefix length, names
 * as whole domains. Text that does not parse as an address is no error, it just fails to match.
 * Nothing is kept between calls, so the environment is read afresh.
 */
#include "proxy_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ascii.h"

namespace service {
namespace {

// The 4 bytes of the dotted IPv4 address `text` (four decimal numbers up to 255).
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // At most three digits are taken, so value stays below 1000. A fourth digit is left in the
    // text, where the search for a dot or for the end refuses it.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

// The 16 bytes of the IPv6 address `text` in its text form: groups of up to four hex
// digits, at most one "::", and an IPv4 address as its last 4 bytes allowed.
std::optional<std::array<std::uint8_t, 16>> ipv6_bytes(std::string_view text) {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    std::vector<std::uint8_t>& into = compressed ? tail : head;
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      const std::optional<std::array<std::uint8_t, 4>> v4 = ipv4_bytes(group);
      if (!v4) return std::nullopt;
      into.insert(into.end(), v4->begin(), v4->end());
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    into.push_back(static_cast<std::uint8_t>(value >> 8));
    into.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    // A second colon right here is the "::" in mid-address: the groups after it go to tail, and
    // another "::" is refused.
    if (text.starts_with(':')) {
      if (compressed) return std::nullopt;
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single colon at the end
    }
  }
  const std::size_t given = head.size() + tail.size();
  // Without "::" all 16 bytes must be written out; with it at least one group must be left for it
  // to stand for.
  if (given > 16 || (!compressed && given != 16) || (compressed && given == 16)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  // The tail is set against the end and the zeros between stay: "2001:db8::1" puts 20 01 0d b8
  // first and 00 01 in bytes 14 and 15.
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// True when the first `bits` bits of `a` and `b` are equal; `bits` 0 compares them all.
template <std::size_t size>
bool same_prefix(const std::array<std::uint8_t, size>& a, const std::array<std::uint8_t, size>& b,
                 unsigned bits) {
  if (bits == 0) bits = size * 8;
  if (bits > size * 8) return false;
  for (std::size_t i = 0; i < size && bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a[i] ^ b[i]) & mask) != 0) return false;
  }
  return true;
}

// True when the no_proxy entry `entry`, an address with an optional "/bits" (a CIDR range),
// holds the address `host` (whose bytes are given).
template <std::size_t size>
bool range_holds(const std::array<std::uint8_t, size>& host, std::string_view entry,
                 std::optional<std::array<std::uint8_t, size>> (*parse)(std::string_view)) {
  // Stays 0 for an entry without a slash, which same_prefix takes as the whole address.
  unsigned bits = 0;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    // As libcurl reads it (atoi): the leading digits, none giving 0.
    for (std::size_t i = slash + 1;
         i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && bits <= 1000; ++i) {
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
    }
    entry = entry.substr(0, slash);
  }
  const std::optional<std::array<std::uint8_t, size>> network = parse(entry);
  return network && same_prefix(host, *network, bits);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> proxy_setting() {
  // The first variable that is set and not empty wins, so the order of the names is their
  // precedence.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return std::make_pair(std::string(name), std::string(value));
  }
  return std::nullopt;
}

bool no_proxy_exempts(std::string_view list, std::string_view host) {
  if (list.empty()) return false;
  if (list == "*") return true;

  std::optional<std::array<std::uint8_t, 4>> v4;
  std::optional<std::array<std::uint8_t, 16>> v6;
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    // A zone such as "%eth0" is no part of the 16 bytes and is cut off before parsing.
    const std::size_t zone = host.find('%');
    v6 = ipv6_bytes(host.substr(0, zone));
    if (!v6) return false;
  } else {
    v4 = ipv4_bytes(host);
    if (!v4 && host.ends_with('.')) host.remove_suffix(1);
  }

  constexpr std::string_view separators = " \t,";
  std::size_t at = 0;
  while (at < list.size()) {
    at = list.find_first_not_of(separators, at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(list.find_first_of(separators, at), list.size());
    std::string_view entry = list.substr(at, end - at);
    at = end;
    if (v4) {
      if (range_holds(*v4, entry, ipv4_bytes)) return true;
    } else if (v6) {
      if (range_holds(*v6, entry, ipv6_bytes)) return true;
    } else {
      if (entry.ends_with('.')) entry.remove_suffix(1);
      if (entry.starts_with('.')) entry.remove_prefix(1);
      // An entry of "." or ".." has nothing left to compare.
      if (entry.empty()) continue;
      if (ascii::equal_ignoring_case(host, entry)) return true;
      if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
          ascii::equal_ignoring_case(host.substr(host.size() - entry.size()), entry)) {
        return true;
      }
    }
  }
  return false;
}

bool exempt_from_proxy(std::string_view host) {
  const char* value = std::getenv("no_proxy");
  // An empty no_proxy counts as unset and does not hide NO_PROXY.
  if (value == nullptr || *value == '\0') value = std::getenv("NO_PROXY");
  return value != nullptr && no_proxy_exempts(value, host);
}

}  // namespace service

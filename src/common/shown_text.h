// How a failure description quotes a value from the user or the service: bounded, so that
// a 10 MiB UID or address makes a line and not a flood, and without the password of any
// address in it (RFC 3986, 7.5), since a description ends up on screens and in bug reports.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

/// The most bytes of one value a description shows.
inline constexpr std::size_t shown_value_limit = 200;

/// `text` whole when it holds at most shown_value_limit bytes; else as many of its first
/// bytes as fit without cutting a UTF-8 character, then "…(N bytes)" with its whole size.
[[nodiscard]] inline std::string shown(std::string_view text) {
  if (text.size() <= shown_value_limit) return std::string(text);
  std::size_t cut = shown_value_limit;
  // Back to the first byte of the character that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…(" + std::to_string(text.size()) + " bytes)";
}

/// The password in the user information of `address` ("s3cret" in
/// "https://ann:s3cret@host/"), or "" when it has none. An address without a scheme
/// ("ann:s3cret@proxy:8080", as a proxy variable may hold) is read the same way.
[[nodiscard]] inline std::string_view password_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::string_view authority =
      address.substr(start, address.find_first_of("/?#", start) - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return authority.substr(colon + 1, at - colon - 1);
}

/// `address` with its password shown as "***" and its user name kept
/// ("https://ann:***@host/"), then bounded as shown() bounds it.
[[nodiscard]] inline std::string shown_address(std::string_view address) {
  const std::string_view password = password_of(address);
  if (password.empty()) return shown(address);
  const auto at = static_cast<std::size_t>(password.data() - address.data());
  return shown(std::string(address.substr(0, at)) + "***" +
               std::string(address.substr(at + password.size())));
}

/// `text` (another library's words, say) with the password of each of `addresses`, where
/// it stands as in an address (":password@"), shown as "***".
[[nodiscard]] inline std::string without_passwords(
    std::string text, std::initializer_list<std::string_view> addresses) {
  for (const std::string_view address : addresses) {
    const std::string_view password = password_of(address);
    if (password.empty()) continue;
    const std::string secret = ":" + std::string(password) + "@";
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), ":***@");
    }
  }
  return text;
}

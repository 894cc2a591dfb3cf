// Addresses as libcurl reads them: their parts, an address without its credentials, the
// target of a redirect, and text escaped for an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

/// The parts of an address, as libcurl reads it.
struct address_parts {
  std::string scheme;
  std::string host;              ///< "" when the address names none
  std::string port;              ///< the scheme's default when the address gives none
  bool has_credentials = false;  ///< the address holds a user or a password
};

/// The parts of `address`; nullopt when libcurl cannot read it as an address (no scheme, a
/// host that is no host name, ...).
[[nodiscard]] std::optional<address_parts> parts_of(const std::string& address);

/// The port that the proxy setting `proxy` names itself, read as libcurl reads a proxy (an
/// address without a scheme is taken for http); nullopt when it names none.
[[nodiscard]] std::optional<std::string> proxy_port(const std::string& proxy);

/// `address` as it is requested over https: without its user information, since no
/// credentials are sent. nullopt when libcurl cannot read it as an address (no scheme, a
/// host that is no host name), when its scheme is not https or when it names no host.
[[nodiscard]] std::optional<std::string> https_request_address(std::string address);

/// The address that a Location header's `location` names, read against `base`, the address
/// that sent it; nullopt when none can be made of it.
[[nodiscard]] std::optional<std::string> resolve_location(const std::string& base,
                                                          const std::string& location);

/// `text` with every byte outside letters, digits and "-._~" written as %XX (upper-case
/// hex). Throws album_error naming `what` when it is too long to be sent (2 GiB or more) or
/// memory runs out.
[[nodiscard]] std::string escaped(std::string_view text, std::string_view what);

}  // namespace service

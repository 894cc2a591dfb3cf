// Which proxy libcurl uses for an https address, read from the environment as libcurl reads
// it: libcurl tells no caller whether it used a proxy, so a failure that names the proxy
// follows its rules here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace service {

/// The proxy variable that libcurl reads for an https address, and its value: the first
/// of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set and not empty.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> proxy_setting();

/// True when the no_proxy list `list` exempts `host` (as an address gives it: an IPv6
/// address in brackets) from the proxy, by the rules of libcurl 7.86 and later: entries are
/// separated by commas or blanks; "*" alone exempts every host; a host name matches an entry
/// that is the name or a domain it lies in (a leading and a trailing dot of either left
/// out, case ignored); an IP address matches an entry that is the same address or a CIDR
/// range that holds it, such as 127.0.0.0/8 or fd00::/8.
[[nodiscard]] bool no_proxy_exempts(std::string_view list, std::string_view host);

/// no_proxy_exempts() with no_proxy's value, or NO_PROXY's when no_proxy is not set or
/// empty.
[[nodiscard]] bool exempt_from_proxy(std::string_view host);

}  // namespace service

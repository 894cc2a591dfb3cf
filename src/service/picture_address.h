// A picture's address as the listing gives it, made fit to be requested.
#pragma once

#include <string>
#include <string_view>

namespace service {

/// `img_url` with every byte of 0x20 or below, 0x7F and every byte of 0x80 or above
/// after the scheme and host (in the path, the query and the fragment) written as %XX in
/// upper-case hex. Everything else stays as it is: the scheme, the host and port, "%"
/// and the escapes already there. A browser requests such an address; libcurl refuses
/// it unless it is encoded so. Without "://", the host is what comes before the first
/// "/", "?" or "#".
[[nodiscard]] std::string request_address(std::string_view img_url);

}  // namespace service

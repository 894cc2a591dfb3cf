// A picture's address as the listing gives it, made fit to be requested.
#pragma once

#include <optional>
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

/// A picture's address as it is requested: an http address is asked for over https.
[[nodiscard]] std::string picture_request_url(std::string_view img_url);

/// The address to request for the picture at `img_url`: over https (see
/// picture_request_url), encoded (see request_address) and without user information, since
/// no credentials are sent. nullopt when no request could ever fetch it: a NUL, a scheme
/// other than https and http (or none), a host that is no host name, or an address longer
/// than address_limit.
[[nodiscard]] std::optional<std::string> picture_request_address(std::string_view img_url);

}  // namespace service

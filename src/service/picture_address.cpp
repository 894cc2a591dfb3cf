#include "picture_address.h"

#include <utility>

#include "ascii.h"
#include "http/address_parts.h"
#include "http/http_session.h"

namespace service {
namespace {

bool needs_encoding(unsigned char byte) { return byte <= 0x20 || byte >= 0x7F; }

// Where the path begins: after "scheme://" and the host with its port.
std::size_t path_start(std::string_view img_url) {
  std::size_t host = img_url.find("://");
  // A "://" inside the path or the query is no scheme's.
  if (host == std::string_view::npos ||
      img_url.substr(0, host).find_first_of("/?#") != std::string_view::npos) {
    host = 0;
  } else {
    host += 3;
  }
  const std::size_t end = img_url.find_first_of("/?#", host);
  return end == std::string_view::npos ? img_url.size() : end;
}

}  // namespace

std::string request_address(std::string_view img_url) {
  constexpr char hex[] = "0123456789ABCDEF";
  const std::size_t path = path_start(img_url);
  std::string out(img_url.substr(0, path));
  out.reserve(img_url.size());
  for (const char c : img_url.substr(path)) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte)) {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string picture_request_url(std::string_view img_url) {
  constexpr std::string_view plain = "http://";
  if (ascii::starts_with_ignoring_case(img_url, plain)) {
    return "https://" + std::string(img_url.substr(plain.size()));
  }
  return std::string(img_url);
}

std::optional<std::string> picture_request_address(std::string_view img_url) {
  std::string address = request_address(picture_request_url(img_url));
  // A NUL in the path or query is encoded by now; one may remain in the scheme or host.
  if (!requestable(address)) return std::nullopt;
  return https_request_address(std::move(address));
}

}  // namespace service

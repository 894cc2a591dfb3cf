// How a failed request is worded: the session hands over what happened, and this file alone
// says it, with the program's words on what to look at, where it has them, then libcurl's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "address_parts.h"
#include "ascii.h"
#include "connection_check.h"
#include "session_parts.h"
#include "shown_text.h"

namespace service {
namespace {

// A body without a length ran until its connection ended, and the server did not end its
// TLS session first: anyone on the path can end a connection.
constexpr std::string_view cut_at_connection_end =
    "the connection ended before the body was whole (it has no length, and the server did "
    "not close its TLS session)";

// "5 minutes", "2 seconds", "1500 ms": a duration as a failure names it.
std::string duration_text(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// The proxy variable that libcurl reads for an https address, and its value: the first of
// https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set and not empty. libcurl
// names no variable, so a failure that blames the proxy reads it here to name it.
std::optional<std::pair<std::string, std::string>> proxy_setting() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::pair<std::string, std::string>(name, value);
  }
  return std::nullopt;
}

// Where the connection of a failed leg went, as libcurl 7.88 reports it. It has no
// CURLINFO_USED_PROXY, and after a failed connect CURLINFO_PRIMARY_PORT is 0, so the port
// comes from the socket it opened last. A direct connection goes to the address's own
// port: another port was the proxy's; the same port was the address's only when the proxy
// names another.
enum class went_to { host, proxy, either };

went_to where_it_went(const std::optional<std::pair<std::string, std::string>>& proxy,
                      const std::optional<address_parts>& parts, long attempt_port) {
  if (!proxy) return went_to::host;
  if (!parts) return went_to::proxy;
  if (attempt_port == 0) return went_to::either;
  if (std::to_string(attempt_port) != parts->port) return went_to::proxy;
  const std::optional<std::string> its_port = proxy_port(proxy->second);
  return its_port && *its_port != parts->port ? went_to::host : went_to::either;
}

}  // namespace

std::string http_session::failure_text(const std::string& url, const failure& what) const {
  const auto redirect = [&](std::string_view why) {
    return fetch_failure(url, shown_address(what.address) + " redirects to " +
                                  shown_address(what.target) + std::string(why));
  };
  switch (what.what) {
    case failure::kind::address_too_long:
      return fetch_failure(
          url, "the address is longer than " + std::to_string(address_limit) + " bytes");
    case failure::kind::late:
      return fetch_failure(url, "it did not arrive whole within " + duration_text(what.deadline));
    case failure::kind::stalled:
      return fetch_failure(url, "the transfer stalled: fewer than " +
                                    std::to_string(stall_.bytes_per_second * stall_.seconds) +
                                    " bytes arrived in " +
                                    duration_text(std::chrono::seconds(stall_.seconds)));
    case failure::kind::cut_at_connection_end:
      return fetch_failure(url, cut_at_connection_end);
    case failure::kind::unreadable_redirect:
      return fetch_failure(
          url, shown_address(what.address) + " redirects to an address that cannot be followed");
    case failure::kind::redirect_not_https:
      return redirect(", which is not an https address");
    case failure::kind::redirect_with_credentials:
      return redirect(", an address with credentials in it");
    case failure::kind::too_many_redirects:
      return fetch_failure(url, "more than " + std::to_string(max_redirects) +
                                    " redirects, the last to " + shown_address(what.target));
    case failure::kind::page_not_whole:
      switch (what.body) {
        case body_state::too_large:
          return fetch_failure(
              url, "the page is larger than " + std::to_string(text_body_limit >> 20) + " MiB");
        case body_state::headers_too_large:
          return fetch_failure(url, "its header and trailer lines hold more than " +
                                        std::to_string(header_bytes_limit >> 10) + " KiB");
        case body_state::no_memory:
          return fetch_failure(url, "there was not enough memory to receive it");
        default:
          return fetch_failure(url, what.fault);
      }
    case failure::kind::transfer:
      break;
  }

  // libcurl ended the leg for what.address with what.code.
  const std::optional<address_parts> parts = parts_of(what.address);
  const std::optional<std::pair<std::string, std::string>> proxy = proxy_setting();
  const went_to went = where_it_went(proxy, parts, connections_->last_attempt_port());
  // libcurl's words may quote the proxy variable or the address, password and all.
  const std::string libcurl_reason = without_passwords(
      error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(what.code),
      {what.address, proxy ? std::string_view(proxy->second) : std::string_view()});
  // "the proxy that https_proxy names (...)"
  const auto named_proxy = [&] {
    return "the proxy that " + proxy->first + " names (" + shown_address(proxy->second) + ")";
  };
  // " (from ALBUM_DL_API_BASE)": the settings whose base address has the host of the
  // address, and its port too when `same_port`.
  const auto from_bases = [&](bool same_port) {
    std::string sources;
    for (const std::pair<std::string, std::string>& base : base_sources_) {
      const std::optional<address_parts> base_parts = parts_of(base.first);
      if (!base_parts || !ascii::equal_ignoring_case(base_parts->host, parts->host)) continue;
      if (same_port && base_parts->port != parts->port) continue;
      if (sources.find(base.second) != std::string::npos) continue;
      sources += (sources.empty() ? "" : " and ") + base.second;
    }
    return sources.empty() ? "" : " (from " + sources + ")";
  };
  const auto reason = [&]() -> std::string {
    switch (what.code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        if (proxy) return named_proxy() + " cannot be found: " + libcurl_reason;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
        if (parts) {
          return "the host \"" + shown(parts->host) + "\"" + from_bases(false) +
                 " cannot be found: " + libcurl_reason;
        }
        break;
      case CURLE_COULDNT_CONNECT:
        if (went == went_to::proxy) return named_proxy() + " cannot be reached: " + libcurl_reason;
        if (parts) {
          // Most often nothing listens there: a service that is down, or an old address.
          const std::string where = shown(parts->host) + ":" + parts->port + from_bases(true);
          if (went == went_to::either) {
            return "nothing accepts connections at " + where + " or at " + named_proxy() +
                   ", which listens on the same port; is the service or the proxy running? (" +
                   libcurl_reason + ")";
          }
          return "nothing accepts connections at " + where + "; is the service running there? (" +
                 libcurl_reason + ")";
        }
        break;
      case CURLE_SSL_CONNECT_ERROR:
        if (connections_->answered_in_plain_http() && parts) {
          return "the server at " + shown(parts->host) + ":" + parts->port +
                 " does not speak HTTPS (it answered in plain HTTP)";
        }
        break;
      case CURLE_PEER_FAILED_VERIFICATION: {
        const std::string whose = "the certificate of " +
                                  (parts ? shown(parts->host) : shown_address(what.address)) +
                                  (went != went_to::host ? " or of the proxy" : "");
        if (!ca_file_.empty()) {
          return whose + " cannot be verified: " + libcurl_reason +
                 "; SSL_CERT_FILE is set, so only the authorities in " + shown(ca_file_) +
                 " are trusted: that file must hold the authority that issued it";
        }
        return whose + " cannot be verified: " + libcurl_reason +
               "; SSL_CERT_FILE is not set, so the system's certificate store is used: set "
               "SSL_CERT_FILE to a PEM file that holds the authority that issued it";
      }
      case CURLE_SSL_CACERT_BADFILE:
        if (!ca_file_.empty()) {
          std::FILE* file = std::fopen(ca_file_.c_str(), "rb");
          const bool missing = file == nullptr && errno == ENOENT;
          if (file != nullptr) std::fclose(file);
          return "SSL_CERT_FILE names " + shown(ca_file_) +
                 (missing ? ", which does not exist" : "") +
                 (missing ? ", so it cannot be read as a file of certificates: "
                          : ", which cannot be read as a file of certificates: ") +
                 libcurl_reason;
        }
        break;
      default:
        break;
    }
    return libcurl_reason;
  };
  return fetch_failure(url, reason());
}

}  // namespace service

#include "http_session.h"

#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "address_parts.h"
#include "album_error.h"
#include "ascii.h"
#include "connection_check.h"
#include "curl_holders.h"
#include "session_parts.h"
#include "shown_text.h"
#include "system_store.h"

namespace service {
namespace {

// The one header of the program's own besides Accept-Encoding; libcurl adds Host and Accept.
constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

// A handshake takes well under a second even across the world; an address that has not
// answered in 30 s is not going to, and the system's own wait would be minutes.
constexpr long connect_timeout_seconds = 30;

}  // namespace

bool requestable(std::string_view address) {
  return address.find('\0') == std::string_view::npos && address.size() <= address_limit;
}

std::string fetch_failure(const std::string& url, std::string_view reason) {
  return "cannot fetch " + shown_address(url) + ": " + std::string(reason);
}

curl_global::curl_global() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw album_error(std::string("cannot start libcurl: ") + curl_easy_strerror(code));
  }
}

curl_global::~curl_global() { curl_global_cleanup(); }

void http_session::curl_deleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

void http_session::header_list_deleter::operator()(curl_slist* list) const {
  curl_slist_free_all(list);
}

http_session::http_session(stall_limit stall, std::chrono::milliseconds text_deadline)
    : error_buffer_(new char[CURL_ERROR_SIZE]()),
      handle_(curl_easy_init()),
      stall_(stall),
      text_deadline_(text_deadline) {
  if (const char* ca_file = std::getenv("SSL_CERT_FILE")) ca_file_ = ca_file;
  CURL* handle = handle_.get();
  if (handle == nullptr) throw album_error("cannot start the HTTPS client");
  connections_ = std::make_unique<connection_check>(handle);

  set_option(handle, CURLOPT_ERRORBUFFER, error_buffer_.get());
  set_option(handle, CURLOPT_USERAGENT, user_agent);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
  set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed here, leg by leg, so that each leg's connection is checked,
  // its target is checked before it is asked for, and its body counts.
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(handle, CURLOPT_AUTOREFERER, 0L);
  set_option(handle, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is no response of the service.
  set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The content codings are undone here, each to its stream's end, so libcurl hands the body
  // over as it came and leaves Content-Encoding alone. The header asks for what the decoder
  // undoes; libcurl puts it where it would put its own, after Accept.
  set_option(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  const std::string accept_encoding = "Accept-Encoding: " + accepted_codings();
  headers_.reset(curl_slist_append(nullptr, accept_encoding.c_str()));
  if (headers_ == nullptr) throw album_error("cannot start the HTTPS client");
  set_option(handle, CURLOPT_HTTPHEADER, headers_.get());
  set_option(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_HEADERFUNCTION, &request::on_header);
  set_option(handle, CURLOPT_WRITEFUNCTION, &request::on_body);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, &request::on_progress);
  set_option(handle, CURLOPT_NOPROGRESS, 0L);

  // SSL_CERT_FILE names the one file of authorities to trust, for the service and an HTTPS
  // proxy alike; unset, the system's own: libcurl's bundle and folder on Linux, the
  // certificate store on Windows. Windows' store is taken only then, since libcurl would
  // add it to the file's authorities.
  if (!ca_file_.empty()) {
    set_option(handle, CURLOPT_CAINFO, ca_file_.c_str());
    set_option(handle, CURLOPT_PROXY_CAINFO, ca_file_.c_str());
    set_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set_option(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  } else {
    set_option(handle, CURLOPT_SSL_OPTIONS, system_store_ssl_options());
    set_option(handle, CURLOPT_PROXY_SSL_OPTIONS, system_store_ssl_options());
  }
}

http_session::~http_session() = default;

void http_session::name_base(const std::string& base, std::string source) {
  base_sources_.emplace_back(base, std::move(source));
}

http_response http_session::get(const std::string& url, request_limits limits, std::string& body,
                                const progress_observer& progress) {
  byte_pieces pieces;
  const http_response response = get(url, limits, pieces, progress);
  body = pieces.joined();
  return response;
}

http_response http_session::get_page(const std::string& url, std::string& body) {
  http_response response = get(url, text_limits(), body);
  if (response.body != body_state::whole) {
    throw album_error(failure_text(
        url,
        {.what = failure::kind::page_not_whole, .body = response.body, .fault = response.fault}));
  }
  return response;
}

http_response http_session::get(const std::string& url, request_limits limits, byte_pieces& body,
                                const progress_observer& progress) {
  CURL* handle = handle_.get();
  body.clear(largest_kept_buffer);
  request in_hand(*this, body, limits, progress);
  set_option(handle, CURLOPT_HEADERDATA, &in_hand);
  set_option(handle, CURLOPT_WRITEDATA, &in_hand);
  set_option(handle, CURLOPT_XFERINFODATA, &in_hand);

  // The redirects are walked here, each target checked before it is asked for.
  std::string address = url;
  for (long redirects = 0;; ++redirects) {
    const leg brought = run_leg(in_hand, url, address);
    if (!brought.redirect) return brought.response;
    const std::string& next = *brought.redirect;
    const std::optional<address_parts> parts = parts_of(next);
    std::optional<failure::kind> refused;
    if (!parts || !ascii::equal_ignoring_case(parts->scheme, "https")) {
      refused = failure::kind::redirect_not_https;
    } else if (parts->has_credentials) {
      refused = failure::kind::redirect_with_credentials;
    } else if (redirects == max_redirects) {
      refused = failure::kind::too_many_redirects;
    }
    if (refused) {
      throw album_error(failure_text(url, {.what = *refused, .address = address, .target = next}));
    }
    address = next;
  }
}

http_session::leg http_session::run_leg(request& in_hand, const std::string& url,
                                        const std::string& address) {
  // The pages encode their addresses and libcurl hands redirect targets over as C strings:
  // no NUL comes here, so only the length can keep an address from being asked for.
  if (!requestable(address)) {
    throw album_error(failure_text(url, {.what = failure::kind::address_too_long}));
  }
  CURL* handle = handle_.get();
  connections_->drop_unclean_connections();
  error_buffer_[0] = '\0';
  in_hand.start_leg();
  set_option(handle, CURLOPT_URL, address.c_str());
  // The first leg of a page goes out as it was built: libcurl would take a UID of "." or
  // ".." for a dot segment and ask for another page.
  set_option(handle, CURLOPT_PATH_AS_IS, in_hand.limits.exact_path && address == url ? 1L : 0L);
  const CURLcode code = curl_easy_perform(handle);
  connections_->transfer_finished();

  leg brought;
  http_response& response = brought.response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  // A body that is not kept: empty, and all its room given back when it was too much.
  const auto not_whole = [&](body_state state, std::string fault) {
    response.body = state;
    response.fault = std::move(fault);
    const bool too_much = state == body_state::too_large ||
                          state == body_state::headers_too_large || state == body_state::no_memory;
    in_hand.body.clear(too_much ? 0 : byte_pieces::largest_piece);
    return brought;
  };
  if (in_hand.stopped != body_state::whole) {
    return not_whole(in_hand.stopped, in_hand.stopped == body_state::bad_coding
                                          ? in_hand.decoder->fault()
                                          : in_hand.head.fault);
  }
  if (in_hand.failed) {
    throw album_error(
        failure_text(url, {.what = *in_hand.failed, .deadline = in_hand.limits.deadline}));
  }
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  const bool http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
  const response_head& head = in_hand.head;
  const bool ends_with_connection = head.complete && http1 && !head.length && !head.chunked &&
                                    response.status != 204 && response.status != 304;
  if ((code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_CONTENT_ENCODING) && head.started &&
      !head.complete) {
    // libcurl refused a header line of its own accord, before this session saw it (a
    // Content-Length that is negative, more than five transfer codings): as with the
    // heads this session refuses, the answer is at fault, not the request.
    return not_whole(
        body_state::unframed,
        std::string("its head cannot be read: ") +
            (error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(code)));
  }
  if (code != CURLE_OK && !in_hand.head_sufficed) {
    const failure::kind what = ends_with_connection && code == CURLE_RECV_ERROR
                                   ? failure::kind::cut_at_connection_end
                                   : failure::kind::transfer;
    throw album_error(failure_text(url, {.what = what, .address = address, .code = code}));
  }

  if (head.redirect) {
    char* target = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
    brought.redirect = target != nullptr ? std::optional<std::string>(target)
                                         : resolve_location(address, head.location);
    if (!brought.redirect) {
      throw album_error(
          failure_text(url, {.what = failure::kind::unreadable_redirect, .address = address}));
    }
    return brought;
  }
  if (ends_with_connection && !connections_->closed_with_notify()) {
    throw album_error(failure_text(url, {.what = failure::kind::cut_at_connection_end}));
  }
  if (head.close_after) connections_->retire_last();
  if (in_hand.decoder && in_hand.decoder->finish() == content_decoder::status::fault) {
    // The framing was whole, the stream inside it was not: nothing of it is kept, and a
    // server that sends such streams is not asked again on the same connection.
    connections_->retire_last();
    return not_whole(body_state::bad_coding, in_hand.decoder->fault());
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  return brought;
}

}  // namespace service

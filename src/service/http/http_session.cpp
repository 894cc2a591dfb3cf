#include "http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "address_parts.h"
#include "album_error.h"
#include "ascii.h"
#include "connection_check.h"
#include "content_coding.h"
#include "curl_holders.h"
#include "proxy_rules.h"
#include "response_head.h"
#include "shown_text.h"
#include "system_store.h"

namespace service {
namespace {

using clock = std::chrono::steady_clock;

// The one header of the program's own besides Accept-Encoding; libcurl adds Host and Accept.
constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

// A handshake takes well under a second even across the world; an address that has not
// answered in 30 s is not going to, and the system's own wait would be minutes.
constexpr long connect_timeout_seconds = 30;
// A picture or page is redirected once or twice; twenty, as browsers allow, leaves room
// for a chain of hops and still ends a loop.
constexpr long max_redirects = 20;

using ascii::equal_ignoring_case;

// "5 minutes", "2 seconds", "1500 ms": a duration as a failure names it.
std::string duration_text(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// Why a transfer was stopped from inside libcurl's callbacks.
enum class stop_reason {
  none,
  too_large,
  header_flood,
  unknown_coding,
  unframed,
  bad_coding,
  no_memory,
  redirect_read,
  stalled,
  late
};

// One request with all its legs: what it may bring, what it has brought, where its body
// goes. libcurl's callbacks are C: nothing may be thrown through them, so they stop the
// transfer and leave the reason here.
struct request_state {
  request_state(CURL* handle, connection_check* connections, const char* error_buffer,
                const base_source_list& base_sources, byte_pieces& body, request_limits limits,
                const http_session::progress_observer& progress, stall_limit stall,
                clock::time_point started)
      : handle(handle),
        connections(connections),
        error_buffer(error_buffer),
        base_sources(&base_sources),
        body(&body),
        limits(limits),
        progress(&progress),
        stall(stall),
        window(stall, started) {}

  CURL* handle;
  connection_check* connections;
  const char* error_buffer;              ///< libcurl's words for the last leg's failure, or ""
  const base_source_list* base_sources;  ///< where each base address came from
  byte_pieces* body;
  request_limits limits;
  const http_session::progress_observer* progress;
  std::optional<clock::time_point> deadline;
  stall_limit stall;
  stall_window window;

  std::uint64_t counted = 0;    ///< bytes of redirect bodies so far, toward the limit
  std::uint64_t coded = 0;      ///< bytes of the final body as they came, toward the limit
  std::uint64_t received = 0;   ///< bytes from the server, all legs, before decoding
  curl_off_t leg_received = 0;  ///< body bytes of the leg in hand, as libcurl counts them
  response_head head{is_known_coding};
  std::unique_ptr<content_decoder> decoder;  ///< when the final body comes in a coding
  stop_reason stop = stop_reason::none;

  void start_leg() {
    leg_received = 0;
    coded = 0;
    head = response_head(is_known_coding);
    decoder.reset();
    stop = stop_reason::none;
  }

  // Once the final head is read: a decoder for its codings, whose bytes go to keep().
  void expect_body(long status) {
    if (head.redirect || head.codings.empty() || status == 204 || status == 304) return;
    decoder = std::make_unique<content_decoder>(
        head.codings, [this](std::string_view bytes) { return keep(bytes); });
  }

  // True when `more` bytes after `so_far` stay within the request's limit.
  [[nodiscard]] bool within_limit(std::uint64_t so_far, std::size_t more) const {
    return more <= limits.body_limit - std::min<std::uint64_t>(so_far, limits.body_limit);
  }

  // Appends decoded bytes to the body; false, with the reason, past the limit.
  bool keep(std::string_view bytes) {
    byte_pieces& out = *body;
    if (!within_limit(counted + out.size(), bytes.size())) {
      stop = stop_reason::too_large;
      return false;
    }
    // A body whose length libcurl read from the response lies in one piece of that size
    // (bench/README.md gives what growing it cost). The length comes from the service, so
    // it is trusted only as far as the room kept between requests (and never beyond the
    // request's limit); a larger body still grows piece by piece as it comes. A coded
    // body's length says nothing of its decoded size.
    if (out.empty() && !decoder) {
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 &&
          static_cast<std::size_t>(length) <= std::min(largest_kept_buffer, limits.body_limit)) {
        out.expect(static_cast<std::size_t>(length));
      }
    }
    out.append(bytes);
    return true;
  }
};

// Called for every header line, the status line and the blank line after the headers
// among them, and for each trailer line after a chunked body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* target) {
  request_state& s = *static_cast<request_state*>(target);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  s.received += bytes;
  try {
    const bool new_response = s.head.starts_response(line);
    const bool head_ends = s.head.ends_head(line);
    long status = 0;
    if (head_ends) curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
    const head_verdict verdict = s.head.read(line, status);
    if (new_response) s.connections->response_started();
    switch (verdict) {
      case head_verdict::go_on:
        if (head_ends && s.head.complete) s.expect_body(status);
        return bytes;
      case head_verdict::too_large:
        s.stop = stop_reason::header_flood;
        return 0;
      case head_verdict::unframed:
        s.stop = stop_reason::unframed;
        return 0;
      case head_verdict::unknown_coding:
        s.stop = stop_reason::unknown_coding;
        return 0;
      case head_verdict::redirect_read:
        s.stop = stop_reason::redirect_read;
        return 0;
    }
  } catch (...) {
    // Only an allocation can fail here.
    s.stop = stop_reason::no_memory;
    return 0;
  }
  return bytes;
}

// Keeps the body of the final response, decoded; counts a redirect's body without keeping
// it. Coded bytes count against the limit as they come, whatever they decode to.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* target) {
  request_state& s = *static_cast<request_state*>(target);
  const std::size_t bytes = size * count;
  if (!s.within_limit(s.counted + s.coded, bytes)) {
    s.stop = stop_reason::too_large;
    return 0;
  }
  if (s.head.redirect) {
    s.counted += bytes;
    return bytes;
  }
  s.coded += bytes;
  try {
    if (!s.decoder) return s.keep({data, bytes}) ? bytes : 0;
    switch (s.decoder->write({data, bytes})) {
      case content_decoder::status::go_on:
        return bytes;
      case content_decoder::status::stopped:
        return 0;  // keep() left the reason
      case content_decoder::status::fault:
        s.stop = stop_reason::bad_coding;
        return 0;
    }
  } catch (...) {
    // The body is within its limit; the memory to hold it, or to decode it, was not there.
    s.stop = stop_reason::no_memory;
  }
  return 0;
}

// libcurl calls this at least once a second while a transfer runs, and whenever bytes
// come: the deadline and the stall window hold to within a second.
int on_progress(void* target, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  request_state& s = *static_cast<request_state*>(target);
  if (received > s.leg_received) {
    s.received += static_cast<std::uint64_t>(received - s.leg_received);
    s.leg_received = received;
  }
  const clock::time_point now = clock::now();
  if (s.deadline && now >= *s.deadline) {
    s.stop = stop_reason::late;
    return 1;
  }
  try {
    if (s.window.stalled(now, s.received)) {
      s.stop = stop_reason::stalled;
      return 1;
    }
    if (*s.progress && !s.head.redirect) (*s.progress)(received, total);
  } catch (...) {
    // A progress report that failed is no reason to stop the transfer.
  }
  return 0;
}

}  // namespace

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
  set_option(handle, CURLOPT_HEADERFUNCTION, on_header);
  set_option(handle, CURLOPT_WRITEFUNCTION, on_body);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(handle, CURLOPT_NOPROGRESS, 0L);

  // SSL_CERT_FILE names the one file of authorities to trust, for the service and an HTTPS
  // proxy alike; unset, the system's own: libcurl's bundle and folder on Linux, the
  // certificate store on Windows. Windows' store is taken only then, since libcurl would
  // add it to the file's authorities.
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  if (ca_file != nullptr && *ca_file != '\0') {
    set_option(handle, CURLOPT_CAINFO, ca_file);
    set_option(handle, CURLOPT_PROXY_CAINFO, ca_file);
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

namespace {

// Why a leg that libcurl ended with `code` brought no response: the program's words on
// what to look at, where it has them, then libcurl's. `base_sources` names the setting
// that each base address came from, for a host that cannot be found.
std::string failure_reason(CURLcode code, const char* error_buffer, const std::string& address,
                           bool plain_http_answer, const base_source_list& base_sources) {
  const std::optional<address_parts> parts = parts_of(address);
  const std::optional<std::pair<std::string, std::string>> proxy = proxy_setting();
  const bool through_proxy = proxy && !(parts && exempt_from_proxy(parts->host));
  // libcurl's words may quote the proxy variable or the address, password and all.
  const std::string libcurl_reason =
      without_passwords(*error_buffer != '\0' ? error_buffer : curl_easy_strerror(code),
                        {address, proxy ? std::string_view(proxy->second) : std::string_view()});
  const char* const ca_file = std::getenv("SSL_CERT_FILE");
  const bool ca_file_set = ca_file != nullptr && *ca_file != '\0';
  // "the proxy that https_proxy names (...) cannot be found: ...", and so on.
  const auto proxy_failure = [&](std::string_view what) {
    return "the proxy that " + proxy->first + " names (" + shown_address(proxy->second) + ") " +
           std::string(what) + ": " + libcurl_reason;
  };
  // " (from ALBUM_DL_API_BASE)": the settings whose base address has the host of `address`,
  // and its port too when `same_port`.
  const auto from_bases = [&](bool same_port) {
    std::string sources;
    for (const std::pair<std::string, std::string>& base : base_sources) {
      const std::optional<address_parts> base_parts = parts_of(base.first);
      if (!base_parts || !equal_ignoring_case(base_parts->host, parts->host)) continue;
      if (same_port && base_parts->port != parts->port) continue;
      if (sources.find(base.second) != std::string::npos) continue;
      sources += (sources.empty() ? "" : " and ") + base.second;
    }
    return sources.empty() ? "" : " (from " + sources + ")";
  };
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (proxy) return proxy_failure("cannot be found");
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      if (parts) {
        return "the host \"" + shown(parts->host) + "\"" + from_bases(false) +
               " cannot be found: " + libcurl_reason;
      }
      break;
    case CURLE_COULDNT_CONNECT:
      if (through_proxy) return proxy_failure("cannot be reached");
      if (parts) {
        // Most often nothing listens there: a service that is down, or an old address.
        return "nothing accepts connections at " + shown(parts->host) + ":" + parts->port +
               from_bases(true) + "; is the service running there? (" + libcurl_reason + ")";
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
      if (plain_http_answer && parts) {
        return "the server at " + shown(parts->host) + ":" + parts->port +
               " does not speak HTTPS (it answered in plain HTTP)";
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION: {
      const std::string whose = "the certificate of " + shown(parts ? parts->host : address) +
                                (through_proxy ? " or of the proxy" : "");
      if (ca_file_set) {
        return whose + " cannot be verified: " + libcurl_reason +
               "; SSL_CERT_FILE is set, so only the authorities in " + shown(ca_file) +
               " are trusted: that file must hold the authority that issued it";
      }
      return whose + " cannot be verified: " + libcurl_reason +
             "; SSL_CERT_FILE is not set, so the system's certificate store is used: set "
             "SSL_CERT_FILE to a PEM file that holds the authority that issued it";
    }
    case CURLE_SSL_CACERT_BADFILE:
      if (ca_file_set) {
        std::FILE* file = std::fopen(ca_file, "rb");
        const bool missing = file == nullptr && errno == ENOENT;
        if (file != nullptr) std::fclose(file);
        return "SSL_CERT_FILE names " + shown(ca_file) + (missing ? ", which does not exist" : "") +
               (missing ? ", so it cannot be read as a file of certificates: "
                        : ", which cannot be read as a file of certificates: ") +
               libcurl_reason;
      }
      break;
    default:
      break;
  }
  return libcurl_reason;
}

}  // namespace

namespace {

// A body without a length ran until its connection ended, and the server did not end its
// TLS session first: anyone on the path can end a connection.
constexpr std::string_view cut_at_connection_end =
    "the connection ended before the body was whole (it has no length, and the server did "
    "not close its TLS session)";

// What one leg of a request brought: the final response, or a redirect to follow.
struct leg_outcome {
  http_response response;
  std::optional<std::string> redirect;  ///< the target a redirect names, read against the leg
};

// Asks for `address`, one leg of the request for `url`, and reads what came back. Throws
// album_error, naming `url`, when no whole response came.
leg_outcome run_leg(request_state& s, const std::string& url, const std::string& address) {
  const std::string where = "cannot fetch " + shown_address(url) + ": ";
  // libcurl takes the address as a C string: a NUL would silently ask for another one.
  if (address.find('\0') != std::string::npos) {
    throw album_error(where + "the address holds a NUL character");
  }
  if (address.size() > address_limit) {
    throw album_error(where + "the address is longer than " + std::to_string(address_limit) +
                      " bytes");
  }
  CURL* handle = s.handle;
  s.connections->drop_unclean_connections();
  s.start_leg();
  set_option(handle, CURLOPT_URL, address.c_str());
  // The first leg of a page goes out as it was built: libcurl would take a UID of "." or
  // ".." for a dot segment and ask for another page.
  set_option(handle, CURLOPT_PATH_AS_IS, s.limits.exact_path && address == url ? 1L : 0L);
  const CURLcode code = curl_easy_perform(handle);
  s.connections->transfer_finished();

  leg_outcome leg;
  http_response& response = leg.response;
  byte_pieces& body = *s.body;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  switch (s.stop) {
    case stop_reason::too_large:
    case stop_reason::header_flood:
    case stop_reason::no_memory:
      response.body = s.stop == stop_reason::too_large      ? body_state::too_large
                      : s.stop == stop_reason::header_flood ? body_state::headers_too_large
                                                            : body_state::no_memory;
      body.clear(0);
      return leg;
    case stop_reason::unframed:
    case stop_reason::unknown_coding:
      response.body =
          s.stop == stop_reason::unframed ? body_state::unframed : body_state::unknown_coding;
      response.fault = s.head.fault;
      body.clear();
      return leg;
    case stop_reason::bad_coding:
      response.body = body_state::bad_coding;
      response.fault = s.decoder->fault();
      body.clear();
      return leg;
    case stop_reason::late:
      throw album_error(where + "it did not arrive whole within " +
                        duration_text(s.limits.deadline));
    case stop_reason::stalled:
      throw album_error(where + "the transfer stalled: fewer than " +
                        std::to_string(s.stall.bytes_per_second * s.stall.seconds) +
                        " bytes arrived in " +
                        duration_text(std::chrono::seconds(s.stall.seconds)));
    case stop_reason::redirect_read:
    case stop_reason::none:
      break;
  }
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  const bool http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
  const bool ends_with_connection = s.head.complete && http1 && !s.head.length && !s.head.chunked &&
                                    response.status != 204 && response.status != 304;
  if ((code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_CONTENT_ENCODING) && s.head.started &&
      !s.head.complete) {
    // libcurl refused a header line of its own accord, before this session saw it (a
    // Content-Length that is negative, more than five transfer codings): as with the
    // heads this session refuses, the answer is at fault, not the request.
    response.body = body_state::unframed;
    response.fault = std::string("its head cannot be read: ") +
                     (s.error_buffer[0] != '\0' ? s.error_buffer : curl_easy_strerror(code));
    body.clear();
    return leg;
  }
  if (code != CURLE_OK && s.stop != stop_reason::redirect_read) {
    if (ends_with_connection && code == CURLE_RECV_ERROR) {
      throw album_error(where + std::string(cut_at_connection_end));
    }
    throw album_error(where + failure_reason(code, s.error_buffer, address,
                                             s.connections->answered_in_plain_http(),
                                             *s.base_sources));
  }

  if (s.head.redirect) {
    char* target = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
    leg.redirect = target != nullptr ? std::optional<std::string>(target)
                                     : resolve_location(address, s.head.location);
    if (!leg.redirect) {
      throw album_error(where + shown_address(address) +
                        " redirects to an address that cannot be followed");
    }
    return leg;
  }
  if (ends_with_connection && !s.connections->closed_with_notify()) {
    throw album_error(where + std::string(cut_at_connection_end));
  }
  if (s.head.close_after) s.connections->retire_last();
  if (s.decoder && s.decoder->finish() == content_decoder::status::fault) {
    // The framing was whole, the stream inside it was not: nothing of it is kept, and a
    // server that sends such streams is not asked again on the same connection.
    s.connections->retire_last();
    response.body = body_state::bad_coding;
    response.fault = s.decoder->fault();
    body.clear();
    return leg;
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  return leg;
}

}  // namespace

http_response http_session::get(const std::string& url, request_limits limits, std::string& body,
                                const progress_observer& progress) {
  byte_pieces pieces;
  const http_response response = get(url, limits, pieces, progress);
  body = pieces.joined();
  return response;
}

http_response http_session::get(const std::string& url, request_limits limits, byte_pieces& body,
                                const progress_observer& progress) {
  CURL* handle = handle_.get();
  body.clear(largest_kept_buffer);
  const clock::time_point started = clock::now();
  request_state state(handle, connections_.get(), error_buffer_.get(), base_sources_, body, limits,
                      progress, stall_, started);
  if (limits.deadline.count() > 0) state.deadline = started + limits.deadline;
  set_option(handle, CURLOPT_HEADERDATA, &state);
  set_option(handle, CURLOPT_WRITEDATA, &state);
  set_option(handle, CURLOPT_XFERINFODATA, &state);

  // The redirects are walked here, each target checked before it is asked for.
  std::string address = url;
  for (long redirects = 0;; ++redirects) {
    error_buffer_[0] = '\0';
    leg_outcome leg = run_leg(state, url, address);
    if (!leg.redirect) return leg.response;
    const std::string& next = *leg.redirect;
    const std::string where = "cannot fetch " + shown_address(url) + ": " + shown_address(address) +
                              " redirects to " + shown_address(next);
    const std::optional<address_parts> parts = parts_of(next);
    if (!parts || !equal_ignoring_case(parts->scheme, "https")) {
      throw album_error(where + ", which is not an https address");
    }
    if (parts->has_credentials) throw album_error(where + ", an address with credentials in it");
    if (redirects == max_redirects) {
      throw album_error("cannot fetch " + shown_address(url) + ": more than " +
                        std::to_string(max_redirects) + " redirects, the last to " +
                        shown_address(next));
    }
    address = next;
  }
}

}  // namespace service

// The session's private parts: the request in hand, with libcurl's callbacks that fill it,
// what one leg brought, and what ended a request without a whole response. Only the
// session's own files include this.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content_coding.h"
#include "http_session.h"
#include "response_head.h"
#include "stall_window.h"

namespace service {

/// A picture or page is redirected once or twice; twenty, as browsers allow, leaves room
/// for a chain of hops and still ends a loop.
inline constexpr long max_redirects = 20;

/// What ended a request without a whole response. The session hands it over as it
/// happened; failure_text() alone words it.
struct http_session::failure {
  enum class kind {
    address_too_long,           ///< `address` is longer than address_limit
    late,                       ///< the request did not end within `deadline`
    stalled,                    ///< the session's stall limit was not met
    cut_at_connection_end,      ///< a body without a length ended with its connection,
                                ///< without TLS close_notify
    transfer,                   ///< libcurl ended the leg for `address` with `code`
    unreadable_redirect,        ///< `address` redirects where no address can be made of it
    redirect_not_https,         ///< `address` redirects to `target`, which is not https
    redirect_with_credentials,  ///< `address` redirects to `target`, which has credentials
    too_many_redirects,         ///< the redirect to `target` is one past max_redirects
    page_not_whole              ///< a text page's body came back `body`, with `fault`
  };
  kind what;
  std::string address{};  ///< the leg's address
  std::string target{};   ///< where the leg redirects
  CURLcode code = CURLE_OK;
  std::chrono::milliseconds deadline{0};
  body_state body = body_state::whole;
  std::string fault{};
};

/// What one leg of a request brought: the final response, or a redirect to follow.
struct http_session::leg {
  http_response response;
  std::optional<std::string> redirect;  ///< the target a redirect names, read against the leg
};

/// One request with all its legs: what it may bring, what it has brought, where its body
/// goes. libcurl's callbacks are C: nothing may be thrown through them, so they stop the
/// transfer and leave the reason here.
struct http_session::request {
  using clock = std::chrono::steady_clock;

  request(http_session& session, byte_pieces& body, request_limits limits,
          const progress_observer& progress);

  http_session& session;  ///< its handle and connections
  byte_pieces& body;
  const request_limits limits;
  const progress_observer& progress;
  const clock::time_point started = clock::now();
  stall_window window;

  std::uint64_t counted = 0;    ///< bytes of redirect bodies so far, toward the limit
  std::uint64_t coded = 0;      ///< bytes of the final body as they came, toward the limit
  std::uint64_t received = 0;   ///< bytes from the server, all legs, before decoding
  curl_off_t leg_received = 0;  ///< body bytes of the leg in hand, as libcurl counts them
  response_head head{is_known_coding};
  std::unique_ptr<content_decoder> decoder;  ///< when the final body comes in a coding
  body_state stopped = body_state::whole;    ///< what of the answer stopped the transfer
  bool head_sufficed = false;                ///< stopped at a redirect's head, its body not needed
  std::optional<failure::kind> failed;       ///< late or stalled: stopped, and it fails

  /// Forgets what the last leg brought, before the next.
  void start_leg();
  /// Once the final head is read: a decoder for its codings, whose bytes go to keep().
  void expect_body(long status);
  /// True when `more` bytes after `so_far` stay within the request's limit.
  [[nodiscard]] bool within_limit(std::uint64_t so_far, std::size_t more) const;
  /// Appends decoded bytes to the body; false, with the reason, past the limit.
  bool keep(std::string_view bytes);

  // libcurl's callbacks, each given the request as its data.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);
};

}  // namespace service

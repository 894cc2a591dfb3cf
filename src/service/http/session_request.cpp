// The request in hand, as libcurl's callbacks fill it: the head read line by line, the
// body counted against its limit, decoded and kept, the deadline and the stall window.
#include <algorithm>

#include "connection_check.h"
#include "session_parts.h"

namespace service {

http_session::request::request(http_session& session, byte_pieces& body, request_limits limits,
                               const progress_observer& progress)
    : session(session),
      body(body),
      limits(limits),
      progress(progress),
      window(session.stall_, started) {}

void http_session::request::start_leg() {
  leg_received = 0;
  coded = 0;
  head = response_head(is_known_coding);
  decoder.reset();
  stopped = body_state::whole;
  head_sufficed = false;
}

void http_session::request::expect_body(long status) {
  if (head.redirect || head.codings.empty() || status == 204 || status == 304) return;
  decoder = std::make_unique<content_decoder>(
      head.codings, [this](std::string_view bytes) { return keep(bytes); });
}

bool http_session::request::within_limit(std::uint64_t so_far, std::size_t more) const {
  return more <= limits.body_limit - std::min<std::uint64_t>(so_far, limits.body_limit);
}

bool http_session::request::keep(std::string_view bytes) {
  if (!within_limit(counted + body.size(), bytes.size())) {
    stopped = body_state::too_large;
    return false;
  }
  // A body whose length libcurl read from the response lies in one piece of that size
  // (bench/README.md gives what growing it cost). The length comes from the service, so
  // it is trusted only as far as the room kept between requests (and never beyond the
  // request's limit); a larger body still grows piece by piece as it comes. A coded
  // body's length says nothing of its decoded size.
  if (body.empty() && !decoder) {
    curl_off_t length = -1;
    curl_easy_getinfo(session.handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 &&
        static_cast<std::size_t>(length) <= std::min(largest_kept_buffer, limits.body_limit)) {
      body.expect(static_cast<std::size_t>(length));
    }
  }
  body.append(bytes);
  return true;
}

// Called for every header line, the status line and the blank line after the headers
// among them, and for each trailer line after a chunked body.
std::size_t http_session::request::on_header(char* data, std::size_t size, std::size_t count,
                                             void* self) {
  request& r = *static_cast<request*>(self);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  r.received += bytes;
  try {
    const bool new_response = r.head.starts_response(line);
    const bool head_ends = r.head.ends_head(line);
    long status = 0;
    if (head_ends) curl_easy_getinfo(r.session.handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    const body_state verdict = r.head.read(line, status);
    if (new_response) r.session.connections_->response_started();
    if (verdict == body_state::whole) {
      if (head_ends && r.head.complete) r.expect_body(status);
      return bytes;
    }
    // A redirect's head is all it needs, whatever would frame or code its body.
    if (r.head.redirect && verdict != body_state::headers_too_large) {
      r.head_sufficed = true;
    } else {
      r.stopped = verdict;
    }
  } catch (...) {
    // Only an allocation can fail here.
    r.stopped = body_state::no_memory;
  }
  return 0;
}

// Keeps the body of the final response, decoded; counts a redirect's body without keeping
// it. Coded bytes count against the limit as they come, whatever they decode to.
std::size_t http_session::request::on_body(char* data, std::size_t size, std::size_t count,
                                           void* self) {
  request& r = *static_cast<request*>(self);
  const std::size_t bytes = size * count;
  if (!r.within_limit(r.counted + r.coded, bytes)) {
    r.stopped = body_state::too_large;
    return 0;
  }
  if (r.head.redirect) {
    r.counted += bytes;
    return bytes;
  }
  r.coded += bytes;
  try {
    if (!r.decoder) return r.keep({data, bytes}) ? bytes : 0;
    switch (r.decoder->write({data, bytes})) {
      case content_decoder::status::go_on:
        return bytes;
      case content_decoder::status::stopped:
        return 0;  // keep() left the reason
      case content_decoder::status::fault:
        r.stopped = body_state::bad_coding;
        return 0;
    }
  } catch (...) {
    // The body is within its limit; the memory to hold it, or to decode it, was not there.
    r.stopped = body_state::no_memory;
  }
  return 0;
}

// libcurl calls this at least once a second while a transfer runs, and whenever bytes
// come: the deadline and the stall window hold to within a second.
int http_session::request::on_progress(void* self, curl_off_t total, curl_off_t received,
                                       curl_off_t, curl_off_t) {
  request& r = *static_cast<request*>(self);
  if (received > r.leg_received) {
    r.received += static_cast<std::uint64_t>(received - r.leg_received);
    r.leg_received = received;
  }
  const clock::time_point now = clock::now();
  if (r.limits.deadline.count() > 0 && now >= r.started + r.limits.deadline) {
    r.failed = failure::kind::late;
    return 1;
  }
  try {
    if (r.window.stalled(now, r.received)) {
      r.failed = failure::kind::stalled;
      return 1;
    }
    if (r.progress && !r.head.redirect) r.progress(received, total);
  } catch (...) {
    // A progress report that failed is no reason to stop the transfer.
  }
  return 0;
}

}  // namespace service

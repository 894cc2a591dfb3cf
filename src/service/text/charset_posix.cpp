/*
 * Turns a body into UTF-8 through one iconv descriptor, a bufferful at a time, putting a
 * replacement character where a sequence cannot be read instead of giving up.
 */
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "charset.h"
#include "text_decode.h"

namespace service {
namespace {

struct iconv_closer {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::string decode_with_iconv(iconv_t cd, std::string_view body, std::size_t limit) {
  std::string out;
  out.reserve(std::min(body.size() * 2, limit));
  char buffer[16384];
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  const auto drain = [&](char* end) { out.append(buffer, static_cast<std::size_t>(end - buffer)); };
  // The limit is checked between rounds, so the text can pass it by about one buffer; that excess
  // is what tells the caller it was cut.
  while (in_left > 0 && out.size() <= limit) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    drain(to);
    if (done != static_cast<std::size_t>(-1)) break;
    // Only the buffer was full: iconv has moved `in` past what it converted, so the next round
    // resumes there.
    if (errno == E2BIG) continue;
    // An invalid or cut sequence: one replacement character, then go on after its
    // first byte.
    out.append(replacement_character);
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Some decoders hold a character back until they see what follows; this call flushes it.
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &to_left);
  drain(to);
  return out;
}

}  // namespace

std::optional<std::string> decode_with_system(std::string_view body, std::string_view charset,
                                              std::size_t limit) {
  const std::string name(charset);
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Closes the descriptor even when appending throws.
  const std::unique_ptr<void, iconv_closer> closer(cd);
  return decode_with_iconv(cd, body, limit);
}

}  // namespace service

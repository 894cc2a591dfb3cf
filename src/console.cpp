#include "console.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool needs_escape(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

void append_escape(std::string& out, unsigned char code) {
  constexpr char hex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(hex[code >> 4]);
  out.push_back(hex[code & 0x0F]);
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needs_escape(byte)) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in UTF-8.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> read_line(std::FILE* in) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = ::getline(&buffer, &capacity, in);
  if (length < 0) {
    std::free(buffer);
    return std::nullopt;
  }
  std::string line(buffer, static_cast<std::size_t>(length));
  std::free(buffer);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

console::console()
    : stdout_terminal_(::isatty(STDOUT_FILENO) == 1), stderr_terminal_(::isatty(STDERR_FILENO) == 1) {}

void console::prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void console::line(std::string_view text) { write(stdout, stdout_terminal_, text); }

void console::error(std::string_view description) {
  std::fflush(stdout);
  std::string text = "album-dl: ";
  text.append(description);
  write(stderr, stderr_terminal_, text);
  std::fflush(stderr);
}

void console::write(std::FILE* stream, bool terminal, std::string_view text) {
  if (terminal) {
    const std::string shown = escape_controls(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  std::fputc('\n', stream);
}

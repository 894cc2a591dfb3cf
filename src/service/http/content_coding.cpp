#include "content_coding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "ascii.h"

namespace service {

using status = content_decoder::status;
using output = content_decoder::output;

// One coding of the stack: decodes what comes and hands what it makes on.
struct content_decoder::stage {
  explicit stage(std::string_view name) : name(name) {}
  virtual ~stage() = default;
  stage(const stage&) = delete;
  stage& operator=(const stage&) = delete;

  /// Decodes `in`, handing every byte it makes to `next`.
  virtual status feed(std::string_view in, const output& next) = 0;
  /// The body ended: fault unless the stream had.
  virtual status end() = 0;

  status fail(std::string_view what) {
    fault = "its " + name + " stream " + std::string(what);
    return status::fault;
  }
  status cut() { return fail("ends before its own end"); }

  // Each call makes at most this much before it hands it on.
  static constexpr std::size_t buffer_size = 64 * 1024;

  std::string name;
  std::string fault;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
};

namespace {

// gzip (RFC 1952), any number of members one after the other; deflate, as the zlib format
// (RFC 1950) or, as some servers send it, bare (RFC 1951), told apart by its first bytes.
class zlib_stage final : public content_decoder::stage {
 public:
  zlib_stage(std::string_view name, bool gzip) : stage(name), gzip_(gzip) {
    if (gzip_) start(16 + MAX_WBITS);
  }
  ~zlib_stage() override {
    if (started_) inflateEnd(&stream_);
  }

  status feed(std::string_view in, const output& next) override {
    if (!started_) {
      // Two bytes tell a zlib header from the first block of a bare deflate stream.
      const std::size_t taken = std::min(in.size(), 2 - lead_.size());
      lead_.append(in.substr(0, taken));
      in.remove_prefix(taken);
      if (lead_.size() < 2) return status::go_on;
      start(has_zlib_header(lead_) ? MAX_WBITS : -MAX_WBITS);
      const std::string lead = std::move(lead_);
      if (const status s = inflate_all(lead, next); s != status::go_on) return s;
    }
    return inflate_all(in, next);
  }

  status end() override { return started_ && ended_ ? status::go_on : cut(); }

 private:
  static bool has_zlib_header(std::string_view lead) {
    const auto first = static_cast<unsigned char>(lead[0]);
    const auto second = static_cast<unsigned char>(lead[1]);
    return (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && (first * 256 + second) % 31 == 0;
  }

  void start(int window_bits) {
    if (inflateInit2(&stream_, window_bits) != Z_OK) throw std::bad_alloc();
    started_ = true;
  }

  status inflate_all(std::string_view in, const output& next) {
    while (!in.empty()) {
      if (ended_) {
        if (!gzip_) return fail("is followed by bytes after its end");
        // Another member may follow; anything else is not gzip.
        if (static_cast<unsigned char>(in[0]) != 0x1f ||
            (in.size() > 1 && static_cast<unsigned char>(in[1]) != 0x8b)) {
          return fail("is followed by bytes that are not another gzip member");
        }
        if (inflateReset(&stream_) != Z_OK) return fail("cannot be read on");
        ended_ = false;
      }
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
      const std::size_t offered = stream_.avail_in;
      for (;;) {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer.get());
        stream_.avail_out = buffer_size;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR) throw std::bad_alloc();
        if (result == Z_STREAM_END) {
          ended_ = true;
        } else if (result == Z_NEED_DICT) {
          return fail("needs a preset dictionary, which no server can give");
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
          return fail(std::string("is corrupt (") +
                      (stream_.msg != nullptr ? stream_.msg : "no reason given") + ")");
        }
        const std::size_t made = buffer_size - stream_.avail_out;
        if (made > 0 && !next({buffer.get(), made})) return status::stopped;
        // Done with this input once the stream ended, or all of it went in and nothing
        // more waits to come out.
        if (ended_ || (stream_.avail_in == 0 && stream_.avail_out != 0) || made == 0) break;
      }
      in.remove_prefix(offered - stream_.avail_in);
      if (!ended_ && stream_.avail_in != 0) return fail("cannot be read on");
    }
    return status::go_on;
  }

  bool gzip_;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
  std::string lead_;  ///< deflate: the first bytes, until they tell the format
};

class brotli_stage final : public content_decoder::stage {
 public:
  explicit brotli_stage(std::string_view name)
      : stage(name), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (state_ == nullptr) throw std::bad_alloc();
  }
  ~brotli_stage() override { BrotliDecoderDestroyInstance(state_); }

  status feed(std::string_view in, const output& next) override {
    if (in.empty()) return status::go_on;
    if (ended_) return fail("is followed by bytes after its end");
    std::size_t available_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
      std::size_t available_out = buffer_size;
      auto* next_out = reinterpret_cast<std::uint8_t*>(buffer.get());
      const BrotliDecoderResult result = BrotliDecoderDecompressStream(
          state_, &available_in, &next_in, &available_out, &next_out, nullptr);
      if (result == BROTLI_DECODER_RESULT_ERROR) {
        return fail("is corrupt (" + reason(BrotliDecoderGetErrorCode(state_)) + ")");
      }
      const std::size_t made = buffer_size - available_out;
      if (made > 0 && !next({buffer.get(), made})) return status::stopped;
      if (result == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return available_in == 0 ? status::go_on : fail("is followed by bytes after its end");
      }
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return status::go_on;
    }
  }

  status end() override { return ended_ ? status::go_on : cut(); }

 private:
  // "_ERROR_FORMAT_PADDING_1" as "format padding 1".
  static std::string reason(BrotliDecoderErrorCode code) {
    std::string_view name = BrotliDecoderErrorString(code);
    if (name.starts_with("_ERROR_")) name.remove_prefix(7);
    std::string words;
    for (const char c : name) words += c == '_' ? ' ' : ascii::to_lower(c);
    return words;
  }

  BrotliDecoderState* state_;
  bool ended_ = false;
};

// zstd (RFC 8878): frames one after the other, skippable ones among them.
class zstd_stage final : public content_decoder::stage {
 public:
  explicit zstd_stage(std::string_view name) : stage(name), context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ~zstd_stage() override { ZSTD_freeDCtx(context_); }

  status feed(std::string_view in, const output& next) override {
    std::size_t read = 0;
    bool output_full = false;
    while (read < in.size() || output_full) {
      // libzstd reads a frame that it is handed whole in one call another way than one that
      // comes in pieces, and the two ways accept different frames (a window over its limit,
      // an empty compressed block); it also reads frames of its formats from before RFC 8878
      // when their magic number comes in one piece. So a frame's magic number is checked
      // here and handed to libzstd alone: every frame is read the one way, however the body
      // was cut.
      std::string_view step = in.substr(read);
      const bool magic_step = header_.size() < magic_size;
      if (magic_step) {
        const std::size_t take = std::min(magic_size - header_.size(), step.size());
        header_.append(step.substr(0, take));
        read += take;
        if (!magic_so_far()) {
          return fail(frames_ended_ > 0 ? "is followed by bytes that are not another zstd frame"
                                        : "is corrupt (Unknown frame descriptor)");
        }
        if (header_.size() < magic_size) return status::go_on;
        step = header_;
      }
      ZSTD_inBuffer input{step.data(), step.size(), 0};
      ZSTD_outBuffer out{buffer.get(), buffer_size, 0};
      const std::size_t result = ZSTD_decompressStream(context_, &out, &input);
      if (ZSTD_isError(result)) {
        if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        return fail(std::string("is corrupt (") + ZSTD_getErrorName(result) + ")");
      }
      if (magic_step) {
        if (input.pos != magic_size) return fail("cannot be read on");
      } else {
        note_header(step.substr(0, input.pos));
        read += input.pos;
      }
      frame_made_ += out.pos;
      if (out.pos > 0 && !next({buffer.get(), out.pos})) return status::stopped;
      if (result == 0) {
        if (!frame_size_agrees()) {
          return fail("is corrupt (a frame holds another size than its header gives)");
        }
        header_.clear();
        frame_made_ = 0;
        ++frames_ended_;
      }
      output_full = out.pos == out.size;
    }
    return status::go_on;
  }

  // Whole when the last byte read ended a frame.
  status end() override { return frames_ended_ > 0 && header_.empty() ? status::go_on : cut(); }

 private:
  // A frame's magic number, and the most its header takes (RFC 8878, 3.1.1).
  static constexpr std::size_t magic_size = 4;
  static constexpr std::size_t longest_header = 18;

  // Whether the bytes of header_, up to four, begin a frame of RFC 8878's format or a
  // skippable frame (whose first byte is 0x50 to 0x5F).
  [[nodiscard]] bool magic_so_far() const {
    static constexpr unsigned char frame[] = {0x28, 0xB5, 0x2F, 0xFD};
    static constexpr unsigned char skippable[] = {0x50, 0x2A, 0x4D, 0x18};
    bool is_frame = true;
    bool is_skippable = true;
    for (std::size_t at = 0; at < header_.size() && at < magic_size; ++at) {
      const auto byte = static_cast<unsigned char>(header_[at]);
      is_frame = is_frame && byte == frame[at];
      is_skippable = is_skippable && (at == 0 ? (byte & 0xF0) == 0x50 : byte == skippable[at]);
    }
    return is_frame || is_skippable;
  }

  void note_header(std::string_view consumed) {
    if (header_.size() < longest_header) {
      header_.append(consumed.substr(0, longest_header - header_.size()));
    }
  }

  // libzstd's streaming reader can take a frame for ended without checking the content size
  // its header gives, when the last block header is the last byte it was handed. The check
  // is made here, so that a body's pieces cannot change the outcome.
  [[nodiscard]] bool frame_size_agrees() const {
    const unsigned long long declared = ZSTD_getFrameContentSize(header_.data(), header_.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return true;
    return declared == frame_made_;  // 0 for a skippable frame, which makes nothing
  }

  ZSTD_DCtx* context_;
  std::string header_;                   ///< the first bytes of the frame in hand; empty between
  unsigned long long frame_made_ = 0;    ///< what the frame in hand has made so far
  unsigned long long frames_ended_ = 0;  ///< frames read to their ends
};

struct coding_entry {
  std::string_view name;
  std::string_view alias;
  std::unique_ptr<content_decoder::stage> (*make)(std::string_view name);
};

// The codings undone here, in the order Accept-Encoding names them.
constexpr coding_entry codings_table[] = {
    {"deflate", "",
     [](std::string_view name) -> std::unique_ptr<content_decoder::stage> {
       return std::make_unique<zlib_stage>(name, false);
     }},
    {"gzip", "x-gzip",
     [](std::string_view name) -> std::unique_ptr<content_decoder::stage> {
       return std::make_unique<zlib_stage>(name, true);
     }},
    {"br", "",
     [](std::string_view name) -> std::unique_ptr<content_decoder::stage> {
       return std::make_unique<brotli_stage>(name);
     }},
    {"zstd", "",
     [](std::string_view name) -> std::unique_ptr<content_decoder::stage> {
       return std::make_unique<zstd_stage>(name);
     }},
};

const coding_entry* find_coding(std::string_view name) {
  for (const coding_entry& entry : codings_table) {
    if (ascii::equal_ignoring_case(name, entry.name) ||
        (!entry.alias.empty() && ascii::equal_ignoring_case(name, entry.alias))) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

const std::string& accepted_codings() {
  static const std::string value = [] {
    std::string list;
    for (const coding_entry& entry : codings_table) {
      list += (list.empty() ? "" : ", ") + std::string(entry.name);
    }
    return list;
  }();
  return value;
}

bool is_identity_coding(std::string_view name) {
  // libcurl 7.88 reads "none" as identity too.
  return ascii::equal_ignoring_case(name, "identity") || ascii::equal_ignoring_case(name, "none");
}

bool is_known_coding(std::string_view name) { return find_coding(name) != nullptr; }

content_decoder::content_decoder(const std::vector<std::string>& codings, output out)
    : out_(std::move(out)) {
  if (codings.empty()) throw std::invalid_argument("no coding to undo");
  // The last coding applied is the first undone.
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    const coding_entry* entry = find_coding(*coding);
    if (entry == nullptr) throw std::invalid_argument("not a known coding: " + *coding);
    stages_.push_back(entry->make(entry->name));
  }
  // Stage i hands its bytes to stage i + 1; the last one to out_.
  next_.resize(stages_.size());
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    if (i + 1 == stages_.size()) {
      next_[i] = [this](std::string_view bytes) { return out_(bytes); };
    } else {
      next_[i] = [this, i](std::string_view bytes) {
        return stages_[i + 1]->feed(bytes, next_[i + 1]) == status::go_on;
      };
    }
  }
}

content_decoder::~content_decoder() = default;

content_decoder::status content_decoder::write(std::string_view coded) {
  if (!fault_.empty()) return status::fault;
  const status result = stages_.front()->feed(coded, next_.front());
  if (result == status::go_on) return result;
  // A stage that stopped may have done so for a fault further in.
  for (const std::unique_ptr<stage>& s : stages_) {
    if (!s->fault.empty()) {
      fault_ = s->fault;
      return status::fault;
    }
  }
  return status::stopped;
}

content_decoder::status content_decoder::finish() {
  if (!fault_.empty()) return status::fault;
  for (const std::unique_ptr<stage>& s : stages_) {
    if (s->end() == status::fault) {
      fault_ = s->fault;
      return status::fault;
    }
  }
  return status::go_on;
}

}  // namespace service

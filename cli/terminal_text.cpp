#include "cli/terminal_text.h"

#include <cerrno>
#include <memory>

#include "cli/console_lines.h"
#include "os/os_process.h"

namespace quarnell {
namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The length of the valid UTF-8 sequence text starts with: 1 to 4; 0 when
// it is no valid sequence; -1 when it is the valid start of one that text
// cuts short.
int SequenceLength(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else return 0;
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= text.size()) return -1;
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (b(i) < lo || b(i) > hi) return 0;
  }
  return length;
}

// Escapes text into out and returns how much of it was taken: all of it
// when final, otherwise all but a valid sequence it cuts short (kept for
// the next piece). C0 controls (the line end too unless keepLineEnd), DEL,
// the C1 controls U+0080-U+009F in UTF-8, and every byte that is part of no
// valid UTF-8 sequence (a raw 0x9B is CSI to an 8-bit terminal) are written
// as \xNN, a byte each; other UTF-8 characters stay as they are.
std::size_t EscapeInto(std::string& out, std::string_view text, bool keepLineEnd, bool final) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keepLineEnd && c == '\n')) || c == 0x7F) AppendEscaped(out, c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const int length = SequenceLength(text.substr(i));
    if (length < 0 && !final) return i;
    if (length <= 0) {
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    for (int k = 0; k < length; ++k) {
      if (c1) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
      else out += text[i + k];
    }
    i += static_cast<std::size_t>(length);
  }
  return i;
}

// The escaping stream's state: where it writes, and the start of a UTF-8
// sequence the last piece cut short.
struct EscapingCookie {
  std::FILE* target;
  std::string carry;
};

long WriteEscaped(void* cookie, const char* data, std::size_t size) {
  auto* state = static_cast<EscapingCookie*>(cookie);
  state->carry.append(data, size);
  std::string out;
  out.reserve(state->carry.size());
  const std::size_t taken = EscapeInto(out, state->carry, true, false);
  state->carry.erase(0, taken);
  // The real standard output's failure is kept with its reason here, where
  // errno still tells it: the filter's own stream only learns that it failed.
  errno = 0;
  if (std::fwrite(out.data(), 1, out.size(), state->target) != out.size()) {
    FlushResults(state->target);
    return -1;
  }
  return static_cast<long>(size);
}

// The end: a sequence cut short at the last piece is written escaped.
void FinishEscaped(void* cookie) {
  auto* state = static_cast<EscapingCookie*>(cookie);
  std::string out;
  EscapeInto(out, state->carry, true, true);
  state->carry.clear();
  errno = 0;
  std::fwrite(out.data(), 1, out.size(), state->target);
  FlushResults(state->target);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeInto(out, text, false, true);
  return out;
}

std::string EscapeC1InJson(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

EscapedStdout::EscapedStdout() : state_(new EscapingCookie{nullptr, {}}) {
  auto* state = static_cast<EscapingCookie*>(state_);
  filter_ = os::FilterStandardOutput(WriteEscaped, FinishEscaped, state, &state->target);
}

EscapedStdout::~EscapedStdout() {
  os::EndOutputFilter(filter_);
  delete static_cast<EscapingCookie*>(state_);
}

}  // namespace quarnell

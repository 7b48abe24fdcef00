#include "cli/terminal_text.h"

namespace quarnell {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

ssize_t WriteEscaped(void* cookie, const char* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (IsControl(c) && c != '\n') AppendEscaped(out, c);
    else out += static_cast<char>(c);
  }
  auto* target = static_cast<std::FILE*>(cookie);
  if (std::fwrite(out.data(), 1, out.size(), target) != out.size()) return -1;
  return static_cast<ssize_t>(size);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) AppendEscaped(out, c);
    else out += ch;
  }
  return out;
}

EscapedStdout::EscapedStdout() : saved_(stdout) {
  std::fflush(saved_);
  cookie_io_functions_t io{};
  io.write = WriteEscaped;
  std::FILE* escaped = fopencookie(saved_, "w", io);
  if (escaped == nullptr) return;
  setvbuf(escaped, nullptr, _IOLBF, 0);
  stdout = escaped;
}

EscapedStdout::~EscapedStdout() {
  if (stdout == saved_) return;
  std::FILE* escaped = stdout;
  std::fflush(escaped);
  stdout = saved_;
  std::fclose(escaped);
  std::fflush(saved_);
}

}  // namespace quarnell

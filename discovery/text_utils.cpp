/*
 * Makes printable copies of raw text and searches text with null and empty arguments guarded.
 */
#include "discovery/text_utils.h"

#include <cstring>

#include "passthrough/alloc.h"

namespace quarnell {

char* CopyPrintableString(const char* text, int n) {
  if (text == nullptr || text[0] == '\0' || n <= 0) return nullptr;
  const std::size_t count = static_cast<std::size_t>(n);
  char* copy = static_cast<char*>(CallocOrExit(count + 1, 1));
  // Bytes after a zero inside the first n stay zero: they are not text.
  std::memcpy(copy, text, strnlen(text, count));

  bool onlyBlanksSoFar = true;
  // Going backwards cuts the trailing blanks in the same pass that replaces unprintable bytes.
  // Zero padding does not end the cutting: "AB  " with n = 6 becomes "AB". A text of blanks alone
  // gives an empty copy, not null.
  for (std::size_t i = count; i-- > 0;) {
    const auto c = static_cast<unsigned char>(copy[i]);
    if (onlyBlanksSoFar && c == ' ') {
      copy[i] = '\0';
      continue;
    }
    if (c != '\0') onlyBlanksSoFar = false;
    if (c != '\0' && (c < 0x20 || c > 0x7E)) copy[i] = '_';
  }
  return copy;
}

const char* FindSubstring(const char* text, const char* find) {
  if (text == nullptr || find == nullptr || find[0] == '\0') return nullptr;
  return std::strstr(text, find);
}

}  // namespace quarnell

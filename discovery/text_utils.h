// Text routines shared by discovery: the printable copy of a driver or
// registry text and the guarded substring search.
#pragma once

namespace quarnell {

// Copies the first n bytes of text into a new zero-terminated text that the
// caller owns (release with SafeFree): trailing blanks are cut and every byte
// outside 0x20-0x7E becomes '_'. Null for a null or empty text or n <= 0.
// The copy stops early at a zero byte inside the first n bytes, so a count
// larger than the text never reads past its end.
char* CopyPrintableString(const char* text, int n);

// Position of the first occurrence of find in text (case-sensitive); null
// when either is null, find is empty, or there is no occurrence.
const char* FindSubstring(const char* text, const char* find);

}  // namespace quarnell

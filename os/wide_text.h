// UTF-8 text to the system's wide characters and back, where a text crosses
// a wide-character call on Windows.
#pragma once

#include <string>

namespace quarnell::os {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide);

}  // namespace quarnell::os

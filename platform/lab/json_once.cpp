#include "platform/lab/json_once.h"

#include <set>
#include <vector>

namespace quarnell::lab {
namespace {

// One object or array the parser is inside of.
struct Level {
  bool array = false;
  std::size_t index = 0;       // array: the element being read
  std::set<std::string> keys;  // object: the keys read so far
  std::string key;             // object: the key being read
};

// A JSON pointer token: "~" and "/" written as "~0" and "~1".
std::string Token(const std::string& key) {
  std::string out;
  for (const char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string PointerTo(const std::vector<Level>& levels) {
  std::string path;
  for (const Level& l : levels) path += "/" + (l.array ? std::to_string(l.index) : Token(l.key));
  return path;
}

// The parser's message quotes the bytes it stopped at as they were (only
// C0 controls written as <U+00XX>): a raw byte outside printable ASCII is
// written as \xNN, so that the message is plain text wherever it is shown.
std::string PlainText(const std::string& message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : message) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace

std::optional<nlohmann::json> ParseJsonOnce(const std::string& text, std::string& error) {
  using json = nlohmann::json;
  std::vector<Level> levels;
  std::string twice;
  // A value ends: the array it is in moves on to its next element.
  const auto valueDone = [&] {
    if (!levels.empty() && levels.back().array) ++levels.back().index;
  };
  const json::parser_callback_t check = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: levels.push_back(Level{}); break;
      case json::parse_event_t::array_start:
        levels.emplace_back();
        levels.back().array = true;
        break;
      case json::parse_event_t::key: {
        Level& l = levels.back();
        l.key = parsed.get<std::string>();
        if (!l.keys.insert(l.key).second && twice.empty()) twice = PointerTo(levels);
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        levels.pop_back();
        valueDone();
        break;
      case json::parse_event_t::value: valueDone(); break;
    }
    return true;
  };
  json root;
  try {
    root = json::parse(text, check);
  } catch (const json::exception& e) {  // a syntax error, or a number out of range
    error = "not valid JSON: " + PlainText(e.what());
    return std::nullopt;
  }
  if (!twice.empty()) {
    error = twice + ": named twice in one object";
    return std::nullopt;
  }
  return root;
}

}  // namespace quarnell::lab

// JSON records written to a file one line each, one write a line, so that a
// run that is killed leaves every line it wrote whole.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// The line of a record, with its newline; texts that are not UTF-8 are
// written with replacement characters.
std::string JsonLine(const nlohmann::json& record);

class JsonLineStream {
 public:
  JsonLineStream() = default;
  ~JsonLineStream();
  JsonLineStream(const JsonLineStream&) = delete;
  JsonLineStream& operator=(const JsonLineStream&) = delete;

  // Opens path for writing (created or emptied). It is opened without
  // blocking, so that a FIFO nobody reads is refused rather than waited on,
  // and only a regular file, a pipe or a socket is taken. False, with error
  // set, when it cannot be opened; kind names the file in it ("a journal").
  bool Open(const std::string& path, const char* kind, std::string& error);
  // Takes fd over; a stream open before is closed.
  void Adopt(int fd);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes the record's line; after a failed write nothing more is written.
  void Write(const nlohmann::json& record);
  // Closes the file; false, with why set, when a write or the close failed.
  bool Close(std::string& why);

 private:
  int fd_ = -1;
  int errno_ = 0;
};

}  // namespace quarnell

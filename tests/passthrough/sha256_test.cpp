#include "passthrough/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace quarnell {
namespace {

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(Sha256, KnownDigestsAndARunningStateThatCopiesCarryOn) {
  EXPECT_EQ(Sha256Of(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Of(Bytes(abc), abc.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The same text in pieces; a copy taken half-way goes on by itself, and
  // reading the digest leaves the running state as it was.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 running;
  running.Update(Bytes(text), 20);
  Sha256 copy = running;
  EXPECT_EQ(running.Hex(), Sha256Of(Bytes(text), 20));
  running.Update(Bytes(text) + 20, text.size() - 20);
  EXPECT_EQ(running.Hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(copy.Hex(), Sha256Of(Bytes(text), 20));
  copy = running;
  EXPECT_EQ(copy.Hex(), running.Hex());
  running.Reset();
  EXPECT_EQ(running.Hex(), Sha256Of(nullptr, 0));
}

}  // namespace
}  // namespace quarnell

// Lenient base64 decoding of a stream: the input's first byte chooses where the text is cut into
// pieces; fed piece by piece, the decoder gives what decoding the whole text gives.
#include <algorithm>
#include <string>

#include "codec/base64.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// The text fed in pieces whose sizes cycle through 1 + (the bits of `cuts`, three at a time).
Bytes Streamed(std::string_view text, unsigned cuts) {
  Base64DecodeStream stream;
  Bytes out;
  for (unsigned turn = 0; !text.empty(); ++turn) {
    const size_t size = std::min<size_t>(text.size(), 1 + ((cuts >> (turn % 3 * 3)) & 7));
    const size_t before = out.size();
    out.resize(before + Base64DecodeStream::RoomFor(size));
    out.resize(before + stream.Feed(text.substr(0, size), out.data() + before));
    text.remove_prefix(size);
  }
  const size_t before = out.size();
  out.resize(before + Base64DecodeStream::kFinishRoom);
  out.resize(before + stream.Finish(out.data() + before));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::View(data + 1, size - 1);
  const Bytes whole = DrelkBase64Decode(text);
  Require(Streamed(text, data[0]) == whole, "pieces decode as the whole text");

  // In two pieces, cut anywhere (the first byte again says where).
  const size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  Base64DecodeStream two;
  Bytes out(Base64DecodeStream::RoomFor(cut) + Base64DecodeStream::RoomFor(text.size() - cut) +
                Base64DecodeStream::kFinishRoom,
            '\0');
  size_t length = two.Feed(text.substr(0, cut), out.data());
  length += two.Feed(text.substr(cut), out.data() + length);
  length += two.Finish(out.data() + length);
  out.resize(length);
  Require(out == whole, "two pieces decode as the whole text");

  // The rest after the leading clean groups, decoded apart, ends as the whole does.
  Bytes groups(text.size() / 4 * 3 + 1, '\0');
  const size_t used = DrelkBase64DecodeGroupsTo(text, groups.data());
  groups.resize(used / 4 * 3);
  size_t takeBack = 0;
  const Bytes rest = DrelkBase64DecodeRest(text.substr(used), takeBack);
  Require(takeBack <= 1 && (takeBack == 0 || rest.empty()), "the rest takes back one byte at most");
  groups.resize(groups.size() - std::min(takeBack, groups.size()));
  Require(groups + rest == whole, "groups and the rest decode as the whole text");
  return 0;
}

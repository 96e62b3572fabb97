// The splitting of catalogue replies: the API list at "|", the info reply at CR LF into lines and
// each line at "|" into fields, on any reply.
#include <string>
#include <vector>

#include "codec/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// The members between the delimiters that Find finds one after the other, a last empty member
// dropped: what Split must give.
std::vector<Text> PiecesBetweenFinds(std::string_view text, std::string_view delimiter) {
  std::vector<Text> pieces;
  int from = 1;
  for (int at = Find(text, delimiter, from); at > 0; at = Find(text, delimiter, from)) {
    pieces.emplace_back(text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(at - from)));
    from = at + static_cast<int>(delimiter.size());
  }
  pieces.emplace_back(text.substr(static_cast<size_t>(from - 1)));
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

void CheckSplit(std::string_view text, std::string_view delimiter) {
  const std::vector<Text> members = Split(text, delimiter);
  Require(members == PiecesBetweenFinds(text, delimiter), "Split cuts where Find finds");
  Text joined;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) joined += delimiter;
    joined += members[i];
    Require(Find(members[i], delimiter) < 0, "no member holds its delimiter");
  }
  Require(joined == text || joined + Text(delimiter) == text,
          "the members joined give the text, less a trailing delimiter");
}

// Characters of code page 936 that a reply may hold, several with "|" as their second byte.
constexpr std::string_view kCharacters[] = {
    "|",        "\r\n",  "a",        "\xD6\xD0", "\x81|", "\r",       "\n",    "\xA1\xA1",
    "\xB0\xA1", "\xFE|", "\x81\x40", "b",        "\x80",  "\xA3\xFC", "\xC8|", "\xFF",
};

// A reply built from whole characters, one per input byte, and its split at `delimiter` by
// character: a match starts only where a character starts. 0x80 and 0xFF are characters of one
// byte, so a "|" right behind one starts a character of its own.
struct Built {
  Text text;
  std::vector<size_t> starts;  // byte offset of every character, and the text's end
};

Built Build(std::string_view in) {
  Built b;
  for (unsigned char c : in) {
    b.starts.push_back(b.text.size());
    b.text += kCharacters[c % std::size(kCharacters)];
  }
  b.starts.push_back(b.text.size());
  return b;
}

std::vector<Text> SplitByCharacter(const Built& b, std::string_view delimiter) {
  std::vector<Text> members;
  std::string_view text = b.text;
  size_t memberStart = 0;
  for (size_t k = 0; k + 1 < b.starts.size();) {
    const size_t at = b.starts[k];
    if (text.substr(at).starts_with(delimiter)) {
      members.emplace_back(text.substr(memberStart, at - memberStart));
      memberStart = at + delimiter.size();
      while (b.starts[k] < memberStart) ++k;
    } else {
      ++k;
    }
  }
  if (memberStart < text.size()) members.emplace_back(text.substr(memberStart));
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);

  // Any reply, as the API list and as the info reply with its lines.
  CheckSplit(in, "|");
  CheckSplit(in, "\r\n");
  for (const Text& line : Split(in, "\r\n")) CheckSplit(line, "|");

  // A reply of whole characters splits where a delimiter starts on a character.
  const Built built = Build(in);
  for (std::string_view delimiter : {std::string_view("|"), std::string_view("\r\n")})
    Require(Split(built.text, delimiter) == SplitByCharacter(built, delimiter),
            "a delimiter is found where a character starts, and only there");
  return 0;
}

#include "codec/text.h"

#include <limits>

namespace drelk {

Text TextOf(std::string_view bytes) {
  auto zero = bytes.find('\0');
  return Text(zero == std::string_view::npos ? bytes : bytes.substr(0, zero));
}

namespace {
inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
inline unsigned char UpperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
// `at` is a character boundary. With `ignoreCase`, the second byte of a double-byte character is
// compared exactly: 0x41..0x5A and 0x61..0x7A there are not letters.
bool MatchAt(std::string_view text, size_t at, std::string_view needle, bool ignoreCase) {
  if (at + needle.size() > text.size()) return false;
  bool trail = false;
  for (size_t k = 0; k < needle.size(); ++k) {
    unsigned char a = static_cast<unsigned char>(text[at + k]);
    unsigned char b = static_cast<unsigned char>(needle[k]);
    if (ignoreCase && !trail ? LowerAscii(a) != LowerAscii(b) : a != b) return false;
    trail = !trail && IsGbkLead(a);
  }
  return true;
}

// Applies `change` to every byte that is not the second byte of a double-byte character.
template <typename Change>
Text ChangeAsciiLetters(std::string_view text, Change change) {
  Text out(text);
  for (size_t at = 0; at < out.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(out[at]);
    if (IsGbkLead(c)) {
      ++at;
    } else {
      out[at] = static_cast<char>(change(c));
    }
  }
  return out;
}
inline bool BlankAt(std::string_view t, size_t at, size_t* len) {
  if (t[at] == ' ') {
    *len = 1;
    return true;
  }
  if (static_cast<unsigned char>(t[at]) == 0xA1 && at + 1 < t.size() &&
      static_cast<unsigned char>(t[at + 1]) == 0xA1) {
    *len = 2;
    return true;
  }
  return false;
}
}  // namespace

int Find(std::string_view text, std::string_view needle, int from, bool ignoreCase) {
  if (needle.empty() || from < 1) return -1;
  size_t start = static_cast<size_t>(from - 1);
  for (size_t at = 0; at < text.size(); at += GbkCharWidth(text, at)) {
    if (at >= start && MatchAt(text, at, needle, ignoreCase)) return static_cast<int>(at + 1);
  }
  return -1;
}

std::vector<Text> Split(std::string_view text, std::string_view delimiter) {
  std::vector<Text> members;
  if (text.empty()) return members;
  if (delimiter.empty()) {
    members.emplace_back(text);
    return members;
  }
  size_t begin = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (MatchAt(text, at, delimiter, false)) {
      members.emplace_back(text.substr(begin, at - begin));
      at += delimiter.size();
      begin = at;
    } else {
      at += GbkCharWidth(text, at);
    }
  }
  if (begin < text.size()) members.emplace_back(text.substr(begin));
  return members;
}

Text TrimLeftBlanks(std::string_view text) {
  size_t at = 0, len = 0;
  while (at < text.size() && BlankAt(text, at, &len)) at += len;
  return Text(text.substr(at));
}

Text TrimRightBlanks(std::string_view text) {
  // Walk forward so a trailing A1 A1 is only taken when it is a whole character.
  size_t end = 0, at = 0, len = 0;
  while (at < text.size()) {
    if (BlankAt(text, at, &len)) {
      at += len;
    } else {
      at += GbkCharWidth(text, at);
      end = at;
    }
  }
  return Text(text.substr(0, end));
}

Text TrimBlanks(std::string_view text) {
  return TrimRightBlanks(TrimLeftBlanks(text));
}

Text RemoveBlanks(std::string_view text) {
  Text out;
  out.reserve(text.size());
  size_t at = 0, len = 0;
  while (at < text.size()) {
    if (BlankAt(text, at, &len)) {
      at += len;
    } else {
      size_t n = GbkCharWidth(text, at);
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

bool IsBlank(std::string_view text) {
  return RemoveBlanks(text).empty();
}

Text ToUpperAscii(std::string_view text) {
  return ChangeAsciiLetters(text, UpperAscii);
}

Text ToLowerAscii(std::string_view text) {
  return ChangeAsciiLetters(text, LowerAscii);
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && MatchAt(a, 0, b, true);
}

Text FoldFullWidth(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = GbkCharWidth(text, at);
    if (n == 2) {
      unsigned char d = static_cast<unsigned char>(text[at + 1]);
      if (c == 0xA3 && d >= 0xA1 && d <= 0xFE) {
        out.push_back(static_cast<char>(d - 0x80));
      } else if (c == 0xA1 && d == 0xA1) {
        out.push_back(' ');
      } else {
        out.append(text.substr(at, 2));
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    at += n;
  }
  return out;
}

int64_t TextToInt(std::string_view text) {
  Text t = FoldFullWidth(text);
  size_t at = 0;
  while (at < t.size() && t[at] == ' ') ++at;
  bool negative = false;
  if (at < t.size() && (t[at] == '+' || t[at] == '-')) negative = t[at++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool saturated = false;
  for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) {
    int digit = t[at] - '0';
    if (value > (kMax - digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 + digit;
  }
  if (saturated) return negative ? std::numeric_limits<int64_t>::min() : kMax;
  return negative ? -value : value;
}

Text IntToText(int64_t value) {
  return std::to_string(value);
}

}  // namespace drelk

#include "codec/json_indent.h"

#include <algorithm>
#include <array>
#include <vector>

namespace drelk {
namespace {

constexpr size_t kMaxIndentLevels = 64;
constexpr std::string_view kNewline = "\r\n";

bool IsJsonBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes inside a string that need a closer look; every other byte is copied as it is.
constexpr std::array<bool, 256> MakeSpecialInString() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = IsGbkLead(static_cast<unsigned char>(c));
  return t;
}
constexpr auto kSpecialInString = MakeSpecialInString();

class Indenter {
 public:
  Indenter(std::string_view in, Heartbeat* heartbeat) : in_(in), heartbeat_(heartbeat) {
    cap_ = in.size() * 8 + (size_t{1} << 20);
    // Indenting about doubles a dense text: room for that, so the result rarely moves.
    out_.reserve(std::min(cap_, in.size() * 2 + 64));
  }

  JsonIndentResult Run() {
    JsonIndentResult result;
    if (!Value() || !AtEnd()) {
      result.fault = fault_;
      result.at = faultAt_ + 1;
      return result;
    }
    result.ok = true;
    result.text = std::move(out_);
    return result;
  }

 private:
  enum class Expect { Value, FirstElement, FirstMember, Key, Colon, CommaOrClose };

  bool Fail(JsonFault fault, size_t at) {
    fault_ = fault;
    faultAt_ = at;
    return false;
  }

  void SkipBlanks() {
    while (at_ < in_.size() && IsJsonBlank(static_cast<unsigned char>(in_[at_]))) ++at_;
  }

  void NewLine(size_t depth) {
    out_.append(kNewline);
    out_.append(2 * std::min(depth, kMaxIndentLevels), ' ');
  }

  // The whole text is one value: containers are kept on an explicit stack, so no nesting depth
  // can exhaust the call stack.
  bool Value() {
    SkipBlanks();
    if (at_ >= in_.size()) return Fail(JsonFault::Empty, at_);
    std::vector<char> open;
    Expect expect = Expect::Value;
    for (;;) {
      SkipBlanks();
      if (!KeepGoing(heartbeat_)) return Fail(JsonFault::Stopped, at_);
      if (out_.size() > cap_) return Fail(JsonFault::TooLarge, at_);
      if (at_ >= in_.size()) return Fail(JsonFault::UnexpectedEnd, at_);
      const auto c = static_cast<unsigned char>(in_[at_]);
      switch (expect) {
        case Expect::FirstElement:
        case Expect::FirstMember:
          if (c == (expect == Expect::FirstElement ? ']' : '}')) {
            out_.push_back(static_cast<char>(c));
            ++at_;
            open.pop_back();
            if (open.empty()) return true;
            expect = Expect::CommaOrClose;
            continue;
          }
          NewLine(open.size());
          if (expect == Expect::FirstMember) {
            expect = Expect::Key;
            continue;
          }
          [[fallthrough]];
        case Expect::Value:
          if (c == '{' || c == '[') {
            out_.push_back(static_cast<char>(c));
            open.push_back(static_cast<char>(c));
            ++at_;
            expect = c == '{' ? Expect::FirstMember : Expect::FirstElement;
            continue;
          }
          if (!Scalar(c)) return false;
          if (open.empty()) return true;
          expect = Expect::CommaOrClose;
          continue;
        case Expect::Key:
          if (c != '"') return Fail(JsonFault::UnexpectedByte, at_);
          if (!String()) return false;
          expect = Expect::Colon;
          continue;
        case Expect::Colon:
          if (c != ':') return Fail(JsonFault::UnexpectedByte, at_);
          out_.append(": ");
          ++at_;
          expect = Expect::Value;
          continue;
        case Expect::CommaOrClose: {
          const char close = open.back() == '{' ? '}' : ']';
          if (c == ',') {
            out_.push_back(',');
            ++at_;
            NewLine(open.size());
            expect = open.back() == '{' ? Expect::Key : Expect::Value;
            continue;
          }
          if (c != static_cast<unsigned char>(close)) return Fail(JsonFault::UnexpectedByte, at_);
          open.pop_back();
          NewLine(open.size());
          out_.push_back(close);
          ++at_;
          if (open.empty()) return true;
          continue;
        }
      }
    }
  }

  bool AtEnd() {
    SkipBlanks();
    return at_ >= in_.size() || Fail(JsonFault::TrailingData, at_);
  }

  bool Scalar(unsigned char c) {
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Fail(JsonFault::UnexpectedByte, at_);
  }

  // Copies a string, quotes included, exactly as it stands.
  bool String() {
    const size_t start = at_;
    size_t i = at_ + 1;
    const size_t n = in_.size();
    unsigned countdown = 0;
    while (i < n) {
      if (++countdown == 1024) {
        countdown = 0;
        if (!KeepGoing(heartbeat_)) return Fail(JsonFault::Stopped, i);
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
      while (i < n && !kSpecialInString[bytes[i]]) ++i;
      if (i >= n) break;
      const auto b = bytes[i];
      if (b == '"') {
        out_.append(in_.substr(start, i + 1 - start));
        at_ = i + 1;
        return true;
      }
      if (b == '\\') {
        if (i + 1 >= n) return Fail(JsonFault::UnexpectedEnd, n);
        const auto e = static_cast<unsigned char>(in_[i + 1]);
        if (e == 'u') {
          for (size_t k = 2; k < 6; ++k) {
            if (i + k >= n) return Fail(JsonFault::UnexpectedEnd, n);
            if (!IsHex(static_cast<unsigned char>(in_[i + k])))
              return Fail(JsonFault::BadEscape, i);
          }
          i += 6;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
            e != 't')
          return Fail(JsonFault::BadEscape, i);
        i += 2;
        continue;
      }
      if (b < 0x20) return Fail(JsonFault::ControlInString, i);
      i += GbkPairWidth(in_, i);
    }
    return Fail(JsonFault::UnexpectedEnd, n);
  }

  bool Number() {
    const size_t start = at_;
    const size_t n = in_.size();
    size_t i = at_;
    auto digit = [&](size_t k) { return k < n && IsDigit(static_cast<unsigned char>(in_[k])); };
    if (in_[i] == '-') ++i;
    if (!digit(i)) return Fail(JsonFault::BadNumber, i < n ? i : start);
    if (in_[i] == '0') {
      ++i;
      if (digit(i)) return Fail(JsonFault::BadNumber, i);
    } else {
      while (digit(i)) ++i;
    }
    if (i < n && in_[i] == '.') {
      ++i;
      if (!digit(i)) return Fail(JsonFault::BadNumber, i < n ? i : start);
      while (digit(i)) ++i;
    }
    if (i < n && (in_[i] == 'e' || in_[i] == 'E')) {
      ++i;
      if (i < n && (in_[i] == '+' || in_[i] == '-')) ++i;
      if (!digit(i)) return Fail(JsonFault::BadNumber, i < n ? i : start);
      while (digit(i)) ++i;
    }
    out_.append(in_.substr(start, i - start));
    at_ = i;
    return true;
  }

  bool Literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return Fail(JsonFault::BadLiteral, at_);
    out_.append(word);
    at_ += word.size();
    return true;
  }

  std::string_view in_;
  Heartbeat* heartbeat_;
  size_t at_ = 0;
  size_t cap_ = 0;
  Text out_;
  JsonFault fault_ = JsonFault::None;
  size_t faultAt_ = 0;
};

}  // namespace

JsonIndentResult IndentJson(std::string_view gbk, Heartbeat* heartbeat) {
  return Indenter(gbk, heartbeat).Run();
}

}  // namespace drelk

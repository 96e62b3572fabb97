#include "codec/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/parallel.h"

namespace drelk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotAlphabet = 0xFF;

// Byte -> alphabet value, or kNotAlphabet.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotAlphabet;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

// The values of the four positions of a group, shifted into place; bit 31 marks a byte outside
// the alphabet, so one test over the OR of the four tells a clean group.
struct ShiftedTables {
  std::array<std::array<uint32_t, 256>, 4> at{};
  constexpr ShiftedTables() {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        at[k][c] = kDecode[c] == kNotAlphabet ? 0x80000000u : uint32_t{kDecode[c]} << (18 - 6 * k);
  }
};
constexpr ShiftedTables kShifted;

// 12 input bits -> the two characters they give, in memory order.
struct PairTable {
  std::array<uint16_t, 4096> pairs{};
  PairTable() {
    for (int v = 0; v < 4096; ++v) {
      char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
      std::memcpy(&pairs[v], two, 2);
    }
  }
};
const PairTable& Pairs() {
  static const PairTable table;
  return table;
}

// The cleaned text: ASCII and full-width spaces removed, then every CR LF pair removed. The
// cleaning reads characters by its own older rule: any byte of 0x80 or more takes the following
// byte with it, 0x80 and 0xFF included.
Bytes Clean(std::string_view text) {
  Bytes noBlanks;
  noBlanks.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ') {
      ++at;
    } else if (c >= 0x80 && at + 1 < text.size()) {
      if (!(c == 0xA1 && static_cast<unsigned char>(text[at + 1]) == 0xA1))
        noBlanks.append(text.substr(at, 2));
      at += 2;
    } else {
      noBlanks.push_back(static_cast<char>(c));
      ++at;
    }
  }
  Bytes out;
  out.reserve(noBlanks.size());
  for (size_t at = 0; at < noBlanks.size();) {
    if (noBlanks[at] == '\r' && at + 1 < noBlanks.size() && noBlanks[at + 1] == '\n') {
      at += 2;
    } else {
      out.push_back(noBlanks[at++]);
    }
  }
  return out;
}

// The OR of the shifted values of a group of four: bit 31 set when a byte is outside the
// alphabet, else the group's 24 bits.
inline uint32_t GroupBits(const unsigned char* c) {
  const auto& t = kShifted.at;
  return t[0][c[0]] | t[1][c[1]] | t[2][c[2]] | t[3][c[3]];
}

// Stores the three bytes of a group's bits, and one byte of slack after them.
inline void PutBits(char* to, uint32_t v) {
  uint32_t bytes = v << 8;  // the three bytes from the most significant down, then a zero
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
  std::memcpy(to, &bytes, 4);
}

// Decodes the leading whole groups of alphabet characters of `in` (`size` a multiple of four)
// into `out` and returns how many input bytes they were. Writes nothing past their 3 bytes per
// group, so ranges decoded side by side never touch each other's output.
size_t DecodeGroupsExact(const unsigned char* in, size_t size, char* out) {
  size_t at = 0;
  for (; at + 8 <= size; at += 4, out += 3) {
    const uint32_t v = GroupBits(in + at);
    if (v & 0x80000000u) return at;
    PutBits(out, v);  // its slack byte is the next group's first
  }
  if (at + 4 <= size) {
    const uint32_t v = GroupBits(in + at);
    if (v & 0x80000000u) return at;
    char last[4];
    PutBits(last, v);
    std::memcpy(out, last, 3);
    at += 4;
  }
  return at;
}

inline void PutGroup(char* out, uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4) {
  out[0] = static_cast<char>((s1 << 2 | s2 >> 4) & 0xFF);
  out[1] = static_cast<char>((s2 << 4 | s3 >> 2) & 0xFF);
  out[2] = static_cast<char>((s3 << 6 | s4) & 0xFF);
}

}  // namespace

size_t DrelkBase64EncodedSize(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

Text DrelkBase64Encode(std::string_view data) {
  Text out(DrelkBase64EncodedSize(data.size()), '\0');
  DrelkBase64EncodeTo(data, out.data());
  return out;
}

size_t DrelkBase64EncodeTo(std::string_view data, char* out) {
  const size_t n = data.size();
  const auto& pairs = Pairs().pairs;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  char* dst = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3, dst += 4) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(dst, &pairs[v >> 12], 2);
    std::memcpy(dst + 2, &pairs[v & 0xFFF], 2);
  }
  if (const size_t r = n - i; r != 0) {
    uint32_t v = uint32_t{in[i]} << 16 | (r == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = r == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
    dst += 4;
  }
  return static_cast<size_t>(dst - out);
}

// Positions at or after a group's stop position count as 0 (like "A"), so the bytes the rules
// leave open are still deterministic.
Bytes DrelkBase64Decode(std::string_view encoded, Heartbeat* heartbeat) {
  // One byte of slack: the fast path stores four bytes per group of three.
  Bytes out((encoded.size() + 3) / 4 * 3 + 1, '\0');
  char* dst = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
  size_t at = 0;

  // Fast path: whole groups of four alphabet characters need no cleaning, and cleaning never
  // reaches back across them, so they decode straight from the input.
  const auto group = GroupBits;
  const auto put = PutBits;
  // A large input has its leading whole groups decoded on several cores first; the loops below
  // go on from the first group that is not clean.
  if (encoded.size() >= kParallelFrom) {
    constexpr size_t kChunk = size_t{1} << 20;  // whole groups
    const size_t whole = encoded.size() / 4 * 4;
    const size_t chunks = (whole + kChunk - 1) / kChunk;
    std::vector<size_t> clean(chunks, 0);
    const bool finished = RunBlocksInParallel(
        chunks,
        [&](size_t c) {
          const size_t begin = c * kChunk;
          clean[c] = DecodeGroupsExact(in + begin, std::min(kChunk, whole - begin),
                                       out.data() + begin / 4 * 3);
        },
        heartbeat);
    if (!finished) return {};
    size_t c = 0;
    while (c < chunks && clean[c] == std::min(kChunk, whole - c * kChunk)) ++c;
    at = c < chunks ? c * kChunk + clean[c] : whole;
    dst = out.data() + at / 4 * 3;
  }
  // Two groups a turn: both are read before anything is stored, which the compiler cannot
  // reorder itself because the output may alias the input.
  bool stopped = false;
  for (; at + 8 <= encoded.size(); at += 8, dst += 6) {
    const uint32_t v = group(in + at), w = group(in + at + 4);
    if ((v | w) & 0x80000000u) break;
    put(dst, v);
    put(dst + 3, w);
    if (!KeepGoing(heartbeat) || !KeepGoing(heartbeat)) {
      stopped = true;
      dst += 6;
      break;
    }
  }
  for (; !stopped && at + 4 <= encoded.size(); at += 4, dst += 3) {
    const uint32_t v = group(in + at);
    if (v & 0x80000000u) break;
    put(dst, v);
    if (!KeepGoing(heartbeat)) {
      stopped = true;
      dst += 3;
      break;
    }
  }
  size_t length = static_cast<size_t>(dst - out.data());
  if (stopped) {
    out.resize(length);
    return out;
  }
  if (at == encoded.size()) {
    out.resize(length);
    return out;
  }

  const Bytes rest = Clean(encoded.substr(at));
  const size_t groups = (rest.size() + 3) / 4;
  out.resize(length + groups * 3);
  dst = out.data() + length;
  int stop = 5;
  for (size_t g = 0; g < groups; ++g, dst += 3) {
    uint32_t s[4] = {0, 0, 0, 0};
    stop = 5;
    for (int k = 0; k < 4; ++k) {
      const size_t pos = g * 4 + static_cast<size_t>(k);
      if (pos >= rest.size()) continue;
      const uint8_t v = kDecode[static_cast<unsigned char>(rest[pos])];
      if (v == kNotAlphabet) {
        stop = k + 1;
        break;
      }
      s[k] = v;
    }
    PutGroup(dst, s[0], s[1], s[2], s[3]);
    if (!KeepGoing(heartbeat)) {
      out.resize(length + (g + 1) * 3);
      return out;
    }
  }
  length += groups * 3;
  if (groups > 0 && stop < 5) {
    const size_t cut = static_cast<size_t>(5 - stop);
    length = length > cut ? length - cut : 0;
  }
  out.resize(length);
  return out;
}

size_t DrelkBase64DecodeGroupsTo(std::string_view encoded, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
  size_t at = 0;
  for (; at + 8 <= encoded.size(); at += 8, out += 6) {
    const uint32_t v = GroupBits(in + at), w = GroupBits(in + at + 4);
    if ((v | w) & 0x80000000u) break;
    PutBits(out, v);
    PutBits(out + 3, w);
  }
  for (; at + 4 <= encoded.size(); at += 4, out += 3) {
    const uint32_t v = GroupBits(in + at);
    if (v & 0x80000000u) break;
    PutBits(out, v);
  }
  return at;
}

void Base64DecodeStream::Blank(unsigned char c) {
  if (lead_ >= 0) {
    const auto lead = static_cast<unsigned char>(lead_);
    lead_ = -1;
    if (!(lead == 0xA1 && c == 0xA1)) {
      Line(lead);
      Line(c);
    }
  } else if (c >= 0x80) {
    lead_ = c;
  } else if (c != ' ') {
    Line(c);
  }
}

void Base64DecodeStream::Line(unsigned char c) {
  if (cr_) {
    cr_ = false;
    if (c == '\n') return;
    Group('\r');
  }
  if (c == '\r') {
    cr_ = true;
  } else {
    Group(c);
  }
}

void Base64DecodeStream::Group(unsigned char c) {
  group_[open_++] = c;
  if (open_ == 4) PutOpenGroup();
}

void Base64DecodeStream::PutOpenGroup() {
  uint32_t s[4] = {0, 0, 0, 0};
  int stop = 5;
  for (size_t k = 0; k < open_; ++k) {
    const uint8_t v = kDecode[group_[k]];
    if (v == kNotAlphabet) {
      stop = static_cast<int>(k) + 1;
      break;
    }
    s[k] = v;
  }
  PutGroup(out_, s[0], s[1], s[2], s[3]);
  out_ += 3;
  open_ = 0;
  lastStop_ = stop;
  anyGroup_ = true;
  if (!KeepGoing(heartbeat_)) stopped_ = true;
}

size_t Base64DecodeStream::Feed(std::string_view piece, char* out, Heartbeat* heartbeat) {
  if (stopped_) return 0;
  std::memcpy(out, held_, heldSize_);
  out_ = out + heldSize_;
  heartbeat_ = heartbeat;
  const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
  // The fast path runs a slice at a time, so a heartbeat still gets its turns.
  constexpr size_t kSlice = size_t{64} << 10;
  for (size_t at = 0; at < piece.size() && !stopped_;) {
    if (lead_ < 0 && !cr_ && open_ == 0) {
      const size_t used =
          DrelkBase64DecodeGroupsTo(piece.substr(at, std::min(kSlice, piece.size() - at)), out_);
      if (used > 0) {
        out_ += used / 4 * 3;
        at += used;
        lastStop_ = 5;
        anyGroup_ = true;
        if (!PollKeepGoing(heartbeat)) stopped_ = true;
        continue;
      }
    }
    Blank(in[at++]);
  }
  heartbeat_ = nullptr;
  const size_t written = static_cast<size_t>(out_ - out);
  heldSize_ = std::min(written, sizeof held_);
  std::memcpy(held_, out_ - heldSize_, heldSize_);
  return written - heldSize_;
}

size_t Base64DecodeStream::Finish(char* out) {
  std::memcpy(out, held_, heldSize_);
  out_ = out + heldSize_;
  heldSize_ = 0;
  if (lead_ >= 0) {
    const auto lead = static_cast<unsigned char>(lead_);
    lead_ = -1;
    Line(lead);
  }
  if (cr_) {
    cr_ = false;
    Group('\r');
  }
  if (open_ > 0) PutOpenGroup();  // positions beyond the end count as "A"
  size_t length = static_cast<size_t>(out_ - out);
  if (anyGroup_ && lastStop_ < 5) {
    const size_t cut = static_cast<size_t>(5 - lastStop_);
    length = length > cut ? length - cut : 0;
  }
  return length;
}

Bytes DrelkBase64DecodeRest(std::string_view rest, size_t& takeBack, Heartbeat* heartbeat) {
  takeBack = 0;
  // A clean group first stands for the groups before: the three bytes it gives are there for the
  // last group to cut into, and are dropped after.
  Base64DecodeStream stream;
  Bytes out(Base64DecodeStream::RoomFor(4) + Base64DecodeStream::RoomFor(rest.size()) +
                Base64DecodeStream::kFinishRoom,
            '\0');
  size_t length = stream.Feed("AAAA", out.data());
  length += stream.Feed(rest, out.data() + length, heartbeat);
  if (stream.stopped()) return {};
  length += stream.Finish(out.data() + length);
  out.resize(length);
  const size_t before = std::min<size_t>(3, length);
  takeBack = 3 - before;
  out.erase(0, before);
  return out;
}

}  // namespace drelk

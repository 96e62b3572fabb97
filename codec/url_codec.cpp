#include "codec/url_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/charset.h"
#include "codec/parallel.h"

namespace drelk {
namespace {

// Per byte, what it becomes in the low three bytes, first byte lowest (the byte itself when it is
// kept, else "%" and its two hex digits), and in the top byte how many of them count (1 or 3).
constexpr std::array<uint32_t, 256> MakeEscapeTable() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    t[b] = keep ? (b | 1u << 24)
                : (uint32_t{'%'} | uint32_t(static_cast<unsigned char>(kHex[b >> 4])) << 8 |
                   uint32_t(static_cast<unsigned char>(kHex[b & 15])) << 16 | 3u << 24);
  }
  return t;
}
constexpr auto kEscape = MakeEscapeTable();

// Digit values after upper-casing; -2 for any byte that is not a hex digit.
constexpr std::array<int8_t, 256> MakeDigitTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -2;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = t[c + 32] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kDigit = MakeDigitTable();

}  // namespace

size_t UrlEncodeTo(std::string_view text, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* dst = out;
  if constexpr (std::endian::native == std::endian::little) {
    // Without a branch per byte: all four bytes of the entry are stored and the output moves on
    // by its count, so the next byte's store overwrites what does not count.
    for (size_t at = 0; at < text.size(); ++at) {
      const uint32_t e = kEscape[in[at]];
      std::memcpy(dst, &e, 4);
      dst += e >> 24;
    }
  } else {
    for (size_t at = 0; at < text.size(); ++at) {
      const uint32_t e = kEscape[in[at]];
      for (uint32_t k = 0; k < e >> 24; ++k) dst[k] = static_cast<char>(e >> (8 * k));
      dst += e >> 24;
    }
  }
  return static_cast<size_t>(dst - out);
}

Text UrlEncodeText(std::string_view text) {
  // Escaped a chunk at a time into a buffer that fits its worst case, then appended: cheaper than
  // one worst-case (three bytes per byte) result or a separate counting pass.
  constexpr size_t kChunk = 4096;
  Text out;
  out.reserve(text.size() + text.size() / 8 + 16);
  char buffer[UrlEncodeRoom(kChunk)];
  for (size_t begin = 0; begin < text.size(); begin += kChunk)
    out.append(buffer, UrlEncodeTo(text.substr(begin, kChunk), buffer));
  return out;
}

namespace {

// Decodes [begin, end) of the `n` bytes at `in` into `dst` and returns the end of what it wrote.
// An escape near the text's end may read the two bytes after `end`. Copying, `dst` has room for
// end - begin + 8 bytes and eight bytes are stored before the first "%" among them is looked
// for. In place, `dst` lies at or before `begin` in the same bytes: nothing is stored past what
// has been read, so every byte is read before anything overwrites it.
template <bool kInPlace>
char* DecodeRange(const char* in, size_t n, size_t begin, size_t end, char* dst) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kPercents = kOnes * '%';
  size_t at = begin;
  while (at < end) {
    // Eight bytes at a time; the first "%" among them, if any, is found with one test (a zero
    // byte of word ^ "%%%%%%%%" marks it).
    if constexpr (std::endian::native == std::endian::little) {
      if (at + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, in + at, 8);
        if constexpr (!kInPlace) std::memcpy(dst, &word, 8);
        const uint64_t x = word ^ kPercents;
        const uint64_t marks = (x - kOnes) & ~x & (kOnes << 7);
        if (marks == 0) {
          if constexpr (kInPlace) std::memcpy(dst, &word, 8);
          at += 8;
          dst += 8;
          continue;
        }
        const size_t plain = static_cast<size_t>(__builtin_ctzll(marks)) / 8;
        if constexpr (kInPlace) {
          for (size_t k = 0; k < plain; ++k) dst[k] = in[at + k];
        }
        at += plain;
        dst += plain;
      }
    }
    if (in[at] != '%') {
      *dst++ = in[at++];
      continue;
    }
    const int high = at + 1 < n ? kDigit[static_cast<unsigned char>(in[at + 1])] : 0;
    const int low = at + 2 < n ? kDigit[static_cast<unsigned char>(in[at + 2])] : 0;
    // Two's-complement wrap of the sum is its value modulo 256.
    const auto byte = static_cast<unsigned char>(16 * high + low);
    if (byte != 0) *dst++ = static_cast<char>(byte);
    at += 3;
  }
  return dst;
}

constexpr size_t kDecodeBlock = size_t{1} << 20;

// Block boundaries where no escape can reach across: no "%" in the two bytes before.
std::vector<size_t> DecodeCuts(std::string_view text) {
  const size_t n = text.size();
  std::vector<size_t> cuts = {0};
  for (size_t p = kDecodeBlock; p < n; p += kDecodeBlock) {
    size_t q = std::max(p, cuts.back() + 1);
    while (q < n && (text[q - 1] == '%' || (q >= 2 && text[q - 2] == '%'))) ++q;
    if (q < n) cuts.push_back(q);
  }
  cuts.push_back(n);
  return cuts;
}

}  // namespace

Bytes PercentDecode(std::string_view text, Heartbeat* heartbeat) {
  const size_t n = text.size();
  // A large text decodes its blocks on several cores, then joins them.
  const std::vector<size_t> cuts = DecodeCuts(text);
  const size_t blocks = cuts.size() - 1;
  Bytes out;
  out.reserve(n);
  if (n >= kParallelFrom) {
    std::vector<std::unique_ptr<char[]>> parts(blocks);
    std::vector<size_t> lengths(blocks);
    for (size_t b = 0; b < blocks; ++b) parts[b].reset(new char[cuts[b + 1] - cuts[b] + 8]);
    auto decode = [&](size_t b) {
      lengths[b] = static_cast<size_t>(
          DecodeRange<false>(text.data(), n, cuts[b], cuts[b + 1], parts[b].get()) -
          parts[b].get());
    };
    if (!RunBlocksInParallel(blocks, decode, heartbeat)) return out;
    // Joined with the heartbeat polled between parts: the result's pages are taken as it grows.
    for (size_t b = 0; b < blocks; ++b) {
      if (b % 4 == 3 && !PollKeepGoing(heartbeat)) break;
      out.append(parts[b].get(), lengths[b]);
      parts[b].reset();
    }
    return out;
  }
  // Decoded a block at a time into a small buffer and appended: the result's pages are first
  // touched as it grows, between two polls of the heartbeat, not all at once up front.
  std::unique_ptr<char[]> buffer(new char[kDecodeBlock + 16]);
  for (size_t b = 0; b < blocks; ++b) {
    if (b > 0 && !PollKeepGoing(heartbeat)) break;
    const size_t length = cuts[b + 1] - cuts[b];
    if (length + 8 > kDecodeBlock + 16) buffer.reset(new char[length + 8]);
    out.append(buffer.get(), static_cast<size_t>(DecodeRange<false>(text.data(), n, cuts[b],
                                                                    cuts[b + 1], buffer.get()) -
                                                 buffer.get()));
  }
  return out;
}

Bytes PercentDecodeInPlace(Bytes&& text, Heartbeat* heartbeat) {
  const size_t n = text.size();
  const std::vector<size_t> cuts = DecodeCuts(text);
  const size_t blocks = cuts.size() - 1;
  char* bytes = text.data();
  // Each block decodes over its own start (the decoded text is never longer), then the blocks
  // move down behind each other. A block the heartbeat's stop left undone ends the result.
  std::vector<size_t> lengths(blocks);
  std::vector<char> done(blocks, 0);
  auto decode = [&](size_t b) {
    char* dst = bytes + cuts[b];
    lengths[b] = static_cast<size_t>(DecodeRange<true>(bytes, n, cuts[b], cuts[b + 1], dst) - dst);
    done[b] = 1;
  };
  if (n >= kParallelFrom) {
    RunBlocksInParallel(blocks, decode, heartbeat);
  } else {
    for (size_t b = 0; b < blocks; ++b) {
      if (b > 0 && !PollKeepGoing(heartbeat)) break;
      decode(b);
    }
  }
  size_t length = 0;
  for (size_t b = 0; b < blocks && done[b]; ++b) {
    if (length != cuts[b]) std::memmove(bytes + length, bytes + cuts[b], lengths[b]);
    length += lengths[b];
  }
  text.resize(length);
  return std::move(text);
}

Text UrlDecodeUtf8(std::string_view text, Heartbeat* heartbeat, ConvertReport* report) {
  if (report) *report = ConvertReport{};
  // Without a "%" the percent-decoding changes nothing and is skipped; ASCII needs no
  // conversion. Either way no second copy is made.
  Bytes out;
  if (text.find('%') == std::string_view::npos) {
    out = ConvertCharset(text, "utf-8", "GBK", report, heartbeat);
  } else {
    out = PercentDecode(text, heartbeat);
    if (!AllAscii(out)) out = ConvertCharset(out, "utf-8", "GBK", report, heartbeat);
  }
  // Cut in place: the text of the bytes without a second copy.
  if (size_t zero = out.find('\0'); zero != Bytes::npos) out.resize(zero);
  return out;
}

Text UrlDecodeUtf8InPlace(Bytes&& text, Heartbeat* heartbeat, ConvertReport* report) {
  if (report) *report = ConvertReport{};
  Bytes out = text.find('%') == Bytes::npos ? std::move(text)
                                            : PercentDecodeInPlace(std::move(text), heartbeat);
  if (!AllAscii(out)) out = ConvertCharset(out, "utf-8", "GBK", report, heartbeat);
  if (size_t zero = out.find('\0'); zero != Bytes::npos) out.resize(zero);
  return out;
}

}  // namespace drelk

#include "codec/charset.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "codec/parallel.h"

namespace drelk {

namespace {

bool AllAsciiOneThread(std::string_view data) {
  const char* p = data.data();
  size_t n = data.size();
  // Eight words at a time, their high bits gathered, and one test per 64 bytes.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; n >= 64; p += 64, n -= 64) {
    uint64_t w[8];
    std::memcpy(w, p, 64);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & kHigh) return false;
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & kHigh) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

}  // namespace

bool AllAscii(std::string_view data) {
  if (data.size() < kParallelFrom) return AllAsciiOneThread(data);
  // A large text is looked at on several cores; a block that finds a high byte ends the rest.
  constexpr size_t kBlock = size_t{4} << 20;
  std::atomic<bool> high{false};
  RunBlocksInParallel((data.size() + kBlock - 1) / kBlock,
                      [&](size_t b) {
                        if (!high.load(std::memory_order_relaxed) &&
                            !AllAsciiOneThread(data.substr(b * kBlock, kBlock)))
                          high = true;
                      },
                      nullptr);
  return !high;
}

namespace {

std::string IconvName(std::string_view name) {
  Text lower = ToLowerAscii(name);
  if (lower == "utf-8" || lower == "utf8") return "UTF-8";
  if (lower == "gbk" || lower == "cp936" || lower == "gb2312" || lower == "936") return "CP936";
  return std::string(name);
}

bool AsciiCompatible(const std::string& iconvName) {
  return iconvName == "UTF-8" || iconvName == "CP936";
}

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The converters this thread opened, kept for its later conversions: iconv_open reads glibc's
// module cache and allocates each time, which dominated short conversions. A descriptor holds
// shift state and is not thread-safe, so each thread has its own, and every use starts with a
// reset. A converter in use (a heartbeat that converts too) is not handed out twice: the nested
// call gets one of its own.
class ConverterCache {
 public:
  struct Entry {
    std::string to, from;
    std::unique_ptr<Iconv> cd;
    bool busy = false;
  };

  // The cached converter for the pair, or null when iconv knows neither name.
  Entry* Take(const std::string& to, const std::string& from) {
    for (Entry& e : entries_)
      if (!e.busy && e.to == to && e.from == from) {
        e.busy = true;
        return &e;
      }
    auto cd = std::make_unique<Iconv>(to, from);
    if (!cd->ok()) return nullptr;
    entries_.push_back(Entry{to, from, std::move(cd), true});
    return &entries_.back();
  }

 private:
  std::deque<Entry> entries_;  // a deque: entries stay where they are while others are added
};

// A converter from this thread's cache, given back when it goes out of scope.
class CachedIconv {
 public:
  CachedIconv(const std::string& to, const std::string& from) {
    thread_local ConverterCache cache;
    entry_ = cache.Take(to, from);
  }
  ~CachedIconv() {
    if (entry_) entry_->busy = false;
  }
  CachedIconv(const CachedIconv&) = delete;
  CachedIconv& operator=(const CachedIconv&) = delete;
  bool ok() const { return entry_ != nullptr; }
  iconv_t get() const { return entry_->cd->get(); }

 private:
  ConverterCache::Entry* entry_ = nullptr;
};

// Length of the one valid source character at the start of `in`, or 0 when its bytes are not
// valid in the source charset. Tells a bad source byte from a character the target lacks.
size_t ValidCharLength(iconv_t probe, std::string_view in) {
  iconv(probe, nullptr, nullptr, nullptr, nullptr);
  char wide[4];
  char* dst = wide;
  size_t dstLeft = sizeof wide;
  std::string_view window = in.substr(0, 8);
  char* src = const_cast<char*>(window.data());
  size_t srcLeft = window.size();
  iconv(probe, &src, &srcLeft, &dst, &dstLeft);
  return dstLeft == 0 ? window.size() - srcLeft : 0;
}

// Source bytes per call of iconv: the heartbeat is polled between two, and the output grows a
// window at a time.
constexpr size_t kWindow = size_t{256} << 10;

// Converts `in` and appends to `out`; characters that cannot be taken are skipped and counted.
// False when the heartbeat said stop.
bool ConvertRun(iconv_t cd, iconv_t probe, std::string_view in, std::string& out,
                ConvertReport& rep, Heartbeat* heartbeat) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  char* const end = src + in.size();
  size_t used = out.size();
  while (src < end) {
    // Room for the window's worst case (a byte of GBK's euro sign becomes three of UTF-8).
    const size_t window = std::min(kWindow, static_cast<size_t>(end - src));
    if (out.size() - used < window * 3 + 16) out.resize(used + window * 3 + 16);
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t srcLeft = window;
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    // A character cut by the window's end is whole in the next window.
    const bool failed = r == static_cast<size_t>(-1);
    const bool cutByWindow = failed && errno == EINVAL && src + srcLeft < end;
    if (failed && !cutByWindow) {
      if (errno == E2BIG) continue;
      if (errno != EILSEQ && errno != EINVAL) break;
      size_t n = ValidCharLength(probe, std::string_view(src, static_cast<size_t>(end - src)));
      if (n == 0) {
        n = 1;
        ++rep.invalidBytes;
      } else {
        ++rep.unmappableChars;
      }
      src += std::min(n, static_cast<size_t>(end - src));
    }
    if (!PollKeepGoing(heartbeat)) {
      out.resize(used);
      return false;
    }
  }
  // Flush any shift state of the target.
  if (out.size() - used < 16) out.resize(used + 16);
  char* dst = out.data() + used;
  size_t dstLeft = out.size() - used;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  used = out.size() - dstLeft;
  out.resize(used);
  return true;
}

// The tag characters U+E0000..U+E007F in UTF-8 (F3 A0 80 80 .. F3 A0 81 BF). glibc's iconv
// drops them without a word on the way to a charset that cannot hold them, so they are counted
// here as the unmappable characters they are.
size_t CountTagCharacters(std::string_view utf8) {
  size_t count = 0;
  for (size_t at = utf8.find('\xF3'); at != std::string_view::npos && at + 3 < utf8.size();
       at = utf8.find('\xF3', at + 1)) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(utf8[at + k]); };
    if (b(1) == 0xA0 && (b(2) == 0x80 || b(2) == 0x81) && b(3) >= 0x80 && b(3) <= 0xBF) ++count;
  }
  return count;
}

// ConvertCharset after the byte-order mark, with the names as iconv knows them.
Bytes ConvertAfterMark(std::string_view data, const std::string& from, const std::string& to,
                       ConvertReport& rep, Heartbeat* heartbeat) {
  // Between two charsets that both hold ASCII as it is, ASCII text needs no converter at all.
  const bool asciiBoth = AsciiCompatible(from) && AsciiCompatible(to);
  if (asciiBoth && AllAscii(data)) return Bytes(data);
  CachedIconv convert(to, from), probe("UTF-32LE", from);
  if (!convert.ok() || !probe.ok()) {
    rep.unknownCharset = true;
    return {};
  }
  if (data.empty()) return Bytes(data);
  if (from == "UTF-8" && to == "CP936") rep.unmappableChars += CountTagCharacters(data);

  // Only address space: the pages are used as the output is written.
  Bytes out;
  out.reserve(data.size() + data.size() / 2 + 3 * kWindow + 16);
  if (asciiBoth && from == "UTF-8") {
    // In UTF-8 a byte below 0x80 is always a character of its own: ASCII runs are copied and
    // only the runs between them go through iconv.
    size_t at = 0, polled = 0;
    while (at < data.size()) {
      size_t run = at;
      while (run < data.size() && static_cast<unsigned char>(data[run]) < 0x80) ++run;
      out.append(data.substr(at, run - at));
      at = run;
      while (run < data.size() && static_cast<unsigned char>(data[run]) >= 0x80) ++run;
      if (run > at &&
          !ConvertRun(convert.get(), probe.get(), data.substr(at, run - at), out, rep, heartbeat))
        break;
      at = run;
      if (at - polled >= kWindow) {
        polled = at;
        if (!PollKeepGoing(heartbeat)) break;
      }
    }
  } else {
    ConvertRun(convert.get(), probe.get(), data, out, rep, heartbeat);
  }
  return out;
}

std::string_view WithoutMark(std::string_view data, const std::string& from) {
  if (from == "UTF-8" && data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
    data.remove_prefix(3);
  return data;
}

}  // namespace

Bytes ConvertCharset(std::string_view data, std::string_view fromCharset,
                     std::string_view toCharset, ConvertReport* report, Heartbeat* heartbeat) {
  ConvertReport local;
  ConvertReport& rep = report ? *report : local;
  rep = ConvertReport{};
  const std::string from = IconvName(fromCharset);
  return ConvertAfterMark(WithoutMark(data, from), from, IconvName(toCharset), rep, heartbeat);
}

void ConvertCharsetInBlocks(std::string_view data, std::string_view fromCharset,
                            std::string_view toCharset,
                            const std::function<void(std::string_view)>& sink,
                            ConvertReport* report) {
  ConvertReport local;
  ConvertReport& rep = report ? *report : local;
  rep = ConvertReport{};
  const std::string from = IconvName(fromCharset);
  const std::string to = IconvName(toCharset);
  data = WithoutMark(data, from);
  if (!AsciiCompatible(from) || !AsciiCompatible(to)) {
    Bytes whole = ConvertAfterMark(data, from, to, rep, nullptr);
    if (!whole.empty()) sink(whole);
    return;
  }
  constexpr size_t kBlock = size_t{1} << 20;
  Bytes converted;
  while (!data.empty()) {
    size_t take = std::min(kBlock, data.size());
    if (take < data.size()) {
      // Cut after the last byte below 0x40: in UTF-8 and GBK alike it is a character of its own
      // (never a trail byte), so no character is split.
      size_t cut = take;
      while (cut > 0 && static_cast<unsigned char>(data[cut - 1]) >= 0x40) --cut;
      take = cut > 0 ? cut : data.size();
    }
    const std::string_view block = data.substr(0, take);
    data.remove_prefix(take);
    if (AllAscii(block)) {
      sink(block);
    } else {
      converted = ConvertAfterMark(block, from, to, rep, nullptr);
      if (!converted.empty()) sink(converted);
    }
  }
}

size_t FindInvalidUtf8(std::string_view data) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // No overlong form (E0 below A0) and no surrogate (ED above 9F).
      if (i + 1 < n && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F))) return i;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // No overlong form (F0 below 90) and nothing above U+10FFFF (F4 above 8F).
      if (i + 1 < n && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F))) return i;
    } else {
      return i;
    }
    for (size_t k = 1; k < len; ++k)
      if (!cont(i + k)) return i;
    i += len;
  }
  return std::string_view::npos;
}

size_t FindInvalidGbk(std::string_view data) {
  ConvertReport report;
  ConvertCharset(data, "gbk", "utf-8", &report);
  if (report.invalidBytes == 0) return std::string_view::npos;
  // Character by character, as the converter splits them, to find the first it skips.
  for (size_t i = 0; i < data.size();) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = GbkPairWidth(data, i);
    ConvertCharset(data.substr(i, len), "gbk", "utf-8", &report);
    if (report.invalidBytes) return i;
    i += len;
  }
  return std::string_view::npos;
}

Text Gbk(std::string_view utf8) {
  return ConvertCharset(utf8, "utf-8", "gbk");
}

std::string Utf8(std::string_view gbk) {
  return ConvertCharset(gbk, "gbk", "utf-8");
}

}  // namespace drelk

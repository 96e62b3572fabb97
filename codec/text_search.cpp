#include "codec/text_search.h"

#include <algorithm>

namespace drelk {

namespace {

void FoldAscii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

uint64_t TotalSize(const TextSearch::Pieces& text) {
  uint64_t total = 0;
  for (std::string_view piece : text) total += piece.size();
  return total;
}

// Bytes [begin, end) of the text into `out`.
void CopyRange(const TextSearch::Pieces& text, uint64_t begin, uint64_t end, std::string& out) {
  out.clear();
  uint64_t at = 0;
  for (std::string_view piece : text) {
    const uint64_t pieceEnd = at + piece.size();
    if (pieceEnd > begin && at < end) {
      const uint64_t from = std::max(begin, at) - at;
      const uint64_t to = std::min(end, pieceEnd) - at;
      out.append(piece.substr(from, to - from));
    }
    if (pieceEnd >= end) break;
    at = pieceEnd;
  }
}

}  // namespace

TextSearch::TextSearch(std::string_view needle, bool ignoreCase)
    : needle_(needle), ignoreCase_(ignoreCase) {
  if (ignoreCase_) FoldAscii(needle_);
  raw_ = std::string(needle);
}

// A match must start on a character boundary. The text is read forward, keeping where the
// current run of bytes in the lead range (81..FE) began: the byte before such a run cannot lead,
// so it ends a character, and inside the run characters pair up from its start. A candidate is on
// a boundary when it lies an even number of bytes into the run, or when its first byte cannot
// trail (then the lead before it stands alone).
template <typename Found>
bool TextSearch::Scan(const Pieces& text, uint64_t from, Heartbeat* heartbeat, const GoOn& goOn,
                      Found found) const {
  const uint64_t total = TotalSize(text);
  const size_t m = needle_.size();
  if (m == 0 || from >= total) return true;
  uint64_t runStart = from, scanPos = from, nextAllowed = from;
  std::string raw, folded;
  for (uint64_t g = from; g < total; g += chunkBytes) {
    const uint64_t limit = std::min<uint64_t>(chunkBytes, total - g);  // candidate starts
    CopyRange(text, g, std::min<uint64_t>(total, g + limit + m - 1), raw);
    if (ignoreCase_) {
      folded = raw;
      FoldAscii(folded);
    }
    const std::string& hay = ignoreCase_ ? folded : raw;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    // Brings the run to `p` (an offset in the chunk), looking back no further than scanPos.
    auto runTo = [&](size_t p) {
      const size_t lo = static_cast<size_t>(std::max(scanPos, g) - g);
      for (size_t q = p; q > lo; --q) {
        if (!IsGbkLead(bytes[q - 1])) {
          runStart = g + q;
          break;
        }
      }
      scanPos = g + p;
    };
    size_t at = 0;
    for (;;) {
      const size_t p = hay.find(needle_, at);
      if (p == std::string::npos || p >= limit) break;
      const uint64_t c = g + p;
      if (c < nextAllowed) {
        at = static_cast<size_t>(nextAllowed - g);
        continue;
      }
      runTo(p);
      bool boundary = (c - runStart) % 2 == 0 || !IsGbkTrail(bytes[p]);
      // Folded letters may have matched the second byte of a character: those compare exactly.
      for (size_t i = 0; boundary && ignoreCase_ && i < m;) {
        if (GbkPairWidth(raw, p + i) == 2) {
          boundary = i + 1 < m && raw.compare(p + i, 2, raw_, i, 2) == 0;
          i += 2;
        } else {
          ++i;
        }
      }
      if (!boundary) {
        at = p + 1;
        continue;
      }
      if (!found(c)) return true;
      nextAllowed = c + m;
      at = p + m;
    }
    runTo(static_cast<size_t>(limit));
    if (g + limit < total) {
      // A chunk is a few milliseconds of work: the heartbeat looks at its clock after each one.
      if (!PollKeepGoing(heartbeat)) return false;
      if (goOn && !goOn()) return false;
    }
  }
  return true;
}

TextSearch::Matches TextSearch::FindAll(const Pieces& text, size_t keep, Heartbeat* heartbeat,
                                        const GoOn& goOn, bool* stopped) const {
  Matches matches;
  const bool whole = Scan(text, 0, heartbeat, goOn, [&](uint64_t start) {
    if (matches.starts.size() < keep) matches.starts.push_back(start);
    ++matches.count;
    return true;
  });
  if (stopped) *stopped = !whole;
  return matches;
}

uint64_t TextSearch::Next(const Pieces& text, uint64_t from, Heartbeat* heartbeat,
                          const GoOn& goOn) const {
  uint64_t hit = kNone;
  const bool whole = Scan(text, from, heartbeat, goOn, [&](uint64_t start) {
    hit = start;
    return false;
  });
  return whole ? hit : kNone;
}

}  // namespace drelk

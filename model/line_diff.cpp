/*
 * Compares two texts line by line and two lines character by character, both through one edit
 * search that sees only indexes and an equality callback. Each comparison first trims what the two
 * sides share at either end and hands the middle to the search. The search records its steps from
 * the end, so both callers replay them in reverse to build rows or byte runs in order. When it
 * gives up, they fall back to a coarser result for the whole middle.
 */
#include "model/line_diff.h"

#include <algorithm>
#include <functional>

#include "codec/text.h"

namespace drelk {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The CR goes only when an LF follows it: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    // After a final LF nothing is left and the loop ends, so "a\n" is one line with no empty line
    // after it.
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

using Kind = LineDiffRow::Kind;

// A run of removed and added lines as rows: pairs first, then what is left of either side.
// Lines paired by position may be equal (when the search gave up): those are the same.
void EmitRun(std::vector<LineDiffRow>& out, const std::vector<std::string_view>& a,
             const std::vector<std::string_view>& b, int leftFrom, int leftTo, int rightFrom,
             int rightTo) {
  // Three left lines against one right line give one paired row and two LeftOnly rows. Two empty
  // ranges give no row, so callers need not check for them.
  const int pairs = std::min(leftTo - leftFrom, rightTo - rightFrom);
  for (int i = 0; i < pairs; ++i) {
    const int l = leftFrom + i, r = rightFrom + i;
    out.push_back({a[l] == b[r] ? Kind::Same : Kind::Changed, l, r});
  }
  for (int i = leftFrom + pairs; i < leftTo; ++i) out.push_back({Kind::LeftOnly, i, -1});
  for (int i = rightFrom + pairs; i < rightTo; ++i) out.push_back({Kind::RightOnly, -1, i});
}

// The shortest edit script of Myers' O((N+M)D) algorithm; false when it needs more than
// `maxEdits` edits. `steps` receives, from the end backwards, 0 for a common line, 1 for a
// removed left line and 2 for an added right line.
bool ShortestEdit(int n, int m, const std::function<bool(int, int)>& same, int maxEdits,
                  std::vector<char>& steps) {
  // n + m edits always suffice (remove everything, add everything), so only a smaller maxEdits can
  // make the search fail.
  const int most = std::min(n + m, maxEdits);
  const int offset = most + 1;
  // Entry offset + k holds the furthest x reached on diagonal k = x - y. Round d copies one
  // diagonal beyond d on each side, so most = 2 needs diagonals -3 to 3: offset 3 and 7 entries.
  std::vector<int> v(static_cast<size_t>(2 * most + 3), 0);
  std::vector<std::vector<int>> trace;  // v[-d-1 .. d+1] as each round d began
  for (int d = 0; d <= most; ++d) {
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    // An edit moves to a neighbouring diagonal, so round d uses only those of d's parity; the ones
    // between still hold the previous round's values.
    for (int k = -d; k <= d; k += 2) {
      // Coming from k + 1 adds a right line and keeps x; coming from k - 1 removes a left line and
      // moves x on by one. A tie takes the removal.
      int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                  ? v[offset + k + 1]
                  : v[offset + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && same(x, y)) ++x, ++y;
      v[offset + k] = x;
      if (x < n || y < m) continue;
      // Back from the end to the start along the rounds.
      for (int r = d; r > 0; --r) {
        const std::vector<int>& before = trace[static_cast<size_t>(r)];
        auto at = [&](int kk) { return before[static_cast<size_t>(kk + r + 1)]; };
        const int kk = x - y;
        // Repeats the forward choice on the values that round started from. The two conditions
        // must agree, ties included, or the walk back leaves the path that was found.
        const bool down = kk == -r || (kk != r && at(kk - 1) < at(kk + 1));
        const int prevK = down ? kk + 1 : kk - 1;
        const int prevX = at(prevK);
        const int prevY = prevX - prevK;
        const int startX = down ? prevX : prevX + 1;
        while (x > startX) steps.push_back(0), --x, --y;
        steps.push_back(down ? 2 : 1);
        x = prevX;
        y = prevY;
      }
      while (x > 0) steps.push_back(0), --x, --y;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<LineDiffRow> DiffLines(std::string_view left, std::string_view right, int maxEdits) {
  const std::vector<std::string_view> a = SplitLines(left), b = SplitLines(right);
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  std::vector<LineDiffRow> out;
  // Common lines at both ends need no search.
  int head = 0;
  while (head < n && head < m && a[head] == b[head]) ++head;
  // The bounds keep a line from counting at both ends: for "a" against "a\na" head is 1 and tail
  // stays 0, so the second right line is RightOnly.
  int tail = 0;
  while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;
  for (int i = 0; i < head; ++i) out.push_back({Kind::Same, i, i});

  const int midN = n - head - tail, midM = m - head - tail;
  std::hash<std::string_view> hash;
  std::vector<size_t> ha(static_cast<size_t>(midN)), hb(static_cast<size_t>(midM));
  for (int i = 0; i < midN; ++i) ha[static_cast<size_t>(i)] = hash(a[head + i]);
  for (int j = 0; j < midM; ++j) hb[static_cast<size_t>(j)] = hash(b[head + j]);
  // Different hashes settle a comparison without reading the lines; equal ones still need the text
  // to match, so a collision cannot pass for a common line.
  auto same = [&](int i, int j) {
    return ha[static_cast<size_t>(i)] == hb[static_cast<size_t>(j)] && a[head + i] == b[head + j];
  };
  std::vector<char> steps;
  // A negative limit counts as 0, because the search sizes its table from it.
  if (!ShortestEdit(midN, midM, same, std::max(maxEdits, 0), steps)) {
    EmitRun(out, a, b, head, head + midN, head, head + midM);
  } else {
    int i = head, j = head;
    int runLeft = i, runRight = j;
    // With "b" replaced by "x" between common ends, the steps replay as 1, 2: i and j each advance
    // once, and the EmitRun after the loop makes one Changed row of them.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (*step == 0) {
        EmitRun(out, a, b, runLeft, i, runRight, j);
        out.push_back({Kind::Same, i++, j++});
        runLeft = i;
        runRight = j;
      } else if (*step == 1) {
        ++i;
      } else {
        ++j;
      }
    }
    EmitRun(out, a, b, runLeft, i, runRight, j);
  }
  for (int t = 0; t < tail; ++t) out.push_back({Kind::Same, n - tail + t, m - tail + t});
  return out;
}

namespace {

// The GBK characters of a line, as views into it.
std::vector<std::string_view> Characters(std::string_view line) {
  std::vector<std::string_view> chars;
  for (size_t at = 0; at < line.size();) {
    const size_t width = GbkPairWidth(line, at);
    chars.push_back(line.substr(at, width));
    at += width;
  }
  return chars;
}

// Adds [begin, end) to `spans`, joined to the last run when they touch.
void AddSpan(std::vector<ByteSpan>& spans, size_t begin, size_t end) {
  // Spans have to arrive in rising order: [2,4) then [4,5) becomes [2,5), while [6,7) after that
  // starts a new run.
  if (!spans.empty() && spans.back().end == begin)
    spans.back().end = end;
  else
    spans.push_back({begin, end});
}

// An index one past the last character gives the line's length, so Offset at i + 1 is the end of
// character i even for the last one.
size_t Offset(const std::vector<std::string_view>& chars, std::string_view line, size_t index) {
  return index < chars.size() ? static_cast<size_t>(chars[index].data() - line.data())
                              : line.size();
}

}  // namespace

InLineDiff DiffInLine(std::string_view left, std::string_view right, int maxEdits) {
  const std::vector<std::string_view> a = Characters(left), b = Characters(right);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  InLineDiff out;
  const int n = static_cast<int>(a.size() - head - tail),
            m = static_cast<int>(b.size() - head - tail);
  auto same = [&](int i, int j) {
    return a[head + static_cast<size_t>(i)] == b[head + static_cast<size_t>(j)];
  };
  std::vector<char> steps;
  if (!ShortestEdit(n, m, same, std::max(maxEdits, 0), steps)) {
    // After a pure insertion the left side has nothing left here, and gets no run instead of an
    // empty one.
    if (n > 0)
      out.left.push_back({Offset(a, left, head), Offset(a, left, head + static_cast<size_t>(n))});
    if (m > 0)
      out.right.push_back(
          {Offset(b, right, head), Offset(b, right, head + static_cast<size_t>(m))});
    return out;
  }
  size_t i = head, j = head;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (*step == 0) {
      ++i, ++j;
    } else if (*step == 1) {
      AddSpan(out.left, Offset(a, left, i), Offset(a, left, i + 1));
      ++i;
    } else {
      AddSpan(out.right, Offset(b, right, j), Offset(b, right, j + 1));
      ++j;
    }
  }
  return out;
}

}  // namespace drelk

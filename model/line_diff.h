// Line by line comparison of two texts, for showing two replies side by side.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace drelk {

// The lines of a text: split at LF, a CR before it dropped; a last line without LF counts, an
// empty text has none. The views point into `text`.
std::vector<std::string_view> SplitLines(std::string_view text);

// One row of a side-by-side view: a line of the left text, of the right text, or of both.
struct LineDiffRow {
  enum class Kind {
    Same,       // the same line on both sides
    Changed,    // a left line replaced by a right line
    LeftOnly,   // a left line the right text lacks
    RightOnly,  // a right line the left text lacks
  };
  Kind kind;
  int left;   // index into SplitLines(left), -1 for none
  int right;  // index into SplitLines(right), -1 for none
  bool operator==(const LineDiffRow&) const = default;
};

// The rows that turn `left` into `right` with the fewest removed and added lines (lines compared
// byte for byte), in order; within a run of removed and added lines, rows pair them up as
// Changed and the rest are LeftOnly or RightOnly. Every line of each side is in exactly one row.
// Past `maxEdits` removed and added lines the search gives up: the lines between the first and
// the last difference are paired by position, so that two unrelated large replies cost little.
std::vector<LineDiffRow> DiffLines(std::string_view left, std::string_view right,
                                   int maxEdits = 2000);

// A run of bytes [begin, end) of one line.
struct ByteSpan {
  size_t begin, end;
  bool operator==(const ByteSpan&) const = default;
};

// What changed inside a changed line: the runs of `left` that the fewest removed and added
// characters take out, and the runs of `right` they put in, in order. Characters are GBK ones
// (a double-byte character is never split). Past `maxEdits` edited characters the search gives
// up: one run on each side from the first to the last differing character.
struct InLineDiff {
  std::vector<ByteSpan> left, right;
};
InLineDiff DiffInLine(std::string_view left, std::string_view right, int maxEdits = 400);

}  // namespace drelk

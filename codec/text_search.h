// Finding a text in a large GBK text held in pieces (a pane's bytes), for the window's find bar:
// a chunk at a time, the caller's heartbeat (stop flag, progress) looked at between chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

class TextSearch {
 public:
  static constexpr uint64_t kNone = UINT64_MAX;
  using Pieces = std::vector<std::string_view>;  // the text, in order

  // `needle` (GBK) is found where it starts on a character boundary, never from the second byte
  // of a double-byte character; `ignoreCase` folds ASCII letters only (the bytes of a double-byte
  // character always compare exactly). Matches do not overlap. An empty needle finds nothing.
  TextSearch(std::string_view needle, bool ignoreCase);

  struct Matches {
    uint64_t count = 0;            // every match in the text
    std::vector<uint64_t> starts;  // the byte offsets of the first `keep` of them
  };
  // After the heartbeat has run, whether the search may go on: false when the text it reads may
  // have changed meanwhile (or the search is no longer wanted). Empty: always.
  using GoOn = std::function<bool()>;

  // Every match, chunkBytes of the text at a time with `heartbeat` called between chunks; `stopped`
  // (when given) says whether `goOn` ended the search early, leaving the matches incomplete.
  Matches FindAll(const Pieces& text, size_t keep, Heartbeat* heartbeat = nullptr,
                  const GoOn& goOn = {}, bool* stopped = nullptr) const;

  // The first match at or after `from` (a character boundary, such as the end of a match), or
  // kNone (also when `goOn` ended the search).
  uint64_t Next(const Pieces& text, uint64_t from, Heartbeat* heartbeat = nullptr,
                const GoOn& goOn = {}) const;

  size_t NeedleSize() const { return needle_.size(); }
  // How much of the text is searched between two calls of the heartbeat.
  uint64_t chunkBytes = uint64_t{4} << 20;

 private:
  // Scans the text from `from`; `found` is called with each match start and returns whether to
  // go on. False when `goOn` stopped it.
  template <typename Found>
  bool Scan(const Pieces& text, uint64_t from, Heartbeat* heartbeat, const GoOn& goOn,
            Found found) const;

  std::string needle_;  // folded when ignoring case
  std::string raw_;     // as given
  bool ignoreCase_;
};

}  // namespace drelk

// A history entry's panes as stored: each pane one zstd frame, except that a large stage that
// several panes (or one pane twice) show is kept once, as a run, and the panes that show it hold
// a layout of their own bytes and references to it. Internal to the store (model/history*.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/history.h"
#include "model/history_file.h"

namespace drelk::history_file {

struct PackedPane {
  int pane;
  Codec codec;
  uint64_t kept, full;
  PackedBytes data;
};

struct PackedRun {
  int64_t n;
  Codec codec;  // Zstd or Stored
  uint64_t kept;
  PackedBytes data;
};

struct PackedEntry {
  std::vector<PackedPane> panes;
  std::vector<PackedRun> runs;
};

// Packs the panes of `entry`: those still to be made (sources) straight from their pieces, with
// the password masked and the cut made as MakeHistoryPane makes them, the shared stages of
// kMinRun bytes or more kept once as runs; the made ones as one frame each. Bytes that zstd
// would not make smaller are kept as they are (Codec::Stored), the entry's own not copied: `out`
// then refers to `entry`, which must outlive it. False when there was no memory for it.
bool PackPanes(const HistoryEntry& entry, PackedEntry& out);

inline constexpr size_t kMinRun = size_t{64} << 10;

// The bytes of a pane stored as a Layout, at most `most` of them: `run(n)` gives run n's bytes
// (null when there is none). False when the layout or a run does not give them.
bool UnpackLayout(std::string_view packed, size_t kept,
                  const std::function<const std::string*(int64_t n)>& run, std::string& out);

// A zstd frame whose content size it states, unpacked when that is at most `most` bytes.
bool UncompressFrame(std::string_view in, size_t most, std::string& out);

}  // namespace drelk::history_file

#include "model/history_pack.h"

#include <zstd.h>

#include <algorithm>
#include <map>
#include <new>

namespace drelk::history_file {

namespace {

constexpr std::string_view kPasswordMask = "******";

// Layout records: a kind byte, then little-endian 64-bit numbers.
enum : char { kInline = 'I', kRun = 'R' };

void PutNumber(std::string& out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
}

bool GetNumber(std::string_view& in, uint64_t& n) {
  if (in.size() < 8) return false;
  n = 0;
  for (int i = 0; i < 8; ++i) n |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  in.remove_prefix(8);
  return true;
}

// One pane being laid out: inline bytes gathered until a run reference ends them.
struct Layout {
  std::string records;
  std::string pending;  // inline bytes not yet written as a record
  bool refers = false;
  uint64_t kept = 0, full = 0;

  void Inline(std::string_view bytes) {
    pending.append(bytes);
    kept += bytes.size();
  }
  void Refer(int64_t n, uint64_t bytes) {
    EndInline();
    records += kRun;
    PutNumber(records, static_cast<uint64_t>(n));
    PutNumber(records, bytes);
    kept += bytes;
    refers = true;
  }
  void EndInline() {
    if (pending.empty()) return;
    records += kInline;
    PutNumber(records, pending.size());
    records += pending;
    pending.clear();
  }
};

// Hands `put` the bytes [from, to) of `text` piece by piece, with the piece itself when the
// bytes start at its start (they may stop short of its end only at `to`).
template <typename Put>
void PutRange(const PaneText& text, size_t from, size_t to, Put& put) {
  size_t start = 0;
  for (const PaneText::Piece& p : text.Pieces()) {
    const std::string_view v = p.View();
    const size_t end = start + v.size();
    if (end > from && start < to) {
      const size_t a = std::max(from, start), b = std::min(to, end);
      put(v.substr(a - start, b - a), a == start ? &p : nullptr);
    }
    start = end;
    if (start >= to) break;
  }
}

// Hands `put` the whole of `text` as PutRange does, each password (offset, length; sorted) that
// lies within it given as the mask instead.
template <typename Passwords, typename Put>
void PutMasked(const PaneText& text, const Passwords& passwords, Put& put) {
  const size_t size = text.Size();
  size_t at = 0;
  for (const auto& [offset, bytes] : passwords) {
    if (offset < at || offset + bytes > size) continue;
    PutRange(text, at, offset, put);
    put(kPasswordMask, nullptr);
    at = offset + bytes;
  }
  PutRange(text, at, size, put);
}

}  // namespace

bool PackPanes(const HistoryEntry& entry, PackedEntry& out) {
  try {
    out = PackedEntry();
    // Shared stage -> its run, and the most of it any pane keeps.
    std::map<const Bytes*, std::pair<int64_t, uint64_t>> runs;
    std::vector<const Bytes*> order;
    for (int p = 0; p < kHistoryPaneCount; ++p) {
      const auto& source = entry.sources[static_cast<size_t>(p)];
      if (!source) {
        const HistoryPaneBytes& pane = entry.panes[static_cast<size_t>(p)];
        if (pane.bytes.empty() && pane.fullBytes == 0) continue;
        PackedPane packed{p,
                          Codec::Zstd,
                          pane.bytes.size(),
                          std::max<uint64_t>(pane.fullBytes, pane.bytes.size()),
                          {}};
        if (!Pack(pane.bytes, true, packed.codec, packed.data)) return false;
        out.panes.push_back(std::move(packed));
        continue;
      }
      std::vector<std::pair<size_t, size_t>> passwords = source->passwords;
      std::sort(passwords.begin(), passwords.end());
      const size_t most = source->most;
      Layout layout;
      // Bytes [from, to) of the text, masked passwords and the cut applied.
      auto put = [&](std::string_view bytes, const PaneText::Piece* whole) {
        layout.full += bytes.size();
        const uint64_t room = most > layout.kept ? most - layout.kept : 0;
        if (room == 0) return;
        const std::string_view kept = bytes.substr(0, static_cast<size_t>(room));
        const Bytes* shared = whole ? whole->Shared().get() : nullptr;
        if (shared && kept.size() >= kMinRun) {
          auto [it, added] = runs.try_emplace(shared, static_cast<int64_t>(order.size()), 0);
          if (added) order.push_back(shared);
          it->second.second = std::max<uint64_t>(it->second.second, kept.size());
          layout.Refer(it->second.first, kept.size());
        } else {
          layout.Inline(kept);
        }
      };
      // As MakeHistoryPane: each password that lies within the text masked, the rest in order.
      const PaneText& text = source->text;
      PutMasked(text, passwords, put);
      if (layout.kept == 0 && layout.full == 0) continue;
      layout.EndInline();
      PackedPane packed{
          p, layout.refers ? Codec::Layout : Codec::Zstd, layout.kept, layout.full, {}};
      // A pane without runs is its bytes: the one inline record's, after its 9-byte head.
      std::string_view bytes = layout.records;
      if (!layout.refers && !bytes.empty()) bytes.remove_prefix(9);
      // The records of a layout are always a zstd frame: they are mostly short heads.
      const bool done = layout.refers ? Compress(bytes, packed.data)
                                      : Pack(bytes, false, packed.codec, packed.data);
      if (!done) return false;
      out.panes.push_back(std::move(packed));
    }
    for (const Bytes* shared : order) {
      const auto& [n, kept] = runs.at(shared);
      PackedRun run{n, Codec::Zstd, kept, {}};
      if (!Pack(std::string_view(*shared).substr(0, static_cast<size_t>(kept)), true, run.codec,
                run.data))
        return false;
      out.runs.push_back(std::move(run));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool UncompressFrame(std::string_view in, size_t most, std::string& out) {
  const unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > most)
    return false;
  return Uncompress(Codec::Zstd, in, static_cast<size_t>(size), out);
}

bool UnpackLayout(std::string_view packed, size_t kept,
                  const std::function<const std::string*(int64_t n)>& run, std::string& out) {
  std::string layout;
  // The records hold at most the inline bytes and a head for each part.
  if (!UncompressFrame(packed, kept + (size_t{1} << 20), layout)) return false;
  out.clear();
  out.reserve(kept);
  std::string_view in = layout;
  while (!in.empty()) {
    const char kind = in.front();
    in.remove_prefix(1);
    uint64_t a = 0, b = 0;
    if (!GetNumber(in, a)) return false;
    if (kind == kInline) {
      if (a > in.size() || out.size() + a > kept) return false;
      out.append(in.substr(0, static_cast<size_t>(a)));
      in.remove_prefix(static_cast<size_t>(a));
    } else if (kind == kRun) {
      if (!GetNumber(in, b)) return false;
      const std::string* bytes = run(static_cast<int64_t>(a));
      if (!bytes || b > bytes->size() || out.size() + b > kept) return false;
      out.append(*bytes, 0, static_cast<size_t>(b));
    } else {
      return false;
    }
  }
  return out.size() == kept;
}

}  // namespace drelk::history_file

namespace drelk {

using history_file::PutMasked;

HistoryPaneBytes MakeHistoryPane(const HistoryPaneSource& source) {
  std::vector<std::pair<size_t, size_t>> passwords = source.passwords;
  std::sort(passwords.begin(), passwords.end());
  const PaneText& text = source.text;
  const size_t most = source.most;
  HistoryPaneBytes pane;
  pane.bytes.reserve(std::min(text.Size(), most));
  auto put = [&pane, most](std::string_view piece, const PaneText::Piece* = nullptr) {
    pane.fullBytes += piece.size();
    if (pane.bytes.size() < most) pane.bytes.append(piece.substr(0, most - pane.bytes.size()));
  };
  PutMasked(text, passwords, put);
  return pane;
}

void HistoryEntry::MakePanes() {
  for (size_t p = 0; p < kHistoryPaneCount; ++p) {
    if (!sources[p]) continue;
    panes[p] = MakeHistoryPane(*sources[p]);
    sources[p].reset();
  }
}

}  // namespace drelk

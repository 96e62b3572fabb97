// The text of a transcript pane as a few pieces: short texts of its own and large stages shared
// with whoever else holds them, so a reply shown in several stages is kept once.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/text.h"

namespace drelk {

class PaneText {
 public:
  // A run of the text: bytes of its own, or a whole shared text.
  class Piece {
   public:
    explicit Piece(Text own) : own_(std::move(own)) {}
    explicit Piece(std::shared_ptr<const Bytes> shared) : shared_(std::move(shared)) {}

    std::string_view View() const { return shared_ ? std::string_view(*shared_) : own_; }
    // The shared text this piece shows, or null for a piece of its own.
    const std::shared_ptr<const Bytes>& Shared() const { return shared_; }

   private:
    friend class PaneText;
    Text own_;
    std::shared_ptr<const Bytes> shared_;
  };

  PaneText() = default;
  explicit PaneText(Text text) {
    if (!text.empty()) pieces_.emplace_back(std::move(text));
    size_ = pieces_.empty() ? 0 : pieces_.back().View().size();
  }

  // Copies `text` to the end (short texts run together in one piece).
  void Append(std::string_view text) {
    if (text.empty()) return;
    if (pieces_.empty() || pieces_.back().shared_) pieces_.emplace_back(Text());
    pieces_.back().own_.append(text);
    size_ += text.size();
  }

  // Shows `text` at the end without copying it; empty or null adds nothing.
  void AppendShared(std::shared_ptr<const Bytes> text) {
    if (!text || text->empty()) return;
    size_ += text->size();
    pieces_.emplace_back(std::move(text));
  }

  void Clear() {
    pieces_.clear();
    size_ = 0;
  }

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const std::vector<Piece>& Pieces() const { return pieces_; }

  // The whole text in one string (a copy).
  Text Flatten() const {
    Text out;
    out.reserve(size_);
    for (const Piece& piece : pieces_) out.append(piece.View());
    return out;
  }

 private:
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace drelk

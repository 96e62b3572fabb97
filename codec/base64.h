// Drelk_base64: plain RFC 4648 base64 out, lenient base64 in.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// Standard base64 of `data` with "=" padding, no line breaks. Empty data gives the empty text.
Text DrelkBase64Encode(std::string_view data);
// The length of the encoding of `bytes` bytes.
size_t DrelkBase64EncodedSize(size_t bytes);
// DrelkBase64Encode into `out`, which has room for DrelkBase64EncodedSize(data.size()) bytes;
// returns that length. Encoding a stream a multiple of three bytes at a time gives the encoding
// of the whole.
size_t DrelkBase64EncodeTo(std::string_view data, char* out);

// Lenient decoding that never fails: blanks (0x20, A1 A1) and every CR LF pair are cleaned away
// first; then each group of four appends three bytes, a byte outside the alphabet ("=" too)
// stops its group, and only the last group is shortened by its stop position (5 - k bytes).
// Positions at and after a stop count as 0, like "A". `heartbeat` is called after each group; when
// it says stop, decoding ends there and the bytes so far are returned.
Bytes DrelkBase64Decode(std::string_view encoded, Heartbeat* heartbeat = nullptr);

// The fast part of DrelkBase64Decode, for a stream: decodes the leading whole groups of four
// alphabet characters of `encoded` into `out` (room for encoded.size() / 4 * 3 + 1 bytes) and
// returns how many input bytes they were; they give 3 bytes per 4. Decoding a whole input gives
// these bytes followed by DrelkBase64DecodeRest of the rest (less the byte it may take back): not
// by DrelkBase64Decode of the rest, whose last group cannot reach back into these.
size_t DrelkBase64DecodeGroupsTo(std::string_view encoded, char* out);

// DrelkBase64Decode of an input that comes in pieces of any size: the bytes written by the Feed
// calls and Finish, joined, are DrelkBase64Decode of the pieces joined, wherever the pieces were
// cut. Whole groups of alphabet characters take the fast path; blanks, CR LF pairs and the stop
// rules are applied as the bytes come, so nothing but a group and four output bytes is kept
// between pieces. The last four bytes are held back until Finish: a last group that stops at its
// first position takes four bytes off, one of them from the group before.
class Base64DecodeStream {
 public:
  // The room Feed needs in `out` for a piece of `pieceBytes` bytes.
  static constexpr size_t RoomFor(size_t pieceBytes) { return pieceBytes / 4 * 3 + 12; }
  // The room Finish needs.
  static constexpr size_t kFinishRoom = 8;

  // Decodes `piece` into `out` (room for RoomFor(piece.size()) bytes); returns how many bytes it
  // wrote there. `heartbeat` is called after each group; when it says stop, Feed returns early and
  // `stopped()` is true: the stream is then incomplete and only good to be thrown away.
  size_t Feed(std::string_view piece, char* out, Heartbeat* heartbeat = nullptr);
  // Ends the input: decodes what is left of the last group, shortens the output by the last
  // group's stop position and writes the bytes held back into `out` (room for kFinishRoom
  // bytes); returns how many.
  size_t Finish(char* out);

  bool stopped() const { return stopped_; }

 private:
  void Blank(unsigned char c);  // blank removal, one input byte
  void Line(unsigned char c);   // CR LF removal, one byte the blank removal kept
  void Group(unsigned char c);  // one cleaned byte into the current group
  void PutOpenGroup();          // the current group's three bytes, its stop position kept

  Heartbeat* heartbeat_ = nullptr;  // during Feed
  char* out_ = nullptr;             // where the slow path writes during Feed and Finish
  int lead_ = -1;                   // a byte of 0x80 or more waiting for the byte it takes along
  bool cr_ = false;                 // a CR kept by the blank removal, waiting to see a LF
  unsigned char group_[4] = {};     // cleaned bytes of the open group
  size_t open_ = 0;
  int lastStop_ = 5;  // stop position of the last group put
  bool anyGroup_ = false;
  char held_[4] = {};  // the last bytes of the output so far, not yet written
  size_t heldSize_ = 0;
  bool stopped_ = false;
};

// The decoding of `rest`, the input that follows whole groups of alphabet characters decoded
// elsewhere: the bytes DrelkBase64Decode of the whole input gives after those groups' bytes, and
// in `takeBack` how many of those bytes (0 or 1) the last group takes off again. Nothing, with
// `takeBack` 0, when `heartbeat` said stop.
Bytes DrelkBase64DecodeRest(std::string_view rest, size_t& takeBack,
                            Heartbeat* heartbeat = nullptr);

}  // namespace drelk

// The Drelk_rc4 reply deciphered while it arrives, on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/heartbeat.h"
#include "codec/rc4.h"
#include "codec/text.h"

namespace drelk {

// A reply in Drelk_rc4 is decoded while it arrives: on another core, its whole groups of four
// base64 alphabet characters are decoded and deciphered as the pieces come, up to the first byte
// that needs the lenient rules. The rest (the last partial group, padding, anything else) is
// decoded once the reply is in, as decoding the whole reply would: that gives the same bytes.
class Rc4WhileReceiving {
 public:
  // The keystream of `password`; room for a reply of up to `maxReply` bytes.
  Rc4WhileReceiving(std::string_view password, size_t maxReply);
  ~Rc4WhileReceiving() { Stop(); }
  Rc4WhileReceiving(const Rc4WhileReceiving&) = delete;
  Rc4WhileReceiving& operator=(const Rc4WhileReceiving&) = delete;

  // The next piece of the reply, copied into blocks the decoding takes once they are full (on
  // the exchange's thread; the reply's own buffer may move meanwhile).
  void Feed(std::string_view piece);

  // The decrypted reply, when `reply` is the bytes fed as the receive steps took them (cut at
  // a zero byte, maybe); nothing when the pump said stop (`stopped`) or this cannot tell.
  std::optional<Bytes> Finish(std::string_view reply, Heartbeat* pump, bool& stopped);

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> data;
    size_t used = 0;
  };

  // A block to fill: one the decoding is done with, else a new one (under the lock).
  Block TakeBlock();

  void Stop();

  void Work();

  // Decodes and deciphers the whole clean groups of the next piece, the characters of a group
  // the piece before left open first; false once a group that is not clean (or no memory) ends
  // the decoding ahead.
  bool Decode(std::string_view piece);

  // True when all of `groups` (a multiple of four characters) were clean.
  bool DecodeGroups(std::string_view groups);

  Rc4Stream stream_;
  const size_t maxReply_;
  std::mutex mutex_;
  std::condition_variable wake_, progressed_;
  Block filling_;             // the block the pieces go into now
  std::deque<Block> full_;    // filled, not yet decoded
  std::vector<Block> spare_;  // decoded, to be filled again
  bool stop_ = false, idle_ = false, dirty_ = false;
  std::atomic<bool> failed_{false};
  // The decoding thread's own until it is joined.
  char group_[4] = {};  // the characters of a group the last piece left open
  size_t open_ = 0;
  size_t decoded_ = 0;  // reply bytes decoded so far: whole clean groups from the start
  Bytes out_;
  std::thread thread_;
};

}  // namespace drelk

#include "pipeline/rc4_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "codec/base64.h"

namespace drelk {

Rc4WhileReceiving::Rc4WhileReceiving(std::string_view password, size_t maxReply)
    : stream_(password), maxReply_(maxReply) {
  thread_ = std::thread([this] { Work(); });
}

void Rc4WhileReceiving::Feed(std::string_view piece) {
  std::lock_guard lock(mutex_);
  if (dirty_ || failed_) return;  // nothing more will be decoded ahead
  try {
    while (!piece.empty()) {
      if (filling_.used == kBlock || !filling_.data) {
        if (filling_.data) {
          full_.push_back(std::move(filling_));
          wake_.notify_one();
        }
        filling_ = TakeBlock();
      }
      const size_t take = std::min(piece.size(), kBlock - filling_.used);
      std::memcpy(filling_.data.get() + filling_.used, piece.data(), take);
      filling_.used += take;
      piece.remove_prefix(take);
    }
  } catch (const std::bad_alloc&) {
    failed_ = true;
    wake_.notify_one();
  }
}

std::optional<Bytes> Rc4WhileReceiving::Finish(std::string_view reply, Heartbeat* pump,
                                               bool& stopped) {
  stopped = false;
  {
    std::unique_lock lock(mutex_);
    if (filling_.used > 0) full_.push_back(std::move(filling_));
    wake_.notify_one();
    while (!(idle_ && full_.empty()) && !failed_ && !dirty_) {
      progressed_.wait_for(lock, std::chrono::milliseconds(1));
      lock.unlock();
      const bool goOn = PollKeepGoing(pump);
      lock.lock();
      if (!goOn) {
        stopped = true;
        return std::nullopt;
      }
    }
  }
  Stop();
  if (failed_ || decoded_ > reply.size()) return std::nullopt;
  size_t takeBack = 0;  // a last group that stops at once also cuts the groups' last byte
  Bytes tail = DrelkBase64DecodeRest(reply.substr(decoded_), takeBack, pump);
  if (pump && pump->Stopped()) {
    stopped = true;
    return std::nullopt;
  }
  stream_.Apply(tail.data(), tail.data(), tail.size());
  out_.resize(out_.size() - std::min(takeBack, out_.size()));
  out_.append(tail);
  return std::move(out_);
}

Rc4WhileReceiving::Block Rc4WhileReceiving::TakeBlock() {
  Block b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
  } else {
    b.data.reset(new char[kBlock]);
  }
  b.used = 0;
  return b;
}

void Rc4WhileReceiving::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void Rc4WhileReceiving::Work() {
  std::unique_lock lock(mutex_);
  // Room for the largest reply the exchange takes: address space only until it is written, and
  // no copy as the output grows.
  try {
    out_.reserve(maxReply_ / 4 * 3 + 16);
  } catch (const std::bad_alloc&) {
  }
  for (;;) {
    idle_ = true;
    progressed_.notify_all();
    wake_.wait(lock, [this] { return stop_ || failed_ || !full_.empty(); });
    if (stop_ || failed_) return;
    idle_ = false;
    Block block = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    const bool clean = Decode({block.data.get(), block.used});
    lock.lock();
    if (!clean) {
      dirty_ = true;
      full_.clear();
      spare_.clear();
      filling_ = Block();
      idle_ = true;
      progressed_.notify_all();
      return;
    }
    if (spare_.size() < 4) spare_.push_back(std::move(block));
  }
}

bool Rc4WhileReceiving::Decode(std::string_view piece) {
  try {
    if (open_ > 0) {
      const size_t take = std::min(4 - open_, piece.size());
      std::memcpy(group_ + open_, piece.data(), take);
      open_ += take;
      piece.remove_prefix(take);
      if (open_ < 4) return true;
      open_ = 0;
      if (!DecodeGroups({group_, 4})) return false;
    }
    const size_t whole = piece.size() / 4 * 4;
    if (whole > 0 && !DecodeGroups(piece.substr(0, whole))) return false;
    piece.remove_prefix(whole);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return false;
  }
  std::memcpy(group_, piece.data(), piece.size());
  open_ = piece.size();
  return true;
}

bool Rc4WhileReceiving::DecodeGroups(std::string_view groups) {
  const size_t before = out_.size();
  out_.resize(before + groups.size() / 4 * 3 + 1);
  const size_t used = DrelkBase64DecodeGroupsTo(groups, out_.data() + before);
  out_.resize(before + used / 4 * 3);
  stream_.Apply(out_.data() + before, out_.data() + before, used / 4 * 3);
  decoded_ += used;
  return used == groups.size();
}

}  // namespace drelk

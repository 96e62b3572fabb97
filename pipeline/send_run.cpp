#include "pipeline/send_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/parallel.h"
#include "codec/pump.h"
#include "codec/rc4.h"
#include "codec/text.h"
#include "codec/url_codec.h"
#include "pipeline/report.h"
#include "pipeline/wire_pane.h"

namespace drelk {

namespace {

constexpr const char* kSeparator = "-----------------------------------------\r\n";
constexpr const char* kPasswordMask = "******";

// The fixed texts of the transcript, converted to GBK once.
struct Texts {
  Text postTitle = Gbk("发送协议:\r\nPOST\r\n\r\n");
  Text getTitle = Gbk("发送协议:\r\nGET\r\n\r\n");
  Text address = Gbk("发送地址:\r\n");
  Text assembled = Gbk("1.组装好API参数组:这步第一步拼接好参数\r\n");
  Text encrypted = Gbk("2.参数包加密:");
  Text postPassword = Gbk("方式加密-密码:");
  Text getPassword = Gbk("方式加密-注意密码:");
  Text urlEncoded = Gbk("3.数据包URL编码:进行utf8 URL编码\r\n");
  Text entry = Gbk("4.传入入口点：&parameter=这个为DRELK数据入口点\r\n");
  Text sendStep = Gbk("5.Send发包：\r\n");
  Text postAddress = Gbk("POST地址:");
  Text postData = Gbk("\r\n提交数据包\r\n&parameter=");
  Text sdk = Gbk("如果你发现你的客户端还没有演示SDK欢迎联系我们合作开发\r\n");
  Text received = Gbk("接收到封包内容：\r\n");
  Text charsetStep = Gbk("封包解码：UTF8到GBK(如:台湾香港是繁体的编码自己选择)\r\n");
  Text decrypted = Gbk("封包解密：");
  Text decryptPassword = Gbk("*注意密码是否正确*:");
  Text decodedAgain = Gbk("再次对明文解码：UTF8到GBK(如:台湾香港是繁体的编码自己选择)\r\n");
  Text contact = Gbk("联系我们：support@drelk.example.com\r\n");
};

const Texts& T() {
  static const Texts texts;
  return texts;
}

using Shared = std::shared_ptr<const Bytes>;
using Clock = std::chrono::steady_clock;

// Every stage is made as a mutable object and handed round as const: a stage no pane holds
// (Sole) may then be worked on in place.
Shared Share(Bytes bytes) {
  return std::make_shared<Bytes>(std::move(bytes));
}

// The stage's bytes when nothing else holds them.
Bytes* Sole(const Shared& stage) {
  return stage && stage.use_count() == 1 ? const_cast<Bytes*>(stage.get()) : nullptr;
}

// Blanks (0x20, A1 A1) at both ends left out, as a view: the common reply has none and is not
// copied. Only whole characters count as blanks, as in TrimBlanks.
std::string_view TrimmedView(std::string_view text) {
  auto fullWidthAt = [&text](size_t at) {
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xA1 &&
           static_cast<unsigned char>(text[at + 1]) == 0xA1;
  };
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
    } else if (fullWidthAt(0)) {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  // A character always starts after a byte below 0x80 (a character of its own or a trail byte),
  // so the walk over whole characters starts after the last such byte that is not a blank.
  size_t from = text.size();
  while (from > 0) {
    const auto c = static_cast<unsigned char>(text[from - 1]);
    if (c < 0x80 && c != ' ') break;
    --from;
  }
  size_t end = from;
  for (size_t at = from; at < text.size();) {
    if (text[at] == ' ') {
      at += 1;
    } else if (fullWidthAt(at)) {
      at += 2;
    } else {
      at += GbkCharWidth(text, at);
      end = at;
    }
  }
  return text.substr(0, end);
}

// Adds the time `work` takes to `seconds`, and gives its result.
template <typename Work>
auto Timed(double& seconds, Work&& work) {
  struct Add {
    double& seconds;
    Clock::time_point start = Clock::now();
    ~Add() { seconds += std::chrono::duration<double>(Clock::now() - start).count(); }
  } add{seconds};
  return work();
}

// One pane of the transcript: its appends go to the model only when the pane is kept, and their
// time counts as display.
class Transcript {
 public:
  Transcript(FieldModel& model, std::string_view pane, bool kept, double& seconds)
      : model_(model), pane_(pane), kept_(kept), seconds_(seconds) {}

  bool kept() const { return kept_; }

  void Clear() {
    if (kept_) Timed(seconds_, [&] { model_.Clear(pane_); });
  }

  // Appends the pieces one after the other, so a large text is never joined into a temporary.
  void Add(std::initializer_list<std::string_view> parts) {
    if (!kept_) return;
    Timed(seconds_, [&] {
      for (std::string_view part : parts)
        if (!part.empty()) model_.Append(pane_, part);
    });
  }

  // One stage: its title, the text (shared, not copied), a blank line and the separator line.
  void Stage(std::string_view title, const Shared& text) {
    if (!kept_) return;
    Timed(seconds_, [&] {
      if (!title.empty()) model_.Append(pane_, title);
      model_.AppendShared(pane_, text);
      model_.Append(pane_, "\r\n\r\n");
      model_.Append(pane_, kSeparator);
    });
  }

 private:
  FieldModel& model_;
  std::string_view pane_;
  bool kept_;
  double& seconds_;
};

// A reply in Drelk_rc4 is decoded while it arrives: on another core, its whole groups of four
// base64 alphabet characters are decoded and deciphered as the pieces come, up to the first byte
// that needs the lenient rules. The rest (the last partial group, padding, anything else) is
// decoded once the reply is in, as decoding the whole reply would: that gives the same bytes.
class Rc4WhileReceiving {
 public:
  Rc4WhileReceiving(Text password, size_t maxReply)
      : password_(std::move(password)), stream_(password_), maxReply_(maxReply) {
    thread_ = std::thread([this] { Work(); });
  }
  ~Rc4WhileReceiving() { Stop(); }
  Rc4WhileReceiving(const Rc4WhileReceiving&) = delete;
  Rc4WhileReceiving& operator=(const Rc4WhileReceiving&) = delete;

  const Text& password() const { return password_; }

  // The next piece of the reply, copied into blocks the decoding takes once they are full (on
  // the exchange's thread; the reply's own buffer may move meanwhile).
  void Feed(std::string_view piece) {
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

  // The decrypted reply, when `reply` is the bytes fed as the receive steps took them (cut at
  // a zero byte, maybe); nothing when the pump said stop (`stopped`) or this cannot tell.
  std::optional<Bytes> Finish(std::string_view reply, EventPump* pump, bool& stopped) {
    stopped = false;
    {
      std::unique_lock lock(mutex_);
      if (filling_.used > 0) full_.push_back(std::move(filling_));
      wake_.notify_one();
      while (!(idle_ && full_.empty()) && !failed_ && !dirty_) {
        progressed_.wait_for(lock, std::chrono::milliseconds(1));
        lock.unlock();
        const bool goOn = PollPump(pump);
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

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> data;
    size_t used = 0;
  };

  // A block to fill: one the decoding is done with, else a new one (under the lock).
  Block TakeBlock() {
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

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  void Work() {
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

  // Decodes and deciphers the whole clean groups of the next piece, the characters of a group
  // the piece before left open first; false once a group that is not clean (or no memory) ends
  // the decoding ahead.
  bool Decode(std::string_view piece) {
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

  // True when all of `groups` (a multiple of four characters) were clean.
  bool DecodeGroups(std::string_view groups) {
    const size_t before = out_.size();
    out_.resize(before + groups.size() / 4 * 3 + 1);
    const size_t used = DrelkBase64DecodeGroupsTo(groups, out_.data() + before);
    out_.resize(before + used / 4 * 3);
    stream_.Apply(out_.data() + before, out_.data() + before, used / 4 * 3);
    decoded_ += used;
    return used == groups.size();
  }

  const Text password_;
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

Text ShownPassword(const FieldModel& model) {
  return model.ShowPassword() ? model.GetText(ctl::kPassword) : Text(kPasswordMask);
}

// Clears the running flag however Run leaves.
class RunningGuard {
 public:
  explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningGuard() { flag_ = false; }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

SendResult SendRun::Run(FieldModel& model, const SendEnv& env) {
  SendResult result;
  if (running_) {
    result.outcome = SendResult::Outcome::Busy;
    return result;
  }
  RunningGuard guard(running_);
  if (!CheckSendInputs(model, env.message)) return result;
  if (env.started) env.started();

  std::vector<DroppedHeaderRow> droppedRows;
  Text headers = BuildHeaderBlock(model, &droppedRows);
  for (const DroppedHeaderRow& row : droppedRows) result.notices.push_back(HeaderRowNotice(row));
  Text data = BuildParameterString(model);
  Transcript send(model, ctl::kSendPane, env.panes.send, result.displaySeconds);
  Transcript receive(model, ctl::kReceivePane, env.panes.receive, result.displaySeconds);
  send.Clear();
  // The previous exchange's reply goes now, before the new one arrives.
  receive.Clear();
  if (env.panes.decrypted) Timed(result.displaySeconds, [&] { model.Clear(ctl::kDecryptedPane); });

  const Texts& t = T();
  const bool post = model.GetText(ctl::kMethod) == "POST";

  // The method, the address and the parameter string.
  if (post) {
    send.Add({t.postTitle});
    send.Add({t.address, model.GetText(ctl::kAddress), "\r\n\r\n"});
  } else {
    send.Add({t.getTitle, kSeparator});
    send.Add({t.address, model.GetText(ctl::kAddress), "\r\n\r\n", kSeparator});
  }
  send.Add({t.assembled, data, "\r\n\r\n", kSeparator});

  // The request's transform by the chosen mode and password.
  {
    const CipherMode mode = CipherModeAt(model.GetIndex(ctl::kSendMode));
    Text title = t.encrypted + model.GetText(ctl::kSendMode) +
                 (post ? t.postPassword : t.getPassword) + ShownPassword(model) + "\r\n";
    data = Timed(result.decodingSeconds,
                 [&] { return EncryptForSend(mode, data, model.GetText(ctl::kPassword)); });
    send.Add({title, data, "\r\n\r\n", kSeparator});
  }

  // Percent-encoding for the wire.
  const Shared encoded = Share(Timed(result.decodingSeconds, [&] { return UrlEncodeText(data); }));
  Text().swap(data);
  send.Stage(t.urlEncoded, encoded);

  // The exchange, with a reply in Drelk_rc4 decoded meanwhile.
  std::unique_ptr<Rc4WhileReceiving> ahead;
  if (CipherModeAt(model.GetIndex(ctl::kSendMode)) == CipherMode::Rc4 &&
      (receive.kept() || env.panes.decrypted))
    ahead = std::make_unique<Rc4WhileReceiving>(model.GetText(ctl::kPassword),
                                                env.exchange.maxReplyBytes);
  ExchangeOptions exchange = env.exchange;
  exchange.captureWire = true;
  if (ahead) exchange.body = [&ahead](std::string_view piece) { ahead->Feed(piece); };
  Text raw;
  Bytes bytes;
  if (post) {
    send.Stage(t.entry, encoded);
    send.Add({t.sendStep, t.postAddress, model.GetText(ctl::kAddress), t.postData});
    send.Stage({}, encoded);
    Text body = "&parameter=" + *encoded;
    Text url = model.GetText(ctl::kAddress);
    bytes = Timed(result.networkSeconds, [&] {
      return HttpExchange(url, "POST", "", headers, body, raw, exchange, &result.report);
    });
  } else {
    const Shared field = Share("&parameter=" + *encoded);
    send.Stage(t.entry, field);
    send.Add({t.sendStep, model.GetText(ctl::kAddress)});
    send.Stage({}, field);
    Text url = model.GetText(ctl::kAddress) + *field;
    bytes = Timed(result.networkSeconds, [&] {
      return HttpExchange(url, "GET", "", headers, "", raw, exchange, &result.report);
    });
  }
  // What went over the wire, in its own pane.
  model.SetText(ctl::kWirePane, WirePaneText(result.report));
  for (std::string& notice : ExchangeNotices(result.report))
    result.notices.push_back(std::move(notice));
  // The closing line of the send pane.
  send.Add({t.sdk});

  // A failed exchange gives the empty reply, whatever had arrived; an answer is cut at its first
  // zero in place rather than copied.
  const bool answered = result.report.Answered();
  if (!answered) {
    Bytes().swap(bytes);
    ahead.reset();
  }
  if (size_t zero = bytes.find('\0'); zero != Bytes::npos) {
    result.facts.replyZeroAt = zero + 1;
    bytes.resize(zero);
  }
  Shared stage = Share(std::move(bytes));
  if (env.keepReply) result.reply = stage;
  // The bytes the decoding ahead was fed; it applies only while the stage is still them.
  const Bytes* const received = stage.get();

  if (!receive.kept() && !env.panes.decrypted) {
    result.outcome = SendResult::Outcome::Completed;
    return result;
  }

  if (answered && env.decoding) env.decoding();

  // Decoding runs under a pump of its own: it lets the caller's pump run, and the cancel flag
  // stops it (an exchange that failed has nothing to stop).
  std::optional<EventPump> decodePump;
  if (env.exchange.pump || env.exchange.cancel) {
    EventPump* outer = env.exchange.pump;
    decodePump.emplace(
        [outer] {
          if (outer) outer->Poll();
        },
        std::chrono::milliseconds(0));
    if (answered) decodePump->SetStop(env.exchange.cancel);
  }
  EventPump* pump = decodePump ? &*decodePump : nullptr;
  // One decoding step: its result, or nothing when the cancel flag stopped it.
  auto decode = [&](SendResult::Step step, auto&& work) -> bool {
    Shared next = Timed(result.decodingSeconds, work);
    if (pump && pump->Stopped()) {
      result.cancelledAt = step;
      return false;
    }
    // The stage before is let go here unless a pane holds it.
    stage = std::move(next);
    return true;
  };
  auto cancelled = [&] {
    result.outcome = SendResult::Outcome::Completed;
    return result;
  };

  // The raw reply and its conversion from UTF-8; ASCII needs none and shares the stage.
  receive.Stage(t.received, stage);
  if (!decode(SendResult::Step::Charset, [&] {
        return AllAscii(*stage) ? stage
                                : Share(ConvertCharset(*stage, "utf-8", "gbk", nullptr, pump));
      }))
    return cancelled();
  receive.Stage(t.charsetStep, stage);

  // The reverse transform, by the mode and password in the fields now; plain shares the stage.
  {
    const CipherMode mode = CipherModeAt(model.GetIndex(ctl::kSendMode));
    Text title = t.decrypted + model.GetText(ctl::kSendMode) + t.decryptPassword +
                 ShownPassword(model) + "\r\n";
    const Text password = model.GetText(ctl::kPassword);
    if (mode != CipherMode::Rc4 || (ahead && ahead->password() != password) ||
        stage.get() != received)
      ahead.reset();
    DecryptFacts facts;
    if (!decode(SendResult::Step::Decrypt, [&] {
          if (mode == CipherMode::Plain) return stage;
          if (ahead) {
            // DecryptReply's Drelk_rc4, most of it done while the reply arrived.
            bool stopped = false;
            std::optional<Bytes> decrypted = ahead->Finish(*stage, pump, stopped);
            if (stopped) return Shared();
            if (!decrypted) return Share(DecryptReply(mode, *stage, password, pump, &facts));
            Bytes plain = std::move(*decrypted);
            if (size_t zero = plain.find('\0'); zero != Bytes::npos) {
              facts.zeroAt = zero + 1;
              plain.resize(zero);
            }
            return Share(std::move(plain));
          }
          return Share(DecryptReply(mode, *stage, password, pump, &facts));
        }))
      return cancelled();
    result.facts.decryptedZeroAt = facts.zeroAt;
    result.facts.desPaddingInvalid = facts.desPaddingInvalid;
    ahead.reset();
    receive.Stage(title, stage);
  }

  // Trimmed and percent-decoded: the decrypted reply. A text with nothing to trim, no "%" and
  // only ASCII comes out as it went in, and is shared.
  ConvertReport converted;
  if (!decode(SendResult::Step::UrlDecode, [&] {
        const std::string_view trimmed = TrimmedView(*stage);
        const bool same = trimmed.size() == stage->size() &&
                          trimmed.find('%') == std::string_view::npos && AllAscii(trimmed);
        if (same) return stage;
        // No pane shows the stage before: it is decoded over its own bytes.
        if (Bytes* own = Sole(stage)) {
          const size_t from = static_cast<size_t>(trimmed.data() - own->data());
          own->resize(from + trimmed.size());
          own->erase(0, from);
          Bytes mine = std::move(*own);
          return Share(UrlDecodeUtf8InPlace(std::move(mine), pump, &converted));
        }
        return Share(UrlDecodeUtf8(trimmed, pump, &converted));
      }))
    return cancelled();
  result.facts.invalidUtf8Bytes = converted.invalidBytes;
  receive.Stage(t.decodedAgain, stage);
  receive.Add({t.sdk, t.contact});
  if (env.panes.decrypted)
    Timed(result.displaySeconds, [&] { model.SetShared(ctl::kDecryptedPane, std::move(stage)); });

  result.outcome = SendResult::Outcome::Completed;
  return result;
}

}  // namespace drelk

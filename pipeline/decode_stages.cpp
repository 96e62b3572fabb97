#include "pipeline/decode_stages.h"

#include <cstdio>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/url_codec.h"

namespace drelk {

namespace {

constexpr size_t kNone = std::string_view::npos;

std::string Hex2(unsigned char b) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", b);
  return buffer;
}

std::string Count(size_t n) {
  return n > 1 ? "（共 " + std::to_string(n) + " 处）" : std::string();
}

bool InAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Blanks at both ends removed, as the send test trims the reverse transform's text.
Text TrimEnds(std::string_view text) {
  return TrimRightBlanks(TrimLeftBlanks(text));
}

// The text of `bytes`, with the zero byte that cut it named.
Text TextNamingZero(std::string_view bytes, const char* step, std::vector<StageProblem>& problems) {
  const size_t zero = bytes.find('\0');
  if (zero == kNone) return Text(bytes);
  problems.push_back({step, zero + 1, "含零字节，之后的内容未显示"});
  return Text(bytes.substr(0, zero));
}

// The escapes of `text` that percent-decoding cannot read as they stand.
void PercentProblems(std::string_view text, std::vector<StageProblem>& problems) {
  size_t malformed = 0, zeros = 0, firstMalformed = kNone, firstZero = kNone;
  for (size_t at = text.find('%'); at != kNone; at = text.find('%', at + 1)) {
    const bool high = at + 1 < text.size() && IsHexDigit(static_cast<unsigned char>(text[at + 1]));
    const bool low = at + 2 < text.size() && IsHexDigit(static_cast<unsigned char>(text[at + 2]));
    if (!high || !low) {
      if (malformed++ == 0) firstMalformed = at;
    } else if (HexValue(static_cast<unsigned char>(text[at + 1])) == 0 &&
               HexValue(static_cast<unsigned char>(text[at + 2])) == 0) {
      if (zeros++ == 0) firstZero = at;
    }
  }
  if (malformed)
    problems.push_back(
        {"百分号解码", firstMalformed + 1, "“%”之后应为两位十六进制数字" + Count(malformed)});
  if (zeros)
    problems.push_back({"百分号解码", firstZero + 1, "“%00”是零字节，已略去" + Count(zeros)});
}

// The reverse transform of `mode` with every fault of its steps named.
Text ReverseTransform(CipherMode mode, std::string_view data, std::string_view password,
                      Heartbeat* pump, std::vector<StageProblem>& problems) {
  if (mode == CipherMode::Plain) return Text(data);
  std::vector<StageProblem> base64 = Base64Problems(data);
  problems.insert(problems.end(), base64.begin(), base64.end());
  DecryptFacts facts;
  Text text = DecryptReply(mode, data, password, pump, &facts);
  if (mode == CipherMode::Des) {
    const DesDecryptReport& des = facts.des;
    const size_t whole = des.decodedBytes / 8 * 8;
    if (des.decodedBytes % 8)
      problems.push_back({"DES 解密", whole + 1,
                          "解码后 " + std::to_string(des.decodedBytes) +
                              " 字节，不是 8 的倍数：末尾 " +
                              std::to_string(des.decodedBytes - whole) + " 字节未解密"});
    if (whole == 0 && !data.empty())
      problems.push_back({"DES 解密", 1, "没有完整的 8 字节块可解密"});
    if (whole > 0 && !des.paddingValid)
      problems.push_back(
          {"去除填充", whole, "填充无效：末字节为 " + Hex2(des.lastByte) + "，密码可能不对"});
  }
  if (facts.zeroAt) problems.push_back({"取文本", facts.zeroAt, "含零字节，之后的内容未显示"});
  return text;
}

std::string ModeTitle(const char* head, CipherMode mode) {
  return head + Utf8(CipherModeItemText(mode));
}

// A request's value without the field's name in front of it.
std::string_view ParameterValue(std::string_view input) {
  for (std::string_view prefix : {"&parameter=", "parameter="})
    if (input.substr(0, prefix.size()) == prefix) return input.substr(prefix.size());
  return input;
}

std::vector<Stage> ReplyStages(std::string_view input, CipherMode mode, std::string_view password,
                               Heartbeat* pump) {
  std::vector<Stage> stages(4);
  Stage& raw = stages[0];
  raw.title = "接收到封包内容";
  raw.text = TextNamingZero(input, "接收", raw.problems);

  Stage& charset = stages[1];
  charset.title = "封包解码：UTF8到GBK";
  charset.text = IsAscii(raw.text) ? raw.text : ConvertCharset(raw.text, "utf-8", "gbk");
  if (size_t bad = FindInvalidUtf8(raw.text); bad != kNone)
    charset.problems.push_back(
        {"UTF-8 转 GBK", bad + 1, "不是有效的 UTF-8：无效的字节已跳过，回复可能不是 UTF-8"});

  Stage& decrypted = stages[2];
  decrypted.title = ModeTitle("封包解密：", mode);
  decrypted.text = ReverseTransform(mode, charset.text, password, pump, decrypted.problems);

  Stage& plain = stages[3];
  plain.title = "再次对明文解码：UTF8到GBK";
  // Each step's input goes as soon as the next is made: a large reply is held a few times at
  // most, not once per step.
  Bytes decoded;
  {
    const Text trimmed = TrimEnds(decrypted.text);
    PercentProblems(trimmed, plain.problems);
    decoded = PercentDecode(trimmed);
  }
  if (size_t bad = FindInvalidUtf8(decoded); bad != kNone)
    plain.problems.push_back(
        {"UTF-8 转 GBK", bad + 1, "解密结果不是有效文本：密码或加密方式可能不对"});
  Bytes converted = ConvertCharset(decoded, "utf-8", "GBK");
  Bytes().swap(decoded);
  plain.text = converted.find('\0') == Bytes::npos ? std::move(converted) : TextOf(converted);
  return stages;
}

std::vector<Stage> RequestStages(std::string_view input, CipherMode mode, std::string_view password,
                                 Heartbeat* pump) {
  std::vector<Stage> stages(4);
  Stage& value = stages[0];
  value.title = "parameter 的值";
  value.text = TextNamingZero(ParameterValue(input), "取值", value.problems);

  Stage& decoded = stages[1];
  decoded.title = "百分号解码";
  PercentProblems(value.text, decoded.problems);
  decoded.text = PercentDecode(value.text);

  Stage& decrypted = stages[2];
  decrypted.title = ModeTitle("参数包解密：", mode);
  decrypted.text = ReverseTransform(mode, decoded.text, password, pump, decrypted.problems);

  Stage& pairs = stages[3];
  pairs.title = "参数（每行一个）";
  if (size_t bad = FindInvalidGbk(decrypted.text); bad != kNone)
    pairs.problems.push_back({"GBK 文本", bad + 1, "不是有效的 GBK 文本：密码或加密方式可能不对"});
  for (const Text& pair : Split(decrypted.text, "&")) {
    if (pair.empty()) continue;
    pairs.text += pair;
    pairs.text += "\r\n";
  }
  return stages;
}

}  // namespace

std::vector<Stage> DecodeStages(StageDirection direction, std::string_view input, CipherMode mode,
                                std::string_view password, Heartbeat* pump) {
  return direction == StageDirection::Reply ? ReplyStages(input, mode, password, pump)
                                            : RequestStages(input, mode, password, pump);
}

std::vector<Stage> EncodeStages(std::string_view parameterString, CipherMode mode,
                                std::string_view password) {
  std::vector<Stage> stages(4);
  stages[0].title = "1.组装好API参数组";
  stages[0].text = TextNamingZero(parameterString, "取文本", stages[0].problems);
  stages[1].title = ModeTitle("2.参数包加密：", mode);
  stages[1].text = EncryptForSend(mode, stages[0].text, password);
  stages[2].title = "3.数据包URL编码";
  stages[2].text = UrlEncodeText(stages[1].text);
  stages[3].title = "4.传入入口点：&parameter=";
  stages[3].text = "&parameter=" + stages[2].text;
  return stages;
}

std::optional<Bytes> ParseHex(std::string_view hex, size_t* badAt) {
  Bytes out;
  out.reserve(hex.size() / 2);
  auto fail = [&](size_t at) -> std::optional<Bytes> {
    if (badAt) *badAt = at + 1;
    return std::nullopt;
  };
  size_t i = 0;
  while (i < hex.size()) {
    const auto c = static_cast<unsigned char>(hex[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == '-') {
      ++i;
      continue;
    }
    if (c == '0' && i + 1 < hex.size() && (hex[i + 1] == 'x' || hex[i + 1] == 'X')) i += 2;
    if (i >= hex.size() || !IsHexDigit(static_cast<unsigned char>(hex[i]))) return fail(i);
    if (i + 1 >= hex.size() || !IsHexDigit(static_cast<unsigned char>(hex[i + 1])))
      return fail(i + 1 < hex.size() ? i + 1 : i);
    out.push_back(static_cast<char>(HexValue(static_cast<unsigned char>(hex[i])) * 16 +
                                    HexValue(static_cast<unsigned char>(hex[i + 1]))));
    i += 2;
  }
  return out;
}

std::vector<StageProblem> Base64Problems(std::string_view in) {
  // The decoder's cleaning, followed byte by byte so that every fault keeps its place in `in`:
  // blanks go (read as GBK characters), then every CR LF pair of what is left.
  size_t cleaned = 0;
  size_t pendingCr = kNone;  // a CR whose next kept byte decides whether it goes
  size_t firstBad = kNone, bad = 0, padAt = kNone, padOffset = kNone, afterPad = kNone;
  unsigned char badByte = 0;
  auto keep = [&](unsigned char b, size_t at) {
    if (b == '=') {
      if (padAt == kNone) {
        padAt = cleaned;
        padOffset = at;
      }
    } else if (InAlphabet(b)) {
      if (padAt != kNone && afterPad == kNone) afterPad = at;
    } else {
      if (bad++ == 0) {
        firstBad = at;
        badByte = b;
      }
    }
    ++cleaned;
  };
  auto flushCr = [&] {
    if (pendingCr != kNone) keep('\r', pendingCr);
    pendingCr = kNone;
  };
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == ' ') {
      ++i;
    } else if (IsGbkLead(c) && i + 1 < in.size()) {
      if (!(c == 0xA1 && static_cast<unsigned char>(in[i + 1]) == 0xA1)) {
        flushCr();
        keep(c, i);
        keep(static_cast<unsigned char>(in[i + 1]), i + 1);
      }
      i += 2;
    } else if (c == '\r') {
      flushCr();
      pendingCr = i++;
    } else if (c == '\n' && pendingCr != kNone) {
      pendingCr = kNone;
      ++i;
    } else {
      flushCr();
      keep(c, i++);
    }
  }
  flushCr();

  std::vector<StageProblem> problems;
  const char* step = "base64 解码";
  if (bad)
    problems.push_back(
        {step, firstBad + 1, "字节 " + Hex2(badByte) + " 不是 base64 字符" + Count(bad)});
  if (afterPad != kNone)
    problems.push_back({step, afterPad + 1, "“=”之后还有数据"});
  else if (padAt != kNone && cleaned - padAt > 2)
    problems.push_back({step, padOffset + 1, "“=”过多"});
  if (cleaned % 4)
    problems.push_back(
        {step, in.size(), "清理空白后长度为 " + std::to_string(cleaned) + "，不是 4 的倍数"});
  return problems;
}

}  // namespace drelk

#include "pipeline/send_test.h"

#include <initializer_list>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"

namespace drelk {

namespace {

constexpr const char* kSendPane = "编辑框_发送协议";
constexpr const char* kReceivePane = "编辑框_接收";
constexpr const char* kDecryptedPane = "编辑框_解密后数据";
constexpr const char* kModeSelector = "组合框_发送加密";
constexpr const char* kPassword = "编辑框_加密密码";
constexpr const char* kAddress = "组合框_内容";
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

// Cuts bytes at their first zero in place: the text of bytes without a second copy.
Text CutAtZero(Bytes bytes) {
  size_t zero = bytes.find('\0');
  if (zero != Bytes::npos) bytes.resize(zero);
  return bytes;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Blanks at both ends removed; the common reply, without blanks at its ends, is not copied.
Text TrimEnds(Text text) {
  auto blankish = [](char c) { return c == ' ' || static_cast<unsigned char>(c) == 0xA1; };
  if (!text.empty() && blankish(text.front())) text = TrimLeftBlanks(text);
  if (!text.empty() && blankish(text.back())) text = TrimRightBlanks(text);
  return text;
}

// Appends the pieces one after the other, so a large text is never joined into a temporary.
void AppendAll(FieldModel& model, const char* pane, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (!part.empty()) model.Append(pane, part);
  }
}

// One stage of a transcript: its title, the text, a blank line, and the separator line.
void AppendStage(FieldModel& model, const char* pane, std::string_view title,
                 std::string_view text) {
  AppendAll(model, pane, {title, text, "\r\n\r\n", kSeparator});
}

Text ShownPassword(const FieldModel& model) {
  return model.ShowPassword() ? model.GetText(kPassword) : Text(kPasswordMask);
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

Text EncryptForSend(int mode, std::string_view data, std::string_view password) {
  switch (mode) {
    case 1:
      return DrelkBase64Encode(data);
    case 2:
      return DrelkBase64Encode(DrelkRc4Encrypt(data, password));
    case 3:
      return DrelkDesEncrypt(data, password);
    default:
      return Text(data);
  }
}

Text DecryptReply(int mode, std::string_view reply, std::string_view password, EventPump* pump) {
  switch (mode) {
    case 1:
      return CutAtZero(DrelkBase64Decode(reply, pump));
    case 2:
      return CutAtZero(DrelkRc4Decrypt(DrelkBase64Decode(reply, pump), password));
    case 3:
      return DrelkDesDecrypt(reply, password, pump);
    default:
      return Text(reply);
  }
}

SendResult SendTest::Run(FieldModel& model, const SendEnv& env) {
  SendResult result;
  if (running_) {
    result.outcome = SendResult::Outcome::Busy;
    return result;
  }
  RunningGuard guard(running_);
  if (!CheckSendInputs(model, env.message)) return result;

  Text headers = BuildHeaderBlock(model);
  Text data = BuildParameterString(model);
  model.Clear(kSendPane);

  const Texts& t = T();
  const bool post = model.GetText("组合框_POST") == "POST";

  // Steps 1 to 3.
  if (post) {
    AppendAll(model, kSendPane, {t.postTitle});
    AppendAll(model, kSendPane, {t.address, model.GetText(kAddress), "\r\n\r\n"});
  } else {
    AppendAll(model, kSendPane, {t.getTitle, kSeparator});
    AppendStage(model, kSendPane, t.address, model.GetText(kAddress));
  }
  AppendStage(model, kSendPane, t.assembled, data);

  // Step 4: the request's transform.
  {
    int mode = model.GetIndex(kModeSelector);
    Text title = t.encrypted + model.GetText(kModeSelector) +
                 (post ? t.postPassword : t.getPassword) + ShownPassword(model) + "\r\n";
    data = EncryptForSend(mode, data, model.GetText(kPassword));
    AppendStage(model, kSendPane, title, data);
  }

  // Step 5.
  data = UrlEncodeText(data);
  AppendStage(model, kSendPane, t.urlEncoded, data);

  // Steps 6 to 8. The reply is HttpExchangeText's, cut in place rather than copied.
  Text raw;
  Text reply;
  if (post) {
    AppendStage(model, kSendPane, t.entry, data);
    AppendAll(model, kSendPane,
              {t.sendStep, t.postAddress, model.GetText(kAddress), t.postData, data, "\r\n\r\n",
               kSeparator});
    Text body = "&parameter=" + data;
    Text url = model.GetText(kAddress);
    reply =
        CutAtZero(HttpExchange(url, "POST", "", headers, body, raw, env.exchange, &result.report));
  } else {
    data.insert(0, "&parameter=");
    AppendStage(model, kSendPane, t.entry, data);
    AppendAll(model, kSendPane,
              {t.sendStep, model.GetText(kAddress), data, "\r\n\r\n", kSeparator});
    Text url = model.GetText(kAddress) + data;
    reply = CutAtZero(HttpExchange(url, "GET", "", headers, "", raw, env.exchange, &result.report));
  }
  // Step 9.
  AppendAll(model, kSendPane, {t.sdk});

  // Steps 10 to 12.
  model.Clear(kReceivePane);
  // Each later stage is at most as long as the reply, so the pane never has to move.
  model.Reserve(kReceivePane, 4 * reply.size() + 4096);
  AppendStage(model, kReceivePane, t.received, reply);
  // Conversion of a zero-free text gives a zero-free text; ASCII needs none at all.
  if (!IsAscii(reply)) reply = ConvertCharset(reply, "utf-8", "gbk");
  AppendStage(model, kReceivePane, t.charsetStep, reply);

  // Step 13: the reverse transform, by the mode and password in the fields now.
  {
    int mode = model.GetIndex(kModeSelector);
    Text title = t.decrypted + model.GetText(kModeSelector) + t.decryptPassword +
                 ShownPassword(model) + "\r\n";
    reply = DecryptReply(mode, reply, model.GetText(kPassword), env.exchange.pump);
    AppendStage(model, kReceivePane, title, reply);
  }

  // Steps 14 to 16.
  reply = UrlDecodeUtf8(TrimEnds(std::move(reply)));
  AppendStage(model, kReceivePane, t.decodedAgain, reply);
  AppendAll(model, kReceivePane, {t.sdk, t.contact});
  model.SetText(kDecryptedPane, std::move(reply));

  result.outcome = SendResult::Outcome::Completed;
  return result;
}

}  // namespace drelk

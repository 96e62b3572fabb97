// The fixed texts of the send test's transcript panes, in GBK, converted once: what the send run
// writes and what reading a stored pane back looks for.
#pragma once

#include "codec/charset.h"
#include "codec/text.h"

namespace drelk {

struct TranscriptTexts {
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

const TranscriptTexts& TranscriptTextsGbk();

}  // namespace drelk

// The client's side of a send test, built from the codec functions directly, so the mock tests
// do not depend on the pipeline: what goes on the wire and how a reply is decoded.
#pragma once

#include <string>
#include <string_view>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/rc4.h"
#include "codec/text.h"
#include "codec/url_codec.h"

namespace drelk::test {

// Mode names as drelk-mock takes them.
inline Text SendTransform(std::string_view mode, const Text& data, const Text& password) {
  if (mode == "base64") return DrelkBase64Encode(data);
  if (mode == "rc4") return DrelkBase64Encode(DrelkRc4Encrypt(data, password));
  if (mode == "des") return DrelkDesEncrypt(data, password);
  return data;
}

// The wire form of a parameter string: "&parameter=" + UrlEncodeText(transform(data)).
inline std::string Envelope(std::string_view mode, const Text& parameterString,
                            const Text& password) {
  return "&parameter=" + UrlEncodeText(SendTransform(mode, parameterString, password));
}

// The receive steps: UTF-8 to GBK, the reverse transform, trim, UrlDecodeUtf8.
inline Text DecodeReply(std::string_view mode, const Text& reply, const Text& password) {
  Text r = TextOf(ConvertCharset(reply, "utf-8", "gbk"));
  if (mode == "base64") r = TextOf(DrelkBase64Decode(r));
  if (mode == "rc4") r = TextOf(DrelkRc4Decrypt(DrelkBase64Decode(r), password));
  if (mode == "des") r = DrelkDesDecrypt(r, password);
  return UrlDecodeUtf8(TrimBlanks(r));
}

}  // namespace drelk::test

// MD5 digests as 32 lowercase hexadecimal digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// MD5 (RFC 1321) of `data`, two lowercase hex digits per digest byte, high digit first; empty
// when the digest cannot be computed.
Text Md5Hex(std::string_view data);

// MD5 of a whole file; the MD5 of no bytes when it cannot be read, empty when the digest cannot
// be computed.
Text Md5HexOfFile(const std::string& path);

// An MD5 digest of bytes that come in pieces: the digest of their concatenation.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  // False once the digest cannot be computed (OpenSSL failed); the stream is then spent.
  bool Update(std::string_view data);
  // The digest as Md5Hex writes it; empty when it cannot be computed. Ends the stream.
  Text HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace drelk

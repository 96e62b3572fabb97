// drelk-cli codec OP: one codec or cipher from standard input to standard output, bytes in and
// bytes out with nothing added, so a captured packet can be decoded by hand.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/wire_options.h"
#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"

namespace drelk::cli {

namespace {

struct CodecOptions {
  std::string op;
  PasswordOptions password;
  bool hex = false;
};

enum class Needs { kNothing, kPassword };

// An op runs over the whole input in one buffer; some also over standard input a block at a
// time (those whose result for the whole is the results of the blocks one after the other).
struct Op {
  Needs needs;
  Bytes (*whole)(std::string_view input, const Text& password);
  int (*stream)(const Text& password);
};

// Warns on stderr when a conversion passed over something; the output keeps what was valid.
Bytes Convert(std::string_view input, const char* from, const char* to) {
  ConvertReport report;
  Bytes out = ConvertCharset(input, from, to, &report);
  if (report.invalidBytes)
    PrintError("warning: skipped " + std::to_string(report.invalidBytes) + " bytes not valid in " +
               from);
  if (report.unmappableChars)
    PrintError("warning: dropped " + std::to_string(report.unmappableChars) + " characters that " +
               to + " cannot hold");
  return out;
}

// Runs `use` over standard input a block at a time; the exit status.
int StreamStdin(size_t blockBytes, const std::function<bool(char*, size_t)>& use) {
  std::string error;
  if (!ReadBlocks(STDIN_FILENO, blockBytes, use, error)) {
    PrintError("standard input: " + error);
    return kExitInput;
  }
  return kExitOk;
}

// Input blocks for the encoders: a multiple of 3 (whole base64 groups) and of 8 (whole DES
// blocks), so the blocks' results joined are the result of the whole.
constexpr size_t kCodecBlock = size_t{3} << 20;

int StreamBase64Encode(const Text&) {
  std::string out(DrelkBase64EncodedSize(kCodecBlock), '\0');
  bool ok = true;
  int status = StreamStdin(kCodecBlock, [&](char* data, size_t size) {
    ok = WriteStdout({out.data(), DrelkBase64EncodeTo({data, size}, out.data())});
    return ok;
  });
  return ok ? status : kExitIo;
}

// A block at a time, whatever the input holds: the decoder keeps what a block leaves open (a
// group, a CR, the last bytes the last group may take back) for the next.
int StreamBase64Decode(const Text&) {
  constexpr size_t kBlock = size_t{4} << 20;
  std::string out(Base64DecodeStream::RoomFor(kBlock), '\0');
  Base64DecodeStream decoder;
  bool ok = true;
  int status = StreamStdin(kBlock, [&](char* data, size_t size) {
    ok = WriteStdout({out.data(), decoder.Feed({data, size}, out.data())});
    return ok;
  });
  if (status == kExitOk && ok) ok = WriteStdout({out.data(), decoder.Finish(out.data())});
  return ok ? status : kExitIo;
}

int StreamRc4(const Text& password) {
  Rc4Stream rc4(password);
  bool ok = true;
  int status = StreamStdin(kIoBlock, [&](char* data, size_t size) {
    rc4.Apply(data, data, size);
    ok = WriteStdout({data, size});
    return ok;
  });
  return ok ? status : kExitIo;
}

// PKCS #7 padding goes after the last block: a short block takes it in place, and input that
// ends on a block boundary gets one block of padding alone.
int StreamDesEncrypt(const Text& password) {
  DesCipher cipher;
  cipher.ScheduleKeys(DesCipher::MakeKey(DesKeyText(password)));
  std::string out(DrelkBase64EncodedSize(kCodecBlock), '\0');
  bool ok = true, padded = false;
  auto seal = [&](char* data, size_t size) {
    ok = WriteStdout({out.data(), DesEncryptToBase64(cipher, data, size, out.data())});
    return ok;
  };
  int status = StreamStdin(kCodecBlock, [&](char* data, size_t size) {
    if (size < kCodecBlock) {
      const size_t pad = 8 - size % 8;  // fits: the block has room up to kCodecBlock
      std::memset(data + size, static_cast<int>(pad), pad);
      padded = true;
      return seal(data, size + pad);
    }
    return seal(data, size);
  });
  if (status == kExitOk && ok && !padded) {
    char block[8];
    std::memset(block, 8, sizeof block);
    seal(block, sizeof block);
  }
  return ok ? status : kExitIo;
}

// Bytes escape one by one: the blocks' results joined are the result of the whole.
int StreamUrlEncode(const Text&) {
  std::string out(UrlEncodeRoom(kIoBlock), '\0');
  bool ok = true;
  int status = StreamStdin(kIoBlock, [&](char* data, size_t size) {
    ok = WriteStdout({out.data(), UrlEncodeTo({data, size}, out.data())});
    return ok;
  });
  return ok ? status : kExitIo;
}

int StreamMd5(const Text&) {
  Md5Stream md5;
  int status = StreamStdin(kIoBlock, [&](char* data, size_t size) {
    return md5.Update({data, size});
  });
  if (status != kExitOk) return status;
  const Text hex = md5.HexDigest();
  if (hex.empty()) {
    PrintError("the MD5 digest could not be computed");
    return kExitIo;
  }
  return WriteStdout(hex) ? kExitOk : kExitIo;
}

const std::map<std::string, Op>& Ops() {
  static const std::map<std::string, Op> ops = {
      {"base64-encode",
       {Needs::kNothing, [](std::string_view in, const Text&) { return DrelkBase64Encode(in); },
        StreamBase64Encode}},
      {"base64-decode",
       {Needs::kNothing, [](std::string_view in, const Text&) { return DrelkBase64Decode(in); },
        StreamBase64Decode}},
      {"rc4",
       {Needs::kPassword,
        [](std::string_view in, const Text& pw) { return DrelkRc4Encrypt(in, pw); }, StreamRc4}},
      {"des-encrypt",
       {Needs::kPassword,
        [](std::string_view in, const Text& pw) { return DrelkDesEncrypt(in, pw); },
        StreamDesEncrypt}},
      {"des-decrypt",
       {Needs::kPassword,
        [](std::string_view in, const Text& pw) { return DrelkDesDecrypt(in, pw); }, nullptr}},
      {"url-encode",
       {Needs::kNothing, [](std::string_view in, const Text&) { return UrlEncodeText(in); },
        StreamUrlEncode}},
      {"url-decode",
       {Needs::kNothing, [](std::string_view in, const Text&) { return UrlDecodeUtf8(in); },
        nullptr}},
      {"utf8-to-gbk",
       {Needs::kNothing,
        [](std::string_view in, const Text&) { return Convert(in, "utf-8", "gbk"); }, nullptr}},
      {"gbk-to-utf8",
       {Needs::kNothing,
        [](std::string_view in, const Text&) { return Convert(in, "gbk", "utf-8"); }, nullptr}},
      {"md5",
       {Needs::kNothing, [](std::string_view in, const Text&) { return Md5Hex(in); }, StreamMd5}},
  };
  return ops;
}

int RunCodec(const CodecOptions& o) {
  const Op& op = Ops().at(o.op);
  Text password;
  if (op.needs == Needs::kPassword) {
    bool given = false;
    ExitStatus unresolved = kExitUsage;
    std::optional<Text> resolved = ResolvePasswordOrSay(o.password, &given, &unresolved);
    if (!resolved) return unresolved;
    if (!given) {
      PrintError(o.op + " needs a password: --password-file FILE, DRELK_PASSWORD or --password");
      return kExitUsage;
    }
    password = *resolved;
  }
  // A dump is made from the whole result; the bytes themselves stream where the op can.
  if (op.stream && !o.hex) return op.stream(password);
  ByteBuffer input;
  if (!ReadStdin(input)) return kExitInput;
  return WriteOutput(op.whole(input, password), o.hex) ? kExitOk : kExitIo;
}

}  // namespace

void AddCodecCommands(CLI::App& app, std::vector<Command>& out) {
  auto options = std::make_shared<CodecOptions>();
  CLI::App* sub = app.add_subcommand(
      "codec", "Run one codec on standard input and write the result to standard output");
  std::vector<std::string> names;
  for (const auto& [name, op] : Ops()) names.push_back(name);
  sub->add_option("OP", options->op,
                  "base64-encode, base64-decode, rc4, des-encrypt, des-decrypt, url-encode, "
                  "url-decode (to GBK), utf8-to-gbk, gbk-to-utf8 or md5")
      ->required()
      ->check(CLI::IsMember(names));
  AddPasswordOptions(sub, options->password);
  AddHexFlag(sub, options->hex);
  out.push_back({sub, [options] { return RunCodec(*options); }, false});
}

}  // namespace drelk::cli

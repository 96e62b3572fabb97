// drelk-cli codec OP: one codec or cipher from standard input to standard output, bytes in and
// bytes out with nothing added, so a captured packet can be decoded by hand.
#include <map>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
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
};

enum class Needs { kNothing, kPassword };

struct Op {
  Needs needs;
  std::string (*run)(const std::string& input, const Text& password);
};

// Warns on stderr when a conversion passed over something; the output keeps what was valid.
std::string Convert(const std::string& input, const char* from, const char* to) {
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

const std::map<std::string, Op>& Ops() {
  static const std::map<std::string, Op> ops = {
      {"base64-encode",
       {Needs::kNothing, [](const std::string& in, const Text&) { return DrelkBase64Encode(in); }}},
      {"base64-decode",
       {Needs::kNothing, [](const std::string& in, const Text&) { return DrelkBase64Decode(in); }}},
      {"rc4",
       {Needs::kPassword,
        [](const std::string& in, const Text& pw) { return DrelkRc4Encrypt(in, pw); }}},
      {"des-encrypt",
       {Needs::kPassword,
        [](const std::string& in, const Text& pw) { return DrelkDesEncrypt(in, pw); }}},
      {"des-decrypt",
       {Needs::kPassword,
        [](const std::string& in, const Text& pw) { return DrelkDesDecrypt(in, pw); }}},
      {"url-encode",
       {Needs::kNothing, [](const std::string& in, const Text&) { return UrlEncodeText(in); }}},
      {"url-decode",
       {Needs::kNothing, [](const std::string& in, const Text&) { return UrlDecodeUtf8(in); }}},
      {"utf8-to-gbk",
       {Needs::kNothing,
        [](const std::string& in, const Text&) { return Convert(in, "utf-8", "gbk"); }}},
      {"gbk-to-utf8",
       {Needs::kNothing,
        [](const std::string& in, const Text&) { return Convert(in, "gbk", "utf-8"); }}},
      {"md5", {Needs::kNothing, [](const std::string& in, const Text&) { return Md5Hex(in); }}},
  };
  return ops;
}

int RunCodec(const CodecOptions& o) {
  const Op& op = Ops().at(o.op);
  Text password;
  if (op.needs == Needs::kPassword) {
    std::string error;
    bool given = false;
    std::optional<Text> resolved = ResolvePassword(o.password, error, &given);
    if (!resolved) {
      PrintError(error);
      return kExitUsage;
    }
    if (!given) {
      PrintError(o.op + " needs a password: --password-file FILE, DRELK_PASSWORD or --password");
      return kExitUsage;
    }
    password = *resolved;
  }
  WriteStdout(op.run(ReadStdin(), password));
  return kExitOk;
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
  out.push_back({sub, [options] { return RunCodec(*options); }});
}

}  // namespace drelk::cli

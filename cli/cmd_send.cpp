// drelk-cli send, encrypt, decrypt: the window's send test and its two transforms, headless.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "cli/cmd_history.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/exe_digest.h"
#include "cli/openssl_start.h"
#include "cli/wire_options.h"
#include "codec/charset.h"
#include "codec/json_indent.h"
#include "model/field_model.h"
#include "model/secret_store.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/decode_stages.h"
#include "pipeline/report.h"
#include "pipeline/send_run.h"
#include "pipeline/startup.h"
#include "pipeline/transcript.h"

namespace drelk::cli {

namespace {

const std::map<std::string, int> kMethods = {{"POST", 0}, {"GET", 1}};

struct SendOptions {
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::optional<std::string> mode;
  std::optional<std::string> api;
  std::optional<std::string> mutualkey;
  std::optional<std::string> session;
  std::vector<std::string> params;
  std::vector<std::string> fixed;
  std::vector<std::string> headers;
  std::string pane;
  bool raw = false;
  bool pretty = false;
  bool showPassword = false;
  bool record = false;
  std::string settingsDir;
  std::optional<std::string> catalogue;
  PasswordOptions password;
  SendWireOptions wire;
  TimeLimitOptions limits;
};

struct TransformOptions {
  std::string mode;
  PasswordOptions password;
  bool stages = false;
  bool request = false;
  bool hex = false;
  bool raw = false;
};

// A command-line argument (UTF-8) as the GBK text a field holds.
Text Field(const std::string& utf8) {
  return TextOf(Gbk(utf8));
}

// True when every text argument converts to GBK exactly, so a field never goes out with
// characters silently dropped; otherwise the first that does not is named on stderr.
bool ArgumentsConvert(const SendOptions& o) {
  const std::pair<const char*, const std::optional<std::string>*> single[] = {
      {"--url", &o.url},
      {"--api", &o.api},
      {"--mutualkey", &o.mutualkey},
      {"--session", &o.session},
      {"--catalogue", &o.catalogue}};
  for (const auto& [option, value] : single)
    if (*value && !ArgText(option, **value)) return false;
  std::vector<Text> converted;
  return ArgTexts("--param", o.params, converted) && ArgTexts("--fixed", o.fixed, converted) &&
         ArgTexts("--header", o.headers, converted);
}

// Splits "NAME<sep>VALUE" at the first separator; false when there is none or NAME is empty.
bool SplitPair(const std::string& arg, char sep, Text& name, Text& value) {
  size_t at = arg.find(sep);
  if (at == std::string::npos || at == 0) return false;
  name = Field(arg.substr(0, at));
  value = Field(arg.substr(at + 1));
  return !name.empty();
}

// Applies the row options to the request; a usage problem is described in `error`.
bool FillRows(SendRequest& request, const SendOptions& o, std::string& error) {
  if (o.api) request.fixed[0].value = Field(*o.api);
  if (o.mutualkey) request.fixed[3].value = Field(*o.mutualkey);
  if (o.session) request.fixed[4].value = Field(*o.session);

  for (const std::string& arg : o.fixed) {
    Text name, value;
    if (!SplitPair(arg, '=', name, value)) {
      error = "--fixed wants NAME=VALUE, got \"" + arg + "\"";
      return false;
    }
    SendRow* row = nullptr;
    for (SendRow& fixed : request.fixed)
      if (!row && fixed.name == name) row = &fixed;
    if (!row) {
      row = &request.fixed[6];
      if (!row->name.empty()) {
        error = "--fixed " + arg + ": no fixed row has that name and row 7 is already taken";
        return false;
      }
      row->name = name;
    }
    row->value = value;
  }

  if (o.params.size() > request.own.size()) {
    error = "at most 12 --param rows";
    return false;
  }
  for (size_t i = 0; i < o.params.size(); ++i) {
    if (!SplitPair(o.params[i], '=', request.own[i].name, request.own[i].value)) {
      error = "--param wants NAME=VALUE, got \"" + o.params[i] + "\"";
      return false;
    }
  }

  if (o.headers.size() > request.headers.size()) {
    error = "at most 3 --header rows";
    return false;
  }
  for (size_t i = 0; i < o.headers.size(); ++i) {
    if (!SplitPair(o.headers[i], ':', request.headers[i].name, request.headers[i].value)) {
      error = "--header wants NAME:VALUE, got \"" + o.headers[i] + "\"";
      return false;
    }
  }
  return true;
}

// The settings folder as the window names its run directory (absolute, links resolved): the
// credentials are filed under that name, so "." and the full path must find the same entries.
std::string RunDirOf(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  path = std::filesystem::weakly_canonical(path, ec);
  if (ec) return dir;
  std::string out = path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Text to standard output: UTF-8 a block at a time, the GBK bytes with --raw, a hex dump with
// --hex.
bool PrintText(std::string_view text, bool raw, bool hex = false) {
  if (hex) return WriteOutput(text, true);
  if (raw) return WriteStdout(text);
  bool ok = true;
  ConvertCharsetInBlocks(text, "gbk", "utf-8", [&ok](std::string_view block) {
    if (ok) ok = WriteStdout(block);
  });
  return ok;
}

// Our own words on standard output: UTF-8, or GBK with --raw.
bool PrintWords(const std::string& utf8, bool raw) {
  return WriteStdout(raw ? Gbk(utf8) : utf8);
}

// The decrypted reply indented for reading when it is JSON; otherwise as it is, with a note.
bool PrintPretty(const Text& text, bool raw, bool hex) {
  JsonIndentResult pretty = IndentJson(text);
  if (pretty.ok) return PrintText(pretty.text, raw, hex);
  PrintError(JsonViewRefusal(pretty.fault, pretty.at) + "，按原样输出");
  return PrintText(text, raw, hex);
}

// Writes a pane piece by piece, each converted to UTF-8 a block at a time unless `raw`: a large
// pane is never copied whole on its way out. A hex dump is made of the whole text, and --pretty
// indents the whole decrypted reply.
bool PrintPane(const PaneText& pane, bool decrypted, bool raw, bool hex, bool pretty) {
  if (pretty && decrypted) return PrintPretty(pane.Flatten(), raw, hex);
  if (hex) return WriteOutput(pane.Flatten(), true);
  for (const PaneText::Piece& piece : pane.Pieces())
    if (!PrintText(piece.View(), raw)) return false;
  return true;
}

// The request of the options: the form as the window starts it (data.ini of --settings through
// the field model, the API picked from the catalogue as the window picks it), then the options.
// Nothing when an option is unusable (said on stderr).
std::optional<SendRequest> RequestOf(const SendOptions& o, const std::string& runDir,
                                     const TesterSettings*& settings, TesterSettings& tester,
                                     std::optional<Text>& password, bool given) {
  FieldModel model;
  // The fixed rows start as the window starts them; the date is there at once.
  std::unique_ptr<SecretStore> secrets = runDir.empty() ? nullptr : MakeDefaultSecretStore();
  StartupEnv startup{runDir, secrets.get()};
  startup.clockNow = true;
  startup.tester = &tester;
  startup.exeDigest = CachedExecutableDigest();
  PrepareFields(model, startup);
  settings = runDir.empty() ? nullptr : &tester;
  const TlsOptions tls = TrustOf(
      o.wire.trust, runDir.empty() ? TlsOptions{} : ReadTrustSettings(runDir + "/data.ini"));
  // Picking the API as the window does: its own rows from the catalogue, presets applied. The
  // catalogue is --catalogue, else [tester] catalogue of the settings, else the built-in one.
  if (o.api && (!runDir.empty() || o.catalogue)) {
    CatalogueEnv catalogue;
    catalogue.runDir = runDir;
    catalogue.baseAddress = o.catalogue ? Field(*o.catalogue) : tester.catalogue;
    ApplyTimeLimits(o.limits, settings, catalogue.exchange);
    catalogue.exchange.tls = tls;
    std::optional<ExchangeReport> failed;
    catalogue.onReport = [&failed](const ExchangeReport& r) {
      if (!r.Answered()) failed = r;
    };
    SelectApiAndLoad(model, catalogue, Field(*o.api));
    if (failed) PrintError("the catalogue could not be fetched: " + ExchangeSummary(*failed));
  }
  SendRequest request = SendRequestFromFields(model);
  if (o.url) request.address = Field(*o.url);
  if (o.method)
    request.method = model.Items(ctl::kMethod).at(static_cast<size_t>(kMethods.at(*o.method)));
  if (o.mode) {
    // One mode both ways: the reply is decoded, and piped into decrypt, by the mode it was sent in.
    const CipherMode mode = *CipherModeFromName(*o.mode);
    request.sendMode = request.receiveMode = CipherModeIndex(mode);
    request.sendModeText = CipherModeItemText(mode);
  }
  if (given) request.password = Secret(std::move(*password));
  password.reset();
  request.showPassword = o.showPassword;
  std::string error;
  if (!FillRows(request, o, error)) {
    PrintError(error);
    return std::nullopt;
  }
  ExchangeOptions limits;
  ApplyTimeLimits(o.limits, settings, limits);
  request.limits = LimitsOf(limits);
  request.tls = tls;
  return request;
}

int RunSend(const SendOptions& o) {
  if (o.pretty && !o.pane.empty() && o.pane != "decrypted") {
    PrintError("--pretty indents the decrypted reply: use it with --pane decrypted or no --pane");
    return kExitUsage;
  }
  if (!ArgumentsConvert(o)) return kExitUsage;
  bool given = false;
  ExitStatus unresolved = kExitUsage;
  std::optional<Text> password = ResolvePasswordOrSay(o.password, &given, &unresolved);
  if (!password) return unresolved;
  const std::string runDir = o.settingsDir.empty() ? std::string() : RunDirOf(o.settingsDir);
  // A send to an http:// address that fetches no catalogue on the way opens no TLS connection:
  // OpenSSL then starts without openssl.cnf, as for the codecs.
  const bool catalogueFetched = o.api && (!runDir.empty() || o.catalogue);
  if (o.url && !catalogueFetched && o.url->size() > 7 &&
      std::equal(o.url->begin(), o.url->begin() + 7, "http://",
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    StartOpensslWithoutConfig();
  TesterSettings tester;
  const TesterSettings* settings = nullptr;
  const std::optional<SendRequest> request =
      RequestOf(o, runDir, settings, tester, password, given);
  if (!request) return kExitUsage;
  if (o.wire.asCurl) return PrintCurlCommand(*request, o.wire.decrypt);

  struct PaneChoice {
    std::string_view field;
    TranscriptPane pane;
  };
  static const std::map<std::string, PaneChoice> kPanes = {
      {"send", {ctl::kSendPane, TranscriptPane::Send}},
      {"receive", {ctl::kReceivePane, TranscriptPane::Receive}},
      {"decrypted", {ctl::kDecryptedPane, TranscriptPane::Decrypted}},
      {"wire", {ctl::kWirePane, TranscriptPane::Wire}}};
  SendEnv env;
  env.message = [](const Text& message) { PrintError(Utf8(message)); };
  env.keepReply = !o.wire.vectorsFile.empty();
  // Only the panes that are printed are made (the wire record is always kept); a record makes
  // them all.
  if (!o.pane.empty() && !o.record)
    env.panes = {o.pane == "send", o.pane == "receive", o.pane == "decrypted"};
  SendTranscript result = RunSendTest(*request, env);
  if (result.outcome != SendTranscript::Outcome::Completed) return kExitRefused;
  for (const std::string& notice : result.notices) PrintError(notice);

  const auto printStart = std::chrono::steady_clock::now();
  auto print = [&](const PaneChoice& choice) {
    return PrintPane(RenderPane(*request, result, choice.pane),
                     choice.pane == TranscriptPane::Decrypted, o.raw, o.wire.hex, o.pretty);
  };
  bool printed = true;
  if (!o.pane.empty()) {
    printed = print(kPanes.at(o.pane));
  } else {
    for (const char* key : {"send", "receive", "decrypted"}) {
      const PaneChoice& choice = kPanes.at(key);
      printed = printed && PrintWords("=== " + std::string(choice.field) + " ===\n", o.raw) &&
                print(choice) && WriteStdout("\n");
    }
  }
  result.displaySeconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - printStart).count();
  if (!printed) return kExitIo;

  if (!o.wire.vectorsFile.empty() && !WriteVectorsFile(o.wire.vectorsFile, *request, result))
    return kExitIo;

  const std::string summary = SendSummary(result);
  WarnIfUnverified(result.report);
  if (!result.report.Answered())
    PrintError(summary);
  else
    std::cerr << summary << '\n';
  for (const std::string& warning : ReplyWarnings(result.facts))
    std::cerr << "警告：" << warning << '\n';
  if (o.record) RecordSend(*request, result, runDir);
  return ExchangeExit(result.report);
}

// Every stage: "== title", a "!! step：第 N 字节：what" line per fault, the text, a blank line.
int PrintStages(const TransformOptions& o, bool encrypt, CipherMode mode, std::string_view input,
                const Text& password) {
  const std::vector<Stage> stages =
      encrypt ? EncodeStages(input, mode, password)
              : DecodeStages(o.request ? StageDirection::Request : StageDirection::Reply, input,
                             mode, password);
  bool faults = false, written = true;
  for (const Stage& stage : stages) {
    written = written && PrintWords("== " + stage.title + "\n", o.raw);
    for (const StageProblem& p : stage.problems) {
      written = written && PrintWords("!! " + p.step + "：第 " + std::to_string(p.at) + " 字节：" +
                                          p.what + "\n",
                                      o.raw);
      faults = true;
    }
    written = written && PrintText(stage.text, o.raw) && WriteStdout("\n\n");
  }
  if (!written) return kExitIo;
  return faults ? kExitStageFault : kExitOk;
}

int RunTransform(const TransformOptions& o, bool encrypt) {
  ExitStatus unresolved = kExitUsage;
  std::optional<Text> password = ResolvePasswordOrSay(o.password, nullptr, &unresolved);
  if (!password) return unresolved;
  const CipherMode mode = *CipherModeFromName(o.mode);
  ByteBuffer read;
  if (!ReadStdin(read)) return kExitInput;
  std::string_view input = read;
  Bytes parsed;
  if (o.hex) {
    size_t badAt = 0;
    std::optional<Bytes> bytes = ParseHex(input, &badAt);
    if (!bytes) {
      PrintError("--hex-input: standard input is not hexadecimal at byte " + std::to_string(badAt));
      return kExitRefused;
    }
    parsed = std::move(*bytes);
    input = parsed;
  }
  if (o.stages) return PrintStages(o, encrypt, mode, input, *password);
  const bool written = WriteStdout(encrypt ? EncryptForSend(mode, input, *password)
                                           : DecryptReply(mode, input, *password));
  return written ? kExitOk : kExitIo;
}

}  // namespace

void AddSendCommands(CLI::App& app, std::vector<Command>& out) {
  auto send = std::make_shared<SendOptions>();
  CLI::App* s = app.add_subcommand(
      "send",
      "Run one send test and print the send transcript, the receive transcript and the "
      "decrypted reply");
  s->footer(
      "Exit status: 0 when the server answered (the HTTP status and the time of each phase go "
      "to stderr, with a warning line for a doubtful decryption or a zero byte that cut the "
      "reply), 1 when the input checks refused, 2 on bad usage, 3 when the exchange failed "
      "(nothing of a reply that broke off is decoded: the decrypted pane is empty), 4 when "
      "standard output or the --vectors file cannot be written, 6 when the password file or "
      "the CA file cannot be read.");
  s->add_option("--url", send->url, "The request address");
  s->add_option("--method", send->method, "POST or GET (default: the settings' method, else POST)")
      ->transform(CLI::IsMember({"POST", "GET"}, CLI::ignore_case));
  s->add_option("--mode", send->mode,
                "plain, base64, rc4 or des (default: the settings' mode, else plain)")
      ->check(CLI::IsMember(CipherModeNames()));
  s->add_option("--api", send->api, "Value of the fixed row api");
  s->add_option("--mutualkey", send->mutualkey,
                "Value of the fixed row mutualkey. Other users of this machine can see a command "
                "line: keep it in data.ini and its credential store and use --settings DIR");
  s->add_option("--session", send->session, "Value of the fixed row DRelkSeSsL");
  s->add_option("--param", send->params, "An own parameter row NAME=VALUE (up to 12, in order)");
  s->add_option("--fixed", send->fixed,
                "Value of the fixed row called NAME (NAME=VALUE); a name no row has fills row 7");
  s->add_option("--header", send->headers, "An extra header row NAME:VALUE (up to 3, in order)");
  s->add_option("--pane", send->pane,
                "Print only this pane, exactly: send, receive, decrypted or wire (the request as "
                "sent and the response heads as received); the others are not kept (unless "
                "--record records them), so a large reply takes less memory")
      ->check(CLI::IsMember({"send", "receive", "decrypted", "wire"}));
  s->add_flag("--raw", send->raw, "Print the GBK bytes unchanged instead of UTF-8");
  s->add_flag("--pretty", send->pretty,
              "Indent the decrypted reply when it is JSON (keys, values and escapes unchanged); "
              "with --pane decrypted or without --pane. A reply that is not JSON is printed as it "
              "is, with a note on stderr");
  s->add_flag("--show-password", send->showPassword,
              "Show the password in the transcript instead of ******");
  s->add_flag("--record", send->record,
              "Record this send test in the history, as the window does (see drelk-cli history)");
  s->add_option("--settings", send->settingsDir,
                "Load data.ini and the credentials from DIR as the program does, before the "
                "options above apply; its [tester] max_time, connect_timeout and catalogue apply "
                "unless given here");
  s->add_option("--catalogue", send->catalogue,
                "With --api: fill the own rows from the catalogue at this base address, as "
                "picking the API in the window does (with --settings DIR the default is "
                "[tester] catalogue of its data.ini, else the built-in address; --param rows "
                "still apply after it)");
  AddPasswordOptions(s, send->password);
  AddSendWireOptions(s, send->wire);
  AddTimeLimitOptions(s, send->limits);
  out.push_back({s, [send] { return RunSend(*send); }});

  for (bool encrypt : {true, false}) {
    auto options = std::make_shared<TransformOptions>();
    CLI::App* t = app.add_subcommand(
        encrypt ? "encrypt" : "decrypt",
        encrypt ? "Apply the send-side transform of a mode to standard input (taken byte for byte)"
                : "Apply the reply's reverse transform of a mode to standard input (taken byte "
                  "for byte)");
    t->add_option("--mode", options->mode, "plain, base64, rc4 or des")
        ->required()
        ->check(CLI::IsMember(CipherModeNames()));
    AddPasswordOptions(t, options->password);
    t->add_flag("--stages", options->stages,
                encrypt ? "Print every stage from a parameter string to the POST body: the string, "
                          "its transform, its percent-encoding, \"&parameter=\" + data"
                        : "Print every stage from a whole reply body to the decrypted reply, as "
                          "the receive transcript shows them, each fault named with its byte "
                          "position (exit status 5 when there is one)");
    if (!encrypt)
      t->add_flag(
          "--request", options->request,
          "With --stages: the input is a request's parameter value (as sent, \"&parameter=\" "
          "may lead) and the stages end in the parameters, one a line");
    t->add_flag("--hex-input", options->hex,
                "Standard input is hexadecimal digits, two a byte (blanks, line ends, ':' and '-' "
                "between bytes allowed)");
    t->add_flag("--raw", options->raw, "With --stages: print GBK bytes instead of UTF-8");
    out.push_back({t, [options, encrypt] { return RunTransform(*options, encrypt); }, false});
  }
}

}  // namespace drelk::cli

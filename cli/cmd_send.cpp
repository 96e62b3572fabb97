// drelk-cli send, encrypt, decrypt: the window's send test and its two transforms, headless.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_values.h"
#include "app/field_model.h"
#include "app/secret_store.h"
#include "app/settings.h"
#include "catalogue/catalogue.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"
#include "pipeline/send_test.h"

namespace drelk::cli {

namespace {

const std::map<std::string, int> kModes = {{"plain", 0}, {"base64", 1}, {"rc4", 2}, {"des", 3}};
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
  bool showPassword = false;
  std::string settingsDir;
  std::optional<std::string> catalogue;
  PasswordOptions password;
};

struct TransformOptions {
  std::string mode;
  PasswordOptions password;
};

// A command-line argument (UTF-8) as the GBK text a field holds.
Text Field(const std::string& utf8) {
  return TextOf(Gbk(utf8));
}

// The first argument that GBK cannot hold exactly (invalid UTF-8, or a character GBK lacks), so
// a field never goes out with characters silently dropped; nothing when all convert.
std::optional<std::string> Unconvertible(const SendOptions& o) {
  std::vector<std::string> args(o.params);
  args.insert(args.end(), o.fixed.begin(), o.fixed.end());
  args.insert(args.end(), o.headers.begin(), o.headers.end());
  for (const auto* one : {&o.url, &o.api, &o.mutualkey, &o.session})
    if (*one) args.push_back(**one);
  for (const std::string& arg : args) {
    ConvertReport report;
    ConvertCharset(arg, "utf-8", "gbk", &report);
    if (report.invalidBytes || report.unmappableChars) return arg;
  }
  return std::nullopt;
}

// Splits "NAME<sep>VALUE" at the first separator; false when there is none or NAME is empty.
bool SplitPair(const std::string& arg, char sep, Text& name, Text& value) {
  size_t at = arg.find(sep);
  if (at == std::string::npos || at == 0) return false;
  name = Field(arg.substr(0, at));
  value = Field(arg.substr(at + 1));
  return !name.empty();
}

// Applies the row options to the model; a usage problem is described in `error`.
bool FillRows(FieldModel& model, const SendOptions& o, std::string& error) {
  if (o.api) model.SetText(FixedValue(1), Field(*o.api));
  if (o.mutualkey) model.SetText(FixedValue(4), Field(*o.mutualkey));
  if (o.session) model.SetText(FixedValue(5), Field(*o.session));

  for (const std::string& arg : o.fixed) {
    Text name, value;
    if (!SplitPair(arg, '=', name, value)) {
      error = "--fixed wants NAME=VALUE, got \"" + arg + "\"";
      return false;
    }
    int row = 0;
    for (int k = 1; k <= 7 && !row; ++k)
      if (model.TextRef(FixedName(k)) == name) row = k;
    if (!row) {
      if (!model.TextRef(FixedName(7)).empty()) {
        error = "--fixed " + arg + ": no fixed row has that name and row 7 is already taken";
        return false;
      }
      row = 7;
      model.SetText(FixedName(7), name);
    }
    model.SetText(FixedValue(row), value);
  }

  if (o.params.size() > 12) {
    error = "at most 12 --param rows";
    return false;
  }
  for (size_t i = 0; i < o.params.size(); ++i) {
    Text name, value;
    if (!SplitPair(o.params[i], '=', name, value)) {
      error = "--param wants NAME=VALUE, got \"" + o.params[i] + "\"";
      return false;
    }
    model.SetText(OwnName(static_cast<int>(i) + 1), name);
    model.SetText(OwnValue(static_cast<int>(i) + 1), value);
  }

  if (o.headers.size() > 3) {
    error = "at most 3 --header rows";
    return false;
  }
  for (size_t i = 0; i < o.headers.size(); ++i) {
    Text name, value;
    if (!SplitPair(o.headers[i], ':', name, value)) {
      error = "--header wants NAME:VALUE, got \"" + o.headers[i] + "\"";
      return false;
    }
    model.SetText(HeaderName(static_cast<int>(i) + 1), name);
    model.SetText(HeaderValue(static_cast<int>(i) + 1), value);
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

void PrintPane(const FieldModel& model, const char* field, bool raw) {
  const Text& text = model.TextRef(field);
  if (raw)
    WriteStdout(text);
  else
    WriteStdout(Utf8(text));
}

int RunSend(const SendOptions& o) {
  if (auto bad = Unconvertible(o)) {
    PrintError("\"" + *bad + "\" has characters GBK cannot hold");
    return kExitUsage;
  }
  FieldModel model;
  // The fixed rows start as the window starts them.
  ClockTick(model);
  model.SetText(FixedValue(3), ComputeExecutableDigest());
  auto fillMachineCode = [&model] { model.SetText(FixedValue(6), ComputeMachineCode()); };
  std::unique_ptr<SecretStore> secrets;
  const std::string runDir = o.settingsDir.empty() ? std::string() : RunDirOf(o.settingsDir);
  if (!runDir.empty()) {
    secrets = MakeDefaultSecretStore();
    LoadSettings(model, SettingsEnv{runDir, secrets.get()}, fillMachineCode);
  } else {
    fillMachineCode();
  }

  if (o.url) model.SetText("组合框_内容", Field(*o.url));
  if (o.method) model.SetIndex("组合框_POST", kMethods.at(*o.method));
  if (o.mode) model.SetIndex("组合框_发送加密", kModes.at(*o.mode));
  std::string error;
  bool given = false;
  std::optional<Text> password = ResolvePassword(o.password, error, &given);
  if (!password) {
    PrintError(error);
    return kExitUsage;
  }
  if (given) model.SetText("编辑框_加密密码", *password);
  // Picking the API as the window does: its own rows from the catalogue, presets applied.
  if (o.api && (!runDir.empty() || o.catalogue)) {
    CatalogueEnv catalogue;
    catalogue.runDir = runDir;
    if (o.catalogue) catalogue.baseAddress = *o.catalogue;
    std::optional<ExchangeReport> failed;
    catalogue.onReport = [&failed](const ExchangeReport& r) {
      if (!r.Answered()) failed = r;
    };
    SelectApiAndLoad(model, catalogue, Field(*o.api));
    if (failed) PrintError("the catalogue could not be fetched: " + failed->Summary());
  }
  if (!FillRows(model, o, error)) {
    PrintError(error);
    return kExitUsage;
  }
  model.SetShowPassword(o.showPassword);

  SendTest test;
  SendEnv env;
  env.message = [](const Text& message) { PrintError(Utf8(message)); };
  SendResult result = test.Run(model, env);
  if (result.outcome != SendResult::Outcome::Completed) return kExitRefused;

  static const std::map<std::string, const char*> kPanes = {
      {"send", "编辑框_发送协议"}, {"receive", "编辑框_接收"}, {"decrypted", "编辑框_解密后数据"}};
  if (!o.pane.empty()) {
    PrintPane(model, kPanes.at(o.pane), o.raw);
  } else {
    for (const char* key : {"send", "receive", "decrypted"}) {
      const std::string heading = std::string("=== ") + kPanes.at(key) + " ===\n";
      WriteStdout(o.raw ? Gbk(heading) : heading);
      PrintPane(model, kPanes.at(key), o.raw);
      WriteStdout("\n");
    }
  }

  const std::string summary = result.report.Summary();
  if (!result.report.Answered()) {
    PrintError(summary);
    return kExitTransport;
  }
  std::cerr << summary << '\n';
  return kExitOk;
}

int RunTransform(const TransformOptions& o, bool encrypt) {
  std::string error;
  std::optional<Text> password = ResolvePassword(o.password, error);
  if (!password) {
    PrintError(error);
    return kExitUsage;
  }
  const int mode = kModes.at(o.mode);
  const std::string input = ReadStdin();
  WriteStdout(encrypt ? EncryptForSend(mode, input, *password)
                      : DecryptReply(mode, input, *password));
  return kExitOk;
}

}  // namespace

void AddSendCommands(CLI::App& app, std::vector<Command>& out) {
  auto send = std::make_shared<SendOptions>();
  CLI::App* s = app.add_subcommand(
      "send",
      "Run one send test and print the send transcript, the receive transcript and the "
      "decrypted reply");
  s->footer(
      "Exit status: 0 when the server answered (the HTTP status and times go to stderr), 1 when "
      "the input checks refused, 2 on bad usage, 3 when the exchange failed.");
  s->add_option("--url", send->url, "The request address");
  s->add_option("--method", send->method, "POST or GET (default: the settings' method, else POST)")
      ->transform(CLI::IsMember({"POST", "GET"}, CLI::ignore_case));
  s->add_option("--mode", send->mode,
                "plain, base64, rc4 or des (default: the settings' mode, else plain)")
      ->check(CLI::IsMember({"plain", "base64", "rc4", "des"}));
  s->add_option("--api", send->api, "Value of the fixed row api");
  s->add_option("--mutualkey", send->mutualkey,
                "Value of the fixed row mutualkey. Other users of this machine can see a command "
                "line: keep it in data.ini and its credential store and use --settings DIR");
  s->add_option("--session", send->session, "Value of the fixed row DRelkSeSsL");
  s->add_option("--param", send->params, "An own parameter row NAME=VALUE (up to 12, in order)");
  s->add_option("--fixed", send->fixed,
                "Value of the fixed row called NAME (NAME=VALUE); a name no row has fills row 7");
  s->add_option("--header", send->headers, "An extra header row NAME:VALUE (up to 3, in order)");
  s->add_option("--pane", send->pane, "Print only this pane, exactly: send, receive or decrypted")
      ->check(CLI::IsMember({"send", "receive", "decrypted"}));
  s->add_flag("--raw", send->raw, "Print the GBK bytes unchanged instead of UTF-8");
  s->add_flag("--show-password", send->showPassword,
              "Show the password in the transcript instead of ******");
  s->add_option("--settings", send->settingsDir,
                "Load data.ini and the credentials from DIR as the program does, before the "
                "options above apply");
  s->add_option("--catalogue", send->catalogue,
                "With --api: fill the own rows from the catalogue at this base address, as "
                "picking the API in the window does (with --settings DIR the built-in address "
                "is the default; --param rows still apply after it)");
  AddPasswordOptions(s, send->password);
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
        ->check(CLI::IsMember({"plain", "base64", "rc4", "des"}));
    AddPasswordOptions(t, options->password);
    out.push_back({t, [options, encrypt] { return RunTransform(*options, encrypt); }});
  }
}

}  // namespace drelk::cli

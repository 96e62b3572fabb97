// drelk-cli catalogue: the API names, or what picking one API fills into the own-parameter slots.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/wire_options.h"
#include "codec/charset.h"
#include "model/field_model.h"
#include "pipeline/report.h"

namespace drelk::cli {

namespace {

struct CatalogueOptions {
  std::optional<std::string> name;
  std::string settingsDir;
  std::optional<std::string> base;
  TrustCli trust;
  TimeLimitOptions limits;
};

// UTF-8 of a GBK text on one output line: backslash, tab, CR and LF written as \\, \t, \r, \n so
// that a value holding them cannot break the line format.
std::string OneLine(std::string_view gbk) {
  std::string out;
  for (char c : Utf8(gbk)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int RunCatalogue(const CatalogueOptions& o) {
  std::optional<Text> name;
  if (o.name && !(name = ArgText("NAME (the API name)", *o.name))) return kExitUsage;
  std::optional<Text> base;
  if (o.base && !(base = ArgText("--base", *o.base))) return kExitUsage;
  // --base and the limits given here, else [tester] of DIR/data.ini, else the built-in ones.
  std::optional<TesterSettings> tester;
  if (!o.settingsDir.empty()) tester = LoadTesterSettings(o.settingsDir + "/data.ini");

  FieldModel model;
  CatalogueEnv env;
  env.runDir = o.settingsDir;
  env.baseAddress = base ? *base : tester ? tester->catalogue : Text(kCatalogueBaseAddress);
  ApplyTimeLimits(o.limits, tester ? &*tester : nullptr, env.exchange);
  env.exchange.tls =
      TrustOf(o.trust, o.settingsDir.empty() ? TlsOptions{}
                                             : ReadTrustSettings(o.settingsDir + "/data.ini"));
  std::optional<ExchangeReport> first;
  env.onReport = [&first](const ExchangeReport& report) {
    if (!first) first = report;
    WarnIfUnverified(report);
  };

  if (name) {
    SelectApiAndLoad(model, env, *name);
  } else {
    FetchApiList(model, env);
  }
  if (first && !first->Answered()) {
    PrintError("the catalogue could not be fetched: " + ExchangeSummary(*first));
    return ExchangeExit(*first);
  }
  if (first && (first->httpStatus < 200 || first->httpStatus > 299))
    PrintError("the catalogue answered: " + ExchangeSummary(*first));

  if (!name) {
    for (const Text& item : model.Items(ctl::kApiChooser)) WriteStdout(OneLine(item) + "\n");
    return OkUnlessOutputFailed();
  }
  for (int k = 1; k <= 12; ++k) {
    const Text& slotName = model.TextRef(OwnName(k));
    const Text& slotValue = model.TextRef(OwnValue(k));
    if (slotName.empty() && slotValue.empty()) continue;
    WriteStdout(std::to_string(k) + "\t" + OneLine(slotName) + "\t" + OneLine(slotValue) + "\n");
  }
  return OkUnlessOutputFailed();
}

}  // namespace

void AddCatalogueCommand(CLI::App& app, std::vector<Command>& out) {
  auto options = std::make_shared<CatalogueOptions>();
  CLI::App* c = app.add_subcommand(
      "catalogue",
      "Print the catalogue's API names one per line, or with NAME the own-parameter slots that "
      "picking NAME fills, one \"SLOT<tab>NAME<tab>VALUE\" line per filled slot (UTF-8; "
      "backslash, tab, CR and LF written as \\\\, \\t, \\r, \\n)");
  c->add_option("NAME", options->name, "The API whose parameters to show (UTF-8)");
  c->add_option("--settings", options->settingsDir,
                "Apply the presets of DIR/pacr.ini, as the program does from its run directory, "
                "and [tester] catalogue, max_time and connect_timeout of DIR/data.ini unless "
                "given here")
      ->option_text("DIR");
  c->add_option("--base", options->base, "The catalogue server's base address")
      ->option_text("URL (default [tester] catalogue of --settings, else " +
                    std::string(kCatalogueBaseAddress) + ")");
  AddTimeLimitOptions(c, options->limits);
  AddTrustOptions(c, options->trust);
  out.push_back({c, [options] { return RunCatalogue(*options); }});
}

}  // namespace drelk::cli

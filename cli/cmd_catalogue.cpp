// drelk-cli catalogue: the API names, or what picking one API fills into the own-parameter slots.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/field_model.h"
#include "catalogue/catalogue.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"

namespace drelk::cli {

namespace {

struct CatalogueOptions {
  std::optional<std::string> name;
  std::string settingsDir;
  std::string base = kCatalogueBaseAddress;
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
  if (o.name) {
    ConvertReport conversion;
    name = TextOf(ConvertCharset(*o.name, "utf-8", "gbk", &conversion));
    if (conversion.invalidBytes || conversion.unmappableChars) {
      PrintError("the API name \"" + *o.name + "\" has characters GBK cannot hold");
      return kExitUsage;
    }
  }

  FieldModel model;
  CatalogueEnv env;
  env.runDir = o.settingsDir;
  env.baseAddress = o.base;
  std::optional<ExchangeReport> first;
  env.onReport = [&first](const ExchangeReport& report) {
    if (!first) first = report;
  };

  if (name) {
    SelectApiAndLoad(model, env, *name);
  } else {
    FetchApiList(model, env);
  }
  if (first && !first->Answered()) {
    PrintError("the catalogue could not be fetched: " + first->Summary());
    return kExitTransport;
  }
  if (first && (first->httpStatus < 200 || first->httpStatus > 299))
    PrintError("the catalogue answered: " + first->Summary());

  if (!name) {
    for (const Text& item : model.Items("组合框_api接口")) WriteStdout(OneLine(item) + "\n");
    return kExitOk;
  }
  for (int k = 1; k <= 12; ++k) {
    const Text& slotName = model.TextRef(OwnName(k));
    const Text& slotValue = model.TextRef(OwnValue(k));
    if (slotName.empty() && slotValue.empty()) continue;
    WriteStdout(std::to_string(k) + "\t" + OneLine(slotName) + "\t" + OneLine(slotValue) + "\n");
  }
  return kExitOk;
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
                "Apply the presets of DIR/pacr.ini, as the program does from its run directory")
      ->option_text("DIR");
  c->add_option("--base", options->base, "The catalogue server's base address")
      ->option_text("URL (default " + std::string(kCatalogueBaseAddress) + ")");
  out.push_back({c, [options] { return RunCatalogue(*options); }});
}

}  // namespace drelk::cli

// drelk-cli export har ID… -o FILE: history entries as a HAR 1.2 file.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "collection/export_har.h"
#include "model/files.h"
#include "model/history.h"
#include "pipeline/report.h"

namespace drelk::cli {

namespace {

struct ExportCliOptions {
  std::string kind;
  std::vector<int64_t> ids;
  std::string file;
};

int Run(const ExportCliOptions& o) {
  HistoryStore store(DefaultHistoryPath());
  std::vector<HistoryEntry> entries;
  for (int64_t id : o.ids) {
    HistoryEntry entry;
    const HistoryStatus status = store.Read(id, entry);
    if (status == HistoryStatus::NotFound) {
      PrintError("no history entry " + std::to_string(id) + " (see drelk-cli history list)");
      return kExitRefused;
    }
    if (status != HistoryStatus::Ok) {
      PrintError(HistoryProblemText(store.Problems()));
      return kExitInput;
    }
    entries.push_back(std::move(entry));
  }
  std::string why;
  const std::optional<std::string> har = HistoryEntriesToHar(entries, &why);
  if (!har) {
    PrintError("nothing written: " + why);
    return kExitRefused;
  }
  if (o.file == "-") {
    WriteStdout(*har);
    return OkUnlessOutputFailed();
  }
  if (!WriteFileAtomically(o.file, *har)) {
    PrintError("cannot write " + o.file + ": " + std::strerror(errno));
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace

void AddExportCommand(CLI::App& app, std::vector<Command>& out) {
  auto o = std::make_shared<ExportCliOptions>();
  CLI::App* sub = app.add_subcommand(
      "export", "History entries as a HAR 1.2 file: the requests as they went out");
  sub->add_option("KIND", o->kind, "har")->required()->check(CLI::IsMember({"har"}));
  sub->add_option("ID", o->ids, "The entries' ids (see history list)")->required();
  sub->add_option("-o,--output", o->file, "The HAR file (replaced); - for standard output")
      ->required();
  sub->footer(
      "drelk-cli import har reads the file back to the same requests. Header lines are written "
      "as they went out, credentials included. Exit status: 0 written, 1 no such entry or one "
      "whose wire record was cut (history_max_reply), 2 bad usage, 4 FILE could not be "
      "written, 6 the history could not be read.");
  out.push_back({sub, [o]() { return Run(*o); }});
}

}  // namespace drelk::cli

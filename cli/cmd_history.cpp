// drelk-cli history list|show|delete|clear|diff: the send tests recorded by the window and by
// drelk-cli send --record.
#include "cli/cmd_history.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/wire_options.h"
#include "codec/charset.h"
#include "model/control_names.h"
#include "model/history.h"
#include "model/line_diff.h"
#include "pipeline/report.h"

namespace drelk::cli {

namespace {

constexpr ExitStatus kExitNotFound = kExitRefused;  // no entry has that id

const std::map<std::string, HistoryPane> kPanes = {{"send", HistoryPane::Send},
                                                   {"receive", HistoryPane::Receive},
                                                   {"decrypted", HistoryPane::Decrypted},
                                                   {"wire", HistoryPane::Wire}};

// The headings `drelk-cli send` prints above its panes.
std::string_view PaneHeading(HistoryPane pane) {
  switch (pane) {
    case HistoryPane::Send:
      return ctl::kSendPane;
    case HistoryPane::Receive:
      return ctl::kReceivePane;
    case HistoryPane::Decrypted:
      return ctl::kDecryptedPane;
    case HistoryPane::Wire:
      return "wire";
  }
  return "";
}

struct ListOptions {
  int64_t limit = 20;
  int64_t offset = 0;
  std::string filter;
  bool json = false;
};

struct ShowOptions {
  int64_t id = 0;
  std::string pane;
  bool raw = false;
  bool hex = false;
};

struct DiffOptions {
  int64_t left = 0, right = 0;
  std::string pane = "decrypted";
  int context = 3;
  bool raw = false;
};

// Local time of an entry: "2024-05-01 10:22:33", or with `iso` "2024-05-01T10:22:33.123+08:00".
std::string LocalTime(int64_t ms, bool iso = false) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return std::to_string(ms);
  char buf[64];
  if (!iso) {
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
  }
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::string z = zone;
  if (z.size() == 5) z.insert(3, ":");
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms % 1000));
  return buf + std::string(millis) + z;
}

long long Ms(double seconds) {
  return static_cast<long long>(seconds * 1000 + 0.5);
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string StatusWord(const HistorySummary& s) {
  if (s.outcome == HistoryOutcome::Answered) return std::to_string(s.httpStatus);
  return HistoryOutcomeName(s.outcome);
}

// The history database cannot be used: read (kExitInput), or changed (kExitIo).
int Unavailable(const HistoryStore& store, ExitStatus status = kExitInput) {
  std::cerr << HistoryProblemText(store.Problems()) << '\n';
  return status;
}

int NotFound(int64_t id) {
  PrintError("no history entry " + std::to_string(id) + " (see drelk-cli history list)");
  return kExitNotFound;
}

// A problem that did not stop the call (a damaged file set aside) is said all the same.
void SayProblem(const HistoryStore& store) {
  if (!store.Problems().empty()) std::cerr << HistoryProblemText(store.Problems()) << '\n';
}

int RunList(const ListOptions& o) {
  const std::optional<Text> filter = ArgText("--filter", o.filter);
  if (!filter) return kExitUsage;
  HistoryStore store(DefaultHistoryPath());
  HistoryQuery query;
  query.filter = *filter;
  query.limit = o.limit;
  query.offset = o.offset;
  HistoryPage page;
  if (store.List(query, page) != HistoryStatus::Ok) return Unavailable(store);
  SayProblem(store);
  std::string out;
  if (o.json) {
    out = "[";
    for (size_t i = 0; i < page.rows.size(); ++i) {
      const HistorySummary& s = page.rows[i];
      out += i ? ",\n  {" : "\n  {";
      out += "\"id\": " + std::to_string(s.id);
      out += ", \"started\": " + JsonString(LocalTime(s.startedMs, true));
      out += ", \"started_ms\": " + std::to_string(s.startedMs);
      out += ", \"method\": " + JsonString(Utf8(s.method));
      out += ", \"api\": " + JsonString(Utf8(s.api));
      out += ", \"address\": " + JsonString(Utf8(s.address));
      out += ", \"mode\": " + JsonString(Utf8(s.modeName));
      out += ", \"http_status\": " + std::to_string(s.httpStatus);
      out += ", \"reply_bytes\": " + std::to_string(s.replyBytes);
      out += ", \"duration_ms\": " + std::to_string(Ms(s.runSeconds));
      out += ", \"outcome\": " + JsonString(HistoryOutcomeName(s.outcome));
      out += ", \"reason\": " + JsonString(Utf8(s.reason));
      out += ", \"source\": " + JsonString(Utf8(s.source)) + "}";
    }
    out += page.rows.empty() ? "]\n" : "\n]\n";
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "%6s  %-19s  %-6s  %9s  %10s  %8s  %s\n", "ID", "TIME",
                  "METHOD", "STATUS", "BYTES", "MS", "API  ADDRESS");
    out = line;
    for (const HistorySummary& s : page.rows) {
      std::snprintf(line, sizeof line, "%6lld  %-19s  %-6s  %9s  %10llu  %8lld  ",
                    static_cast<long long>(s.id), LocalTime(s.startedMs).c_str(),
                    Utf8(s.method).c_str(), StatusWord(s).c_str(),
                    static_cast<unsigned long long>(s.replyBytes), Ms(s.runSeconds));
      out += line + Utf8(s.api) + "  " + Utf8(s.address) + "\n";
    }
    const int64_t shown = static_cast<int64_t>(page.rows.size());
    if (o.offset + shown < page.total || o.offset > 0)
      std::cerr << "entries " << (shown ? o.offset + 1 : 0) << "-" << o.offset + shown << " of "
                << page.total << " (--limit N, --offset N)\n";
  }
  WriteStdout(out);
  return OkUnlessOutputFailed();
}

std::string RowsText(const char* label, const std::vector<HistoryRow>& rows, char sep) {
  std::string out;
  for (const HistoryRow& r : rows)
    out += std::string(label) + " " + std::to_string(r.row) + ": " + Utf8(r.name) + sep +
           Utf8(r.value) + "\n";
  return out;
}

std::string Details(const HistoryEntry& e) {
  std::string out = "id: " + std::to_string(e.id) + "\n";
  out += "started: " + LocalTime(e.startedMs) + "\n";
  out += "address: " + Utf8(e.address) + "\n";
  out += "method: " + Utf8(e.method) + "\n";
  out += "source: " + Utf8(e.source) + "\n";
  out += "mode: " + Utf8(e.modeName) + " (" + std::to_string(e.modeIndex) + ")\n";
  out += "api: " + Utf8(e.api) + "\n";
  out += RowsText("fixed", e.fixedRows, '=') + RowsText("own", e.ownRows, '=') +
         RowsText("header", e.headerRows, ':');
  out += "outcome: " + std::string(HistoryOutcomeName(e.outcome)) + ", " + Utf8(e.reason) + "\n";
  out += "http status: " + std::to_string(e.httpStatus) + "\n";
  out += "reply bytes: " + std::to_string(e.replyBytes) + "\n";
  out += "ms: run " + std::to_string(Ms(e.runSeconds)) + ", lookup " +
         std::to_string(Ms(e.lookupSeconds)) + ", connect " + std::to_string(Ms(e.connectSeconds)) +
         ", first byte " + std::to_string(Ms(e.firstByteSeconds)) + ", exchange " +
         std::to_string(Ms(e.totalSeconds)) + "\n";
  return out;
}

std::string CutNote(const HistoryPaneBytes& pane) {
  return "kept the first " + std::to_string(pane.bytes.size()) + " of " +
         std::to_string(pane.fullBytes) + " bytes";
}

int RunShow(const ShowOptions& o) {
  HistoryStore store(DefaultHistoryPath());
  HistoryEntry e;
  const HistoryStatus status = store.Read(o.id, e);
  if (status == HistoryStatus::NotFound) return NotFound(o.id);
  if (status != HistoryStatus::Ok) return Unavailable(store);
  SayProblem(store);
  // A pane as `drelk-cli send` prints it: UTF-8, the GBK bytes, or a hex dump of them.
  auto printPane = [&o](std::string_view bytes) {
    if (o.hex)
      WriteOutput(bytes, true);
    else
      WriteStdout(o.raw ? std::string(bytes) : Utf8(bytes));
  };
  if (!o.pane.empty()) {
    const HistoryPaneBytes& pane = e.Pane(kPanes.at(o.pane));
    printPane(pane.bytes);
    if (pane.Cut()) PrintError(o.pane + " pane: " + CutNote(pane));
    return OkUnlessOutputFailed();
  }
  auto text = [&o](const std::string& utf8) { return o.raw ? Gbk(utf8) : utf8; };
  WriteStdout(text(Details(e)));
  // The three panes `drelk-cli send` prints; the wire pane with --pane wire, as there.
  for (HistoryPane p : {HistoryPane::Send, HistoryPane::Receive, HistoryPane::Decrypted}) {
    const HistoryPaneBytes& pane = e.Pane(p);
    WriteStdout(text("=== " + std::string(PaneHeading(p)) + " ===\n"));
    printPane(pane.bytes);
    WriteStdout("\n");
    if (pane.Cut()) WriteStdout(text("(" + CutNote(pane) + ")\n"));
  }
  return OkUnlessOutputFailed();
}

int RunDelete(int64_t id) {
  HistoryStore store(DefaultHistoryPath());
  const HistoryStatus status = store.Delete(id);
  if (status == HistoryStatus::NotFound) return NotFound(id);
  if (status != HistoryStatus::Ok) return Unavailable(store, kExitIo);
  SayProblem(store);
  return kExitOk;
}

int RunClear() {
  HistoryStore store(DefaultHistoryPath());
  if (store.Clear() != HistoryStatus::Ok) return Unavailable(store, kExitIo);
  SayProblem(store);
  return kExitOk;
}

// A unified view of two entries' pane, `context` same lines around each change.
int RunDiff(const DiffOptions& o) {
  HistoryStore store(DefaultHistoryPath());
  HistoryEntry left, right;
  for (auto [id, entry] : {std::pair{o.left, &left}, std::pair{o.right, &right}}) {
    const HistoryStatus status = store.Read(id, *entry);
    if (status == HistoryStatus::NotFound) return NotFound(id);
    if (status != HistoryStatus::Ok) return Unavailable(store);
  }
  const HistoryPane pane = kPanes.at(o.pane);
  const Bytes& a = left.Pane(pane).bytes;
  const Bytes& b = right.Pane(pane).bytes;
  const std::vector<std::string_view> la = SplitLines(a), lb = SplitLines(b);
  const std::vector<LineDiffRow> rows = DiffLines(a, b);
  std::vector<bool> keep(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == LineDiffRow::Kind::Same) continue;
    const size_t from = i > static_cast<size_t>(o.context) ? i - o.context : 0;
    for (size_t k = from; k < rows.size() && k <= i + o.context; ++k) keep[k] = true;
  }
  auto text = [&o](std::string_view bytes) { return o.raw ? std::string(bytes) : Utf8(bytes); };
  std::string out =
      text(Gbk("--- #" + std::to_string(left.id) + " " + LocalTime(left.startedMs) + "\n+++ #" +
               std::to_string(right.id) + " " + LocalTime(right.startedMs) + "\n"));
  size_t changed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const LineDiffRow& r = rows[i];
    if (r.kind != LineDiffRow::Kind::Same) ++changed;
    if (!keep[i]) continue;
    if (i == 0 || !keep[i - 1])
      out += "@@ -" + std::to_string(r.left + 1) + " +" + std::to_string(r.right + 1) + " @@\n";
    if (r.kind == LineDiffRow::Kind::Same) out += "  " + text(la[r.left]) + "\n";
    if (r.left >= 0 && r.kind != LineDiffRow::Kind::Same) out += "- " + text(la[r.left]) + "\n";
    if (r.right >= 0 && r.kind != LineDiffRow::Kind::Same) out += "+ " + text(lb[r.right]) + "\n";
  }
  WriteStdout(out);
  std::cerr << (changed ? std::to_string(changed) + " rows differ" : std::string("no difference"))
            << '\n';
  return OkUnlessOutputFailed();
}

}  // namespace

void RecordSend(const SendRequest& request, const SendTranscript& result,
                const std::string& runDir) {
  const HistoryLimits limits =
      runDir.empty() ? HistoryLimits{} : ReadHistoryLimits(runDir + "/data.ini");
  // The store packs the panes from their pieces: a stage several panes show is kept once.
  std::optional<HistoryEntry> entry =
      EntryFromSend(request, result, limits.maxPaneBytes, PaneMaking::ByTheWriter);
  if (!entry) return;
  HistoryStore store(DefaultHistoryPath());
  int64_t id = 0;
  const HistoryStatus status = store.Add(*entry, limits, &id);
  SayProblem(store);
  if (status == HistoryStatus::Ok) std::cerr << "已记入历史记录 #" << id << '\n';
}

void AddHistoryCommand(CLI::App& app, std::vector<Command>& out) {
  CLI::App* h = app.add_subcommand(
      "history", "The recorded send tests: list, show, delete, clear, diff (newest first)");
  h->require_subcommand(1);
  h->footer(
      "The history is $XDG_DATA_HOME/drelk-tester/history.sqlite (default "
      "~/.local/share/drelk-tester/). Exit status: 0 done, 1 no such entry, 2 bad usage, 4 the "
      "history or standard output cannot be written, 6 the history cannot be read (the reason "
      "goes to stderr).");

  auto list = std::make_shared<ListOptions>();
  CLI::App* l = h->add_subcommand("list", "One line per send test, newest first");
  l->add_option("--limit", list->limit, "At most N entries (default 20; 0 for all)")
      ->check(CLI::NonNegativeNumber);
  l->add_option("--offset", list->offset, "Skip the N newest entries first")
      ->check(CLI::NonNegativeNumber);
  l->add_option("--filter", list->filter,
                "Only entries whose address, method, mode, api, status, reason or a row holds "
                "TEXT (letters in any case)");
  l->add_flag("--json", list->json, "A JSON array instead of text");

  auto show = std::make_shared<ShowOptions>();
  CLI::App* s = h->add_subcommand(
      "show", "An entry's details and panes (the bytes the window showed, password masked)");
  s->add_option("ID", show->id, "The entry's id (see history list)")->required();
  s->add_option("--pane", show->pane,
                "Print only this pane, exactly: send, receive, decrypted "
                "or wire")
      ->check(CLI::IsMember({"send", "receive", "decrypted", "wire"}));
  s->add_flag("--raw", show->raw, "Print the GBK bytes as stored instead of UTF-8");
  s->add_flag("--hex", show->hex,
              "Print each pane as a hex dump of its GBK bytes (offset, 16 bytes in hex, the "
              "printable bytes), as drelk-cli send --hex does");

  auto del = std::make_shared<int64_t>(0);
  CLI::App* d = h->add_subcommand("delete", "Remove one entry");
  d->add_option("ID", *del, "The entry's id")->required();

  CLI::App* c = h->add_subcommand("clear", "Remove every entry");

  auto diff = std::make_shared<DiffOptions>();
  CLI::App* f = h->add_subcommand("diff", "Compare a pane of two entries line by line");
  f->add_option("LEFT", diff->left, "The first entry's id")->required();
  f->add_option("RIGHT", diff->right, "The second entry's id")->required();
  f->add_option("--pane", diff->pane, "The pane to compare (default decrypted)")
      ->check(CLI::IsMember({"send", "receive", "decrypted", "wire"}));
  f->add_option("--context", diff->context, "Same lines shown around a change (default 3)")
      ->check(CLI::NonNegativeNumber);
  f->add_flag("--raw", diff->raw, "Print the lines as GBK bytes instead of UTF-8");

  out.push_back({h,
                 [=]() -> int {
                   if (l->parsed()) return RunList(*list);
                   if (s->parsed()) return RunShow(*show);
                   if (d->parsed()) return RunDelete(*del);
                   if (c->parsed()) return RunClear();
                   if (f->parsed()) return RunDiff(*diff);
                   PrintError("history wants list, show, delete, clear or diff");
                   return kExitUsage;
                 },
                 false});
}

}  // namespace drelk::cli

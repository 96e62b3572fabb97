// Our own options and state beyond the form's fields: data.ini section [tester], one table of
// keys with their defaults. Section [api] stays as the form writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/text.h"
#include "model/files.h"
#include "model/ini.h"

namespace drelk {

// drelk-mock listens here by default.
inline constexpr const char* kDefaultCatalogueAddress = "http://127.0.0.1:17380";

inline constexpr const char* kTesterSection = "tester";

// The most the history keys take; a larger value is taken as this, a count below 1 as the
// default. A pane keeps at most what an exchange takes of a reply.
inline constexpr int64_t kHistoryMostRows = int64_t{1} << 30;
inline constexpr int64_t kHistoryMostMb = int64_t{1} << 30;  // MiB: its bytes fit an int64_t
inline constexpr int64_t kHistoryMostReply = int64_t{256} << 20;
// The panes' font sizes that pane_font_size takes, in points.
inline constexpr int kPaneFontSmallest = 6, kPaneFontLargest = 48;

// The values of [tester]. A key that is missing, empty or not readable as its kind gives the
// default written beside it.
struct TesterSettings {
  double maxTimeSeconds = 0;                    // max_time: the whole exchange; 0: no limit
  std::optional<double> connectTimeoutSeconds;  // connect_timeout: none: 15 s (catalogue: 3 s)
  Text catalogue = kDefaultCatalogueAddress;    // catalogue: the catalogue's base address
  Text cacert;                                  // cacert: CA bundle for https; empty: the system's
  bool insecure = false;                        // insecure: 1 skips the https certificate check
  std::optional<int> windowWidth;               // window_width: none: the form's design size
  std::optional<int> windowHeight;              // window_height: none: the form's design size
  bool windowMaximized = false;                 // window_maximized
  bool history = true;                          // history: keep a history of exchanges
  int64_t historyMaxRows = 1000;                // history_max_rows: 1 .. kHistoryMostRows
  int64_t historyMaxMb = 500;                   // history_max_mb: 1 .. kHistoryMostMb
  int64_t historyMaxReply = 16777216;           // history_max_reply: bytes of a pane kept,
                                                // 1 .. kHistoryMostReply
  bool jsonView = false;                        // json_view: the decrypted pane's JSON view
  bool wrap = false;                            // wrap: the panes wrap long lines
  std::optional<int> paneFontSize;              // pane_font_size: points, kPaneFontSmallest ..
                                    // kPaneFontLargest; none: the desktop's fixed-width size
  Text windowState;  // window_state: the docks' places, sizes and floating states (base64)
  Text saveFolder;   // save_folder: where "保存到文件…" last saved

  bool operator==(const TesterSettings&) const = default;
};

// One key of the table: its name in [tester] and its default as the file would hold it ("" for
// none).
struct TesterKey {
  const char* name;
  const char* defaultText;
};

// Every key, in the order a save writes them.
const std::vector<TesterKey>& TesterKeys();

// [tester] of a parsed data.ini, in one pass.
TesterSettings ReadTesterSettings(const IniDocument& dataIni);

// Every key of the table into `dataIni` as a change; other keys and sections stay.
void WriteTesterSettings(IniDocument& dataIni, const TesterSettings& settings);

// [tester] of the data.ini at `dataIniPath`; the defaults when it is missing or not a regular
// file.
TesterSettings LoadTesterSettings(const std::string& dataIniPath);

// Writes every key of the table into the data.ini at `dataIniPath` in one replacement, keeping
// everything else of the file. False, changing nothing, when it cannot be done; errno says why.
bool SaveTesterSettings(const std::string& dataIniPath, const TesterSettings& settings,
                        LinkHandling* links = nullptr);

// A number of seconds as [tester] holds it: a non-negative finite decimal number, full-width
// digits and blanks around it allowed; nothing for any other text.
std::optional<double> SecondsFromText(const Text& text);

// Seconds as [tester] writes them: decimal, no trailing zeros, at most three decimals.
Text SecondsToText(double seconds);

// Seconds of a setting as the milliseconds of an exchange option, rounded up so that a tiny limit
// never becomes none; 0 for 0 or less.
long SecondsToMs(double seconds);

}  // namespace drelk

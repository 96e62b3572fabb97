// Pieces the drelk-cli subcommands share: the password options, binary standard input/output.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/io.h"
#include "codec/text.h"
#include "model/tester_settings.h"
#include "net/http_exchange.h"
#include "pipeline/password_source.h"

namespace drelk::cli {

// The exit statuses of every drelk-cli command, one meaning each (README, "Exit statuses").
enum ExitStatus : int {
  kExitOk = 0,             // done (send, fetch: the server answered, whatever its HTTP status)
  kExitRefused = 1,        // the input was refused, or the checks a command makes failed
  kExitUsage = 2,          // bad usage: an unknown option, a missing or unconvertible argument
  kExitTransport = 3,      // the exchange failed: nothing answered, a time-out, a broken reply
  kExitIo = 4,             // an output or a file could not be written (standard output included)
  kExitStageFault = 5,     // --stages: a decoding stage named a fault in its input
  kExitInput = 6,          // an input file, standard input or a collection could not be read
  kExitListen = 7,         // a listening address could not be taken
  kExitInterrupted = 130,  // Ctrl+C (SIGINT) ended the run, which stopped cleanly (load)
};

// The table above as the help shows it.
extern const char* const kExitStatusHelp;

// The status of a command whose work was one exchange: when the server answered, kExitOk (or
// kExitIo when standard output failed meanwhile); kExitInput when the CA file could not be read;
// else kExitTransport.
ExitStatus ExchangeExit(const ExchangeReport& report);

// kExitOk, or kExitIo when a write to standard output failed during this run (its reason was
// printed then): the end of a command that writes as it goes.
ExitStatus OkUnlessOutputFailed();

using PasswordOptions = PasswordSources;

// --password-file FILE, --password TEXT (visible to other users; the help says so). The password
// itself comes from ResolvePassword.
void AddPasswordOptions(CLI::App* sub, PasswordOptions& options);

// All of standard input, in one buffer; false (the reason printed) when it cannot be read: exit
// with kExitInput.
bool ReadStdin(ByteBuffer& out);
// Writes bytes to standard output as they are, no newline added; false (the reason printed the
// first time) when the output cannot take them.
bool WriteStdout(std::string_view bytes);
// Flushes what went to standard output through stdio; false (the reason printed the first time,
// and noted for OkUnlessOutputFailed) when it cannot be written.
bool FlushStdio();

// A one-line error on stderr: "drelk-cli: " + message.
void PrintError(std::string_view message);

// The GBK text of a command-line argument, which comes as UTF-8. Invalid UTF-8, or a character
// GBK cannot hold: nothing, after a line on stderr that names `option` (never the value, which
// may be a credential).
std::optional<Text> ArgText(std::string_view option, const std::string& utf8);

// The same for each of a repeated option's values, into `out`; false after the first refusal.
bool ArgTexts(std::string_view option, const std::vector<std::string>& utf8,
              std::vector<Text>& out);

// The PasswordCheck::Strict password, or nothing after its reason on stderr, with `*failed` the
// status to exit with: kExitInput when the password file cannot be read, else kExitUsage.
std::optional<Text> ResolvePasswordOrSay(const PasswordOptions& options, bool* given = nullptr,
                                         ExitStatus* failed = nullptr);

// --max-time SECONDS and --connect-timeout SECONDS, as curl users know them (fractions allowed).
struct TimeLimitOptions {
  std::optional<double> maxTime;         // the whole exchange; 0: no limit
  std::optional<double> connectTimeout;  // 0: libcurl's own limit
};
void AddTimeLimitOptions(CLI::App* sub, TimeLimitOptions& options);

// The time limits of one exchange: each option given on the command line, else the value of
// [tester] in the --settings folder's data.ini (`tester`, when one was read), else what `options`
// already holds.
void ApplyTimeLimits(const TimeLimitOptions& given, const TesterSettings* tester,
                     ExchangeOptions& options);

}  // namespace drelk::cli

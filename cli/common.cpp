#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "codec/charset.h"

namespace drelk::cli {

void AddPasswordOptions(CLI::App* sub, PasswordOptions& options) {
  sub->add_option("--password-file", options.file,
                  "Read the password from FILE (UTF-8; one trailing newline is dropped)");
  sub->add_option("--password", options.text,
                  "The password itself. Other users of this machine can see a command line: "
                  "prefer --password-file or the environment variable DRELK_PASSWORD");
}

bool ReadStdin(ByteBuffer& out) {
  std::string error;
  if (ReadAll(STDIN_FILENO, out, error)) return true;
  PrintError("standard input: " + error);
  return false;
}

const char* const kExitStatusHelp =
    "Exit status, the same for every command: 0 done (send, fetch: the server answered, "
    "whatever its HTTP status); 1 the input was refused, or the checks a command makes failed; "
    "2 bad usage; 3 the exchange failed; 4 an output or a file could not be written; 5 --stages: "
    "a decoding stage named a fault; 6 an input file, standard input or a collection could not "
    "be read; 7 a listening address could not be taken; 130 interrupted by Ctrl+C (load).";

namespace {
bool stdoutFailed = false;  // a write to standard output failed: later ones are not tried
}  // namespace

bool WriteStdout(std::string_view bytes) {
  if (stdoutFailed) return false;
  std::string error;
  if (WriteAll(STDOUT_FILENO, bytes, error)) return true;
  stdoutFailed = true;
  PrintError("standard output: " + error);
  return false;
}

bool FlushStdio() {
  if (stdoutFailed) return false;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  stdoutFailed = true;
  PrintError(std::string("standard output: write: ") + std::strerror(errno));
  return false;
}

ExitStatus OkUnlessOutputFailed() {
  return stdoutFailed ? kExitIo : kExitOk;
}

void PrintError(std::string_view message) {
  std::cerr << "drelk-cli: " << message << '\n';
}

std::optional<Text> ArgText(std::string_view option, const std::string& utf8) {
  ConvertReport report;
  Text gbk = ConvertCharset(utf8, "utf-8", "gbk", &report);
  if (report.invalidBytes) {
    PrintError(std::string(option) + ": not valid UTF-8");
  } else if (report.unmappableChars || report.unknownCharset) {
    PrintError(std::string(option) + ": has a character GBK cannot hold");
  } else {
    return gbk;
  }
  return std::nullopt;
}

bool ArgTexts(std::string_view option, const std::vector<std::string>& utf8,
              std::vector<Text>& out) {
  out.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    std::string name = std::string(option);
    if (utf8.size() > 1)
      name += " (" + std::to_string(i + 1) + " of " + std::to_string(utf8.size()) + ")";
    std::optional<Text> text = ArgText(name, utf8[i]);
    if (!text) return false;
    out.push_back(std::move(*text));
  }
  return true;
}

std::optional<Text> ResolvePasswordOrSay(const PasswordOptions& options, bool* given,
                                         ExitStatus* failed) {
  std::string error;
  bool unreadable = false;
  std::optional<Text> password =
      ResolvePassword(options, error, given, PasswordCheck::Strict, &unreadable);
  if (!password) PrintError(error);
  if (failed) *failed = unreadable ? kExitInput : kExitUsage;
  return password;
}

ExitStatus ExchangeExit(const ExchangeReport& report) {
  if (report.Answered()) return OkUnlessOutputFailed();
  // A CA file that could not be read, or was refused unread for its size, is an input file.
  const bool caUnreadable =
      (report.cause == ExchangeReport::Cause::CaFileUnusable && report.figure != 0) ||
      report.cause == ExchangeReport::Cause::CaFileTooLarge;
  return caUnreadable ? kExitInput : kExitTransport;
}

void AddTimeLimitOptions(CLI::App* sub, TimeLimitOptions& options) {
  sub->add_option("--max-time", options.maxTime,
                  "Give up an exchange after SECONDS in all, connecting included (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("SECONDS");
  sub->add_option("--connect-timeout", options.connectTimeout,
                  "Give up connecting after SECONDS (default 15; 0: libcurl's own 300 s)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("SECONDS");
}

void ApplyTimeLimits(const TimeLimitOptions& given, const TesterSettings* tester,
                     ExchangeOptions& options) {
  if (given.maxTime) {
    options.maxTimeMs = SecondsToMs(*given.maxTime);
  } else if (tester) {
    options.maxTimeMs = SecondsToMs(tester->maxTimeSeconds);
  }
  if (given.connectTimeout) {
    options.connectTimeoutMs = SecondsToMs(*given.connectTimeout);
  } else if (tester && tester->connectTimeoutSeconds) {
    options.connectTimeoutMs = SecondsToMs(*tester->connectTimeoutSeconds);
  }
}

}  // namespace drelk::cli

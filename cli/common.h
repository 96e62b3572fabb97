// Pieces the drelk-cli subcommands share: the password options, binary standard input/output.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "codec/text.h"

namespace drelk::cli {

struct PasswordOptions {
  std::string file;
  std::optional<std::string> text;
};

// --password-file FILE, --password TEXT (visible to other users; the help says so).
void AddPasswordOptions(CLI::App* sub, PasswordOptions& options);

// The password as GBK: from --password-file (its bytes, one trailing newline dropped, taken as
// UTF-8), else --password, else DRELK_PASSWORD. Nothing given: the empty password, with
// `*given` false. An unreadable file sets `error` and returns nothing.
std::optional<Text> ResolvePassword(const PasswordOptions& options, std::string& error,
                                    bool* given = nullptr);

// All of standard input as bytes.
std::string ReadStdin();
// Writes bytes to standard output as they are, no newline added.
void WriteStdout(std::string_view bytes);

// A one-line error on stderr: "drelk-cli: " + message.
void PrintError(std::string_view message);

}  // namespace drelk::cli

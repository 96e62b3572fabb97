#include "cli/common.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "codec/charset.h"

namespace drelk::cli {

void AddPasswordOptions(CLI::App* sub, PasswordOptions& options) {
  sub->add_option("--password-file", options.file,
                  "Read the password from FILE (UTF-8; one trailing newline is dropped)");
  sub->add_option("--password", options.text,
                  "The password itself. Other users of this machine can see a command line: "
                  "prefer --password-file or the environment variable DRELK_PASSWORD");
}

std::optional<Text> ResolvePassword(const PasswordOptions& options, std::string& error,
                                    bool* given) {
  if (given) *given = true;
  std::string utf8;
  if (!options.file.empty()) {
    std::ifstream in(options.file, std::ios::binary);
    if (!in) {
      error = "cannot read the password file " + options.file;
      return std::nullopt;
    }
    utf8.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
    if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
  } else if (options.text) {
    utf8 = *options.text;
  } else if (const char* env = std::getenv("DRELK_PASSWORD")) {
    utf8 = env;
  } else if (given) {
    *given = false;
  }
  return TextOf(Gbk(utf8));
}

std::string ReadStdin() {
  std::ostringstream buffer;
  buffer << std::cin.rdbuf();
  return buffer.str();
}

void WriteStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void PrintError(std::string_view message) {
  std::cerr << "drelk-cli: " << message << '\n';
}

}  // namespace drelk::cli

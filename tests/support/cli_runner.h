// Runs the built drelk-cli as a process, and other small helpers of process-level tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"

namespace drelk::test {

struct CliRun {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out, err;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ShellQuote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs drelk-cli with `args`, `input` on standard input, in an environment without
// DRELK_PASSWORD to which `env` ("NAME=VALUE ...") is added. `dir` holds the files of the
// three streams.
inline CliRun RunCli(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::string& input = "", const std::string& env = "") {
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::string cmd =
      "env -u DRELK_PASSWORD " + env + " " + ShellQuote(drelk::test::BinDir() + "/drelk-cli");
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " <" + ShellQuote((dir / "in").string()) + " >" + ShellQuote((dir / "out").string()) +
         " 2>" + ShellQuote((dir / "err").string());
  CliRun r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFileBytes(dir / "out");
  r.err = ReadFileBytes(dir / "err");
  return r;
}

// Runs `script` with bash from a file in `dir` (so nothing is quoted twice), standard input
// empty, in an environment without proxy variables.
inline CliRun RunBash(const std::filesystem::path& dir, const std::string& script) {
  std::ofstream(dir / "script.sh", std::ios::binary) << script << "\n";
  std::string cmd =
      "env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY "
      "bash " +
      ShellQuote((dir / "script.sh").string()) + " </dev/null >" +
      ShellQuote((dir / "out").string()) + " 2>" + ShellQuote((dir / "err").string());
  CliRun r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFileBytes(dir / "out");
  r.err = ReadFileBytes(dir / "err");
  return r;
}

// A loopback port that was free a moment ago: nothing listens there (0 when none was found).
inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A loopback port where a connection is refused for as long as this process runs: the socket is
// bound but never listened on, and stays open, so no test running beside this one can take the
// port meanwhile (0 when none was found).
inline int RefusingLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return 0;
  }
  return ntohs(addr.sin_port);  // fd is kept on purpose
}

}  // namespace drelk::test

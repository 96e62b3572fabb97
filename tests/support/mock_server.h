// Runs the real drelk-mock binary for a test: on a free loopback port, its stdout collected.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"

extern char** environ;

namespace drelk::test {

class MockServer {
 public:
  // Starts <build>/bin/drelk-mock --port 0 `args...` with the environment plus `env`, and waits
  // (up to 10 s) for its "listening on" line. port() is 0 when it did not come up.
  explicit MockServer(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {drelk::test::BinDir() + "/drelk-mock", "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envp.push_back(entry);
    }
    for (const auto& [k, v] : env) envp.push_back(k + "=" + v);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envp) ev.push_back(e.data());
    ev.push_back(nullptr);
    int rc = posix_spawn(&pid_, av[0], &actions, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n <= 0) continue;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<size_t>(n));
        changed_.notify_all();
      }
      close(fd);
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    });
    const std::string prefix = "drelk-mock listening on ";
    if (!WaitOutput(prefix, std::chrono::seconds(10))) return;
    std::string out = Output();
    size_t at = out.find(prefix) + prefix.size();
    tls_ = out.compare(at, 8, "https://") == 0;
    at += tls_ ? 8 : 7;  // past the scheme
    size_t slash = out.find('/', at);
    size_t colon = out.rfind(':', slash);
    if (slash != std::string::npos && colon != std::string::npos && colon > at)
      port_ = std::stoi(out.substr(colon + 1, slash - colon - 1));
  }

  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  ~MockServer() { Stop(); }

  // Sends SIGTERM and waits for the exit (SIGKILL after 10 s). Gives the wait status, or -1 when
  // nothing ran.
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (waitpid(pid_, &status_, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status_, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The https address of a mock started with --tls-cert, under a host name its certificate may
  // or may not hold.
  std::string httpsBase(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  bool tls() const { return tls_; }

  // Everything the mock wrote on stdout so far.
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  // Output after `from` bytes, so a test can look at what one request printed.
  std::string OutputFrom(size_t from) {
    std::lock_guard lock(mutex_);
    return from < output_.size() ? output_.substr(from) : std::string();
  }

  // Waits until stdout holds `needle` (true) or the time-out passes or stdout closes (false).
  bool WaitOutput(const std::string& needle,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return output_.find(needle) != std::string::npos || closed_;
    }) && output_.find(needle) != std::string::npos;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool closed_ = false;
};

}  // namespace drelk::test

// A throwaway Secret Service for tests: a private D-Bus session bus and gnome-keyring-daemon
// with a fresh, unlocked keyring under a temporary HOME. The user's own keyring is never seen.
//
//   KeyringSession keyring;
//   if (!keyring.Start()) GTEST_SKIP() << keyring.Problem();
//   keyring.Export();  // this process now talks to the throwaway bus
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace drelk::test {

class KeyringSession {
 public:
  KeyringSession() = default;
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;
  ~KeyringSession() { Stop(); }

  // True when the bus and the keyring run and the keyring owns org.freedesktop.secrets.
  bool Start() {
    if (!Which("gnome-keyring-daemon") || !Which("dbus-daemon") || !Which("dbus-send")) {
      problem_ = "gnome-keyring-daemon, dbus-daemon or dbus-send is not installed";
      return false;
    }
    char tmpl[] = "/tmp/drelk-keyring-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    root_ = tmpl;
    home_ = root_ + "/home";
    runtime_ = root_ + "/run";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);

    int out[2];
    if (pipe(out) != 0) return Fail("no pipe");
    busPid_ = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, out[1]);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (busPid_ <= 0 || line.empty()) return Fail("dbus-daemon did not start");
    address_ = line;

    int in[2];
    if (pipe(in) != 0) return Fail("no pipe");
    keyringPid_ = Spawn(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    close(in[0]);
    const char password[] = "throwaway";
    bool wrote = write(in[1], password, sizeof password - 1) > 0;
    close(in[1]);
    if (keyringPid_ <= 0 || !wrote) return Fail("gnome-keyring-daemon did not start");

    for (int tries = 0; tries < 100; ++tries) {
      if (ServiceOwned()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Fail("the keyring never took org.freedesktop.secrets");
  }

  // Points this process (HOME, XDG_*, the session bus) at the throwaway session.
  void Export() const {
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  void Stop() {
    for (pid_t* pid : {&keyringPid_, &busPid_}) {
      if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      root_.clear();
    }
  }

  // Runs `secret-tool` (or any client) against the throwaway bus; its standard output.
  std::string Run(const std::vector<std::string>& argv) const {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = Spawn(argv, -1, out[1]);
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
  }

  const std::string& Problem() const { return problem_; }
  const std::string& Home() const { return home_; }

 private:
  static bool Which(const char* tool) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
    return false;
  }

  bool Fail(const char* why) {
    problem_ = why;
    Stop();
    return false;
  }

  bool ServiceOwned() const {
    std::string reply =
        Run({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"});
    return reply.find("boolean true") != std::string::npos;
  }

  // Starts `argv` with the throwaway environment; stdin/stdout from the given descriptors
  // (-1: /dev/null). Standard error goes to /dev/null: the daemons are chatty.
  pid_t Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) const {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    dup2(stdinFd >= 0 ? stdinFd : null, 0);
    dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    unsetenv("DISPLAY");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }

  std::string root_, home_, runtime_, address_, problem_;
  pid_t busPid_ = -1, keyringPid_ = -1;
};

}  // namespace drelk::test

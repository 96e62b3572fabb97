// drelk-cli secret set|delete: the "secret:NAME" credentials of a collection's environments.
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "model/collection_secrets.h"

namespace drelk::cli {

namespace {

struct SecretOptions {
  std::string name;
  std::string collection = ".";
};

// Echo off on the terminal for as long as it lives; restored even when reading fails.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// The value: typed on the terminal without echo, or all of standard input; one trailing line end
// dropped. Nothing after its reason on stderr.
std::optional<std::string> ReadValue(const std::string& name) {
  std::string value;
  if (isatty(STDIN_FILENO)) {
    std::cerr << "Value of secret " << name << ": " << std::flush;
    EchoOff quiet(STDIN_FILENO);
    if (!quiet.Active()) {
      PrintError("the terminal's echo cannot be turned off; pipe the value into standard input");
      return std::nullopt;
    }
    const bool got = static_cast<bool>(std::getline(std::cin, value));
    std::cerr << "\n";
    if (!got) {
      PrintError("no value typed");
      return std::nullopt;
    }
  } else {
    ByteBuffer in;
    if (!ReadStdin(in)) return std::nullopt;
    value.assign(in.view());
    if (value.ends_with('\n')) value.pop_back();
  }
  if (value.ends_with('\r')) value.pop_back();
  return value;
}

bool NameOk(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// The collection root as the runner names it (absolute, links resolved); nothing after the
// reason when it is not a folder.
std::optional<std::string> RootOf(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) {
    PrintError("--collection " + dir + std::string(": not a folder") +
               (ec ? ": " + ec.message() : ""));
    return std::nullopt;
  }
  return root.string();
}

int RunSecret(const SecretOptions& o, bool set) {
  if (!NameOk(o.name)) {
    PrintError("a secret's name must not be empty or hold control characters");
    return kExitUsage;
  }
  const std::optional<std::string> root = RootOf(o.collection);
  if (!root) return kExitInput;
  CollectionSecrets secrets;
  if (!set) {
    if (!secrets.Erase(*root, o.name)) {
      PrintError("no secret " + o.name + " for the collection " + *root);
      return kExitRefused;
    }
    WriteStdout("deleted secret " + o.name + " of " + *root + "\n");
    return OkUnlessOutputFailed();
  }
  std::optional<std::string> value = ReadValue(o.name);
  if (!value) return kExitInput;
  if (value->empty()) {
    PrintError("an empty value is not stored");
    return kExitRefused;
  }
  const bool stored = secrets.Store(*root, o.name, *value);
  value->assign(value->size(), '\0');
  if (!stored) {
    PrintError("the credential store did not take the secret");
    return kExitIo;
  }
  WriteStdout("stored secret " + o.name + " for " + *root + "\n");
  return OkUnlessOutputFailed();
}

}  // namespace

void AddSecretCommand(CLI::App& app, std::vector<Command>& out) {
  CLI::App* sub = app.add_subcommand(
      "secret",
      "Store or delete a collection's secret (\"secret:NAME\" in environments/*.toml) in the "
      "credential store the window uses (Secret Service, else the encrypted file), filed under "
      "the collection folder's path");
  sub->require_subcommand(1);
  for (bool set : {true, false}) {
    auto o = std::make_shared<SecretOptions>();
    CLI::App* cmd = sub->add_subcommand(
        set ? "set" : "delete",
        set ? "Store secret NAME: the value is typed without echo, or read from standard input "
              "(never from an argument)"
            : "Delete secret NAME");
    cmd->add_option("NAME", o->name, "The secret's name")->required();
    cmd->add_option("--collection", o->collection, "The collection folder (default: .)");
    out.push_back({cmd, [o, set] { return RunSecret(*o, set); }});
  }
}

}  // namespace drelk::cli

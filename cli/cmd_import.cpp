// drelk-cli import curl|har FILE -o DIR: send test files from a curl line or a HAR file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"
#include "collection/environment.h"
#include "collection/import_curl.h"
#include "collection/import_har.h"
#include "collection/test_file.h"
#include "model/collection_secrets.h"
#include "model/files.h"

namespace drelk::cli {

namespace {

namespace fs = std::filesystem;

struct ImportCliOptions {
  std::string kind;  // curl or har
  std::string file;
  std::string dir;
  std::string mode;
  std::string env;  // --env NAME
  PasswordOptions password;
};

// A file name from the api: letters, digits, "-", "_", "." and characters beyond ASCII kept,
// anything else "_"; "test" for an empty or dot-only api.
std::string NameOf(const std::string& api) {
  std::string name;
  for (unsigned char c : api) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c >= 0x80;
    name += keep ? static_cast<char>(c) : '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "test";
  if (name.size() > 120) name.resize(120);  // within a file name's 255 bytes, suffixes included
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
    name.pop_back();  // no character cut in two
  if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  return name.empty() ? "test" : name;
}

// Writes `test` as NAME.drelk.toml in `dir`, NAME-2, NAME-3 … when the name is taken: the file
// is written beside under a temporary name and linked to its name, which fails rather than
// replace a file that is there. The path written, or nothing after the reason on stderr.
std::optional<fs::path> WriteNew(const fs::path& dir, const SendTest& test) {
  const fs::path temporary = dir / (".drelk-import-" + std::to_string(getpid()) + ".tmp");
  std::string error;
  if (!SaveSendTest(temporary, test, &error)) {
    PrintError("cannot write a test file in " + dir.string() + ": " + error);
    return std::nullopt;
  }
  const std::string base = NameOf(test.api);
  std::optional<fs::path> written;
  for (int n = 1; n < 10000 && !written; ++n) {
    const fs::path target =
        dir / (base + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(kSendTestSuffix));
    if (link(temporary.c_str(), target.c_str()) == 0) {
      written = target;
    } else if (errno != EEXIST) {
      PrintError("cannot write " + target.string() + ": " + std::strerror(errno));
      break;
    }
  }
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT)
    PrintError("cannot remove " + temporary.string() + ": " + std::strerror(errno));
  if (!written) PrintError("no free file name for " + base + " in " + dir.string());
  return written;
}

// The environment --env names, at the root of the output folder: read when it is there (its
// password stands in for one not given), to be made when it is not.
struct EnvironmentTarget {
  fs::path root;  // the output folder, absolute, links resolved
  fs::path file;  // environments/NAME.toml
  std::optional<Environment> env;
};

// The mutualkey into the credential the environment names for it: its secret: (stored now), or a
// new secret NAME-mutualkey that a new line of the file names. An env: or file: credential is not
// changed. False after the reason on stderr when it could not be kept.
bool KeepMutualkey(EnvironmentTarget& target, const std::string& name, const std::string& utf8,
                   CollectionSecrets& secrets) {
  std::string secret = name + "-mutualkey";
  const std::optional<CredentialRef>& ref = target.env ? target.env->mutualkey : std::nullopt;
  if (ref && ref->kind != CredentialRef::Kind::Secret) {
    PrintError(target.file.string() + " takes the mutualkey from " +
               (ref->kind == CredentialRef::Kind::Env ? "env:" : "file:") + ref->name +
               ", which is left as it is: the imported mutualkey is not kept");
    return false;
  }
  if (ref) secret = ref->name;
  const Bytes value = Gbk(utf8);
  if (std::optional<Bytes> held = secrets.Lookup(target.root.string(), secret)) {
    if (*held == value) return true;
    PrintError("secret " + secret +
               " already holds another mutualkey: left as it is (drelk-cli "
               "secret set " +
               secret + " --collection " + target.root.string() + " changes it)");
    return false;
  }
  if (!secrets.Store(target.root.string(), secret, value)) {
    PrintError("the credential store did not take secret " + secret);
    return false;
  }
  if (ref) {
    std::cerr << "mutualkey 已存入集合的凭据 secret:" << secret << '\n';
    return true;
  }
  // A key before the first table of a TOML file belongs to the top level: the new line goes
  // first, and the file's own lines, comments included, stay as they are.
  std::string text;
  if (target.env) {
    int err = 0;
    std::optional<std::string> old = TryReadRegularFile(target.file.string(), &err);
    if (!old) {
      PrintError("cannot read " + target.file.string() + ": " + std::strerror(err));
      return false;
    }
    text = std::move(*old);
  }
  text = "mutualkey = \"secret:" + secret + "\"\n" + text;
  std::error_code ec;
  fs::create_directories(target.file.parent_path(), ec);
  if (ec || !WriteFileAtomically(target.file.string(), text, 0644)) {
    PrintError("cannot write " + target.file.string() + ": " +
               (ec ? ec.message() : std::strerror(errno)));
    return false;
  }
  std::cerr << "mutualkey 已存入集合的凭据 secret:" << secret << "，" << target.file.string()
            << " 里写明了它\n";
  return true;
}

void SayNotes(const std::vector<std::string>& notes, const std::string& prefix = "") {
  for (const std::string& note : notes) std::cerr << prefix << note << '\n';
}

int Run(const ImportCliOptions& o) {
  ExitStatus unresolved = kExitUsage;
  bool given = false;
  std::optional<Text> password = ResolvePasswordOrSay(o.password, &given, &unresolved);
  if (!password) return unresolved;
  std::error_code ec;
  fs::create_directories(o.dir, ec);
  if (ec || !fs::is_directory(o.dir)) {
    PrintError("cannot make the folder " + o.dir + (ec ? ": " + ec.message() : ""));
    return kExitIo;
  }
  CollectionSecrets secrets;
  std::optional<EnvironmentTarget> target;
  if (!o.env.empty()) {
    target.emplace();
    target->root = fs::canonical(o.dir, ec);
    target->file = target->root / "environments" / (o.env + ".toml");
    if (fs::exists(target->file, ec)) {
      std::string error;
      target->env = LoadEnvironment(target->root, target->root, o.env, &error);
      if (!target->env) {
        PrintError("environment " + o.env + ": " + error);
        return kExitInput;
      }
      if (!given && target->env->password) {
        const CollectionSecretLookup lookup = [&secrets](const std::string& root,
                                                         const std::string& name) {
          return secrets.Lookup(root, name);
        };
        std::optional<Secret> fromEnv =
            ResolveCredential(*target->env->password, target->root, lookup, &error);
        if (fromEnv)
          password = Text(fromEnv->Reveal());
        else
          PrintError("environment " + o.env + ": the password: " + error);
      }
    }
  }
  ImportOptions options;
  options.password = *password;
  if (!o.mode.empty()) options.mode = CipherModeFromName(o.mode);

  ByteBuffer input;
  if (o.file == "-") {
    if (!ReadStdin(input)) return kExitInput;
  } else {
    std::string error;
    if (!ReadFile(o.file, input, error)) {
      PrintError("cannot read " + o.file + ": " + error);
      return kExitInput;
    }
  }
  std::vector<ImportResult> tests;
  if (o.kind == "curl") {
    ImportResult r = ImportCurlCommand(input, options);
    if (!r.Ok()) {
      PrintError("nothing imported: " + r.refusal);
      return kExitRefused;
    }
    tests.push_back(std::move(r));
  } else {
    HarImport har = ImportHar(input, options);
    if (!har.refusal.empty()) {
      PrintError("nothing imported: " + har.refusal);
      return kExitRefused;
    }
    SayNotes(har.notes);
    if (har.tests.empty()) {
      PrintError("nothing imported: no entry carries &parameter=");
      return kExitRefused;
    }
    tests = std::move(har.tests);
  }

  std::string mutualkey;
  std::vector<std::string> variables;
  for (const ImportResult& r : tests) {
    const std::optional<fs::path> path = WriteNew(o.dir, r.test);
    if (!path) return kExitIo;
    std::cout << path->string() << '\n';
    SayNotes(r.notes, "  " + path->filename().string() + ": ");
    if (mutualkey.empty()) mutualkey = r.mutualkey;
    if (!r.mutualkey.empty() && r.mutualkey != mutualkey)
      PrintError(path->filename().string() + ": another mutualkey than the first test's, not kept");
    for (const TestRow& v : r.variables)
      if (std::find(variables.begin(), variables.end(), v.name) == variables.end())
        variables.push_back(v.name);
  }
  if (!mutualkey.empty() && target && !KeepMutualkey(*target, o.env, mutualkey, secrets))
    return kExitIo;
  if (!mutualkey.empty() && !target)
    std::cerr
        << "mutualkey 未写入测试文件：把它存入集合的凭据（drelk-cli secret set NAME "
           "--collection DIR），并在 environments/ENV.toml 里写 mutualkey = \"secret:NAME\"\n";
  for (const std::string& v : variables)
    std::cerr << "协议头的值写成了 {{" << v << "}}：在 environments/ENV.toml 的 [vars] 里给出 " << v
              << " = \"…\"\n";
  return std::cout.flush() ? kExitOk : kExitIo;
}

}  // namespace

void AddImportCommand(CLI::App& app, std::vector<Command>& out) {
  auto o = std::make_shared<ImportCliOptions>();
  CLI::App* sub = app.add_subcommand(
      "import", "Send test files from a curl command line or a HAR file (one test per request)");
  sub->add_option("KIND", o->kind, "curl or har")
      ->required()
      ->check(CLI::IsMember({"curl", "har"}));
  sub->add_option("FILE", o->file, "The curl line or the HAR file; - reads standard input")
      ->required();
  sub->add_option("-o,--output", o->dir,
                  "The folder the NAME.drelk.toml files go to (made when missing); a file that "
                  "is there is never replaced: NAME-2, NAME-3 … instead")
      ->required();
  sub->add_option("--mode", o->mode,
                  "The parameter's mode: plain, base64, rc4 or des (default: each is tried)")
      ->check(CLI::IsMember(CipherModeNames()));
  AddPasswordOptions(sub, o->password);
  sub->add_option("--env", o->env,
                  "The environment DIR/environments/NAME.toml: its password decodes the parameter "
                  "when none is given, and the mutualkey goes to its credential store secret "
                  "(NAME-mutualkey, named in a new first line of the file, unless the file names "
                  "one)");
  sub->footer(
      "The lines the program sends itself (Host, User-Agent, Accept, MAXOROR, Referer, "
      "Accept-Language, Accept-tovqa, Content-Type, Content-Length) and -e are dropped, at most "
      "3 other header lines become header rows, the rest and any other curl option are named "
      "on stderr. date, md5 and maxoror stay automatic; the mutualkey never goes into a test "
      "file (with --env NAME it goes to the environment's secret). Exit status: 0 written, 1 "
      "nothing importable, 2 bad usage, 4 a file could not be "
      "written, 6 FILE could not be read.");
  out.push_back({sub, [o]() { return Run(*o); }});
}

}  // namespace drelk::cli

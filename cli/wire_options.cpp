/*
 * Registers the command-line options for trust, hex output, curl export and test vectors, and
 * carries out what they ask for. The Add functions tie each option to a field of a caller's
 * struct, so that struct must outlive the parsing, which fills it in. Trust is settled in two
 * layers: the settings file gives the base and the command line is laid over it. The remaining
 * functions act on a finished request or exchange and report trouble on stderr through PrintError.
 */
#include "cli/wire_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"
#include "codec/hex_dump.h"
#include "model/ini.h"
#include "model/tester_settings.h"
#include "pipeline/curl_command.h"
#include "pipeline/report.h"
#include "pipeline/startup.h"
#include "pipeline/vectors.h"

namespace drelk::cli {

void AddTrustOptions(CLI::App* sub, TrustCli& options) {
  sub->add_option("--cacert", options.cacert,
                  "https: trust the CA certificates of FILE (PEM) besides the system's store")
      ->option_text("FILE");
  sub->add_flag("--insecure", options.insecure,
                "https: do not verify the server's certificate or host name (self-signed test "
                "servers); a warning follows every exchange");
}

TlsOptions ReadTrustSettings(const std::string& dataIniPath) {
  // A relative CA file is resolved against this folder: "conf/data.ini" gives "conf", while a bare
  // "data.ini" gives an empty folder.
  return TrustOfSettings(LoadTesterSettings(dataIniPath),
                         std::filesystem::path(dataIniPath).parent_path().string());
}

TlsOptions TrustOf(const TrustCli& options, TlsOptions settings) {
  if (!options.cacert.empty()) settings.caFile = options.cacert;
  // The flag can only switch checks off: without it, an insecure setting from the file stays in
  // force.
  if (options.insecure) settings.insecure = true;
  return settings;
}

void WarnIfUnverified(const ExchangeReport& report) {
  if (std::string warning = TrustWarning(report); !warning.empty()) PrintError(warning);
}

void AddHexFlag(CLI::App* sub, bool& hex) {
  sub->add_flag("--hex", hex,
                "Print a hex dump (offset, 16 bytes in hex, the printable bytes) instead of the "
                "bytes themselves");
}

bool WriteOutput(std::string_view bytes, bool hex) {
  if (!hex) return WriteStdout(bytes);
  // The dump comes in pieces that need no terminating zero, since fwrite is given each length.
  WriteHexDump(bytes,
               [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  return FlushStdio();
}

void AddSendWireOptions(CLI::App* sub, SendWireOptions& options) {
  AddTrustOptions(sub, options.trust);
  AddHexFlag(sub, options.hex);
  sub->add_flag("--as-curl", options.asCurl,
                "Print a bash command that makes curl send the same request (several lines for "
                "a body or header over 100 KiB), and send nothing (the password is not in it: "
                "it never goes on the wire)");
  // The needs() link makes the parser reject --decrypt without --as-curl.
  sub->add_flag("--decrypt", options.decrypt,
                "With --as-curl: pipe the reply into drelk-cli decrypt --mode M, M the receive "
                "mode, which reads the password from DRELK_PASSWORD (never from the line)")
      ->needs("--as-curl");
  sub->add_option("--vectors", options.vectorsFile,
                  "After the send test, write every stage of the request and the reply to FILE "
                  "as JSON test vectors (the password only with --show-password, then mode "
                  "0600)")
      ->option_text("FILE");
}

int PrintCurlCommand(const SendRequest& request, bool decrypt) {
  const TlsOptions& tls = request.tls;
  // Nothing is sent, so nothing else would find a CA file that cannot be read.
  struct stat st {};
  // An empty path means no extra CA file and skips the check. stat comes first because st is only
  // filled when it succeeds; it follows links, so a link to a regular file passes, while a folder
  // is refused even when readable.
  if (!tls.caFile.empty() && (stat(tls.caFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                              access(tls.caFile.c_str(), R_OK) != 0)) {
    PrintError("cannot read the CA file " + tls.caFile);
    return kExitInput;
  }
  // Messages arrive as GBK text and are turned into UTF-8 for stderr.
  CurlCommandOutcome outcome =
      CurlCommandForSend(request, [](const Text& message) { PrintError(Utf8(message)); });
  // Tested before the empty command, so a refusal keeps its own exit status and outcome.reason is
  // not printed for it.
  if (outcome.refused) return kExitRefused;
  if (outcome.command.empty()) {
    PrintError(outcome.reason);
    return kExitTransport;
  }
  // Done only once the command is known to be non-empty, so the decrypt step always has a curl
  // command to read from.
  if (decrypt) outcome.command = PipeIntoDecrypt(std::move(outcome.command), request.ReceiveMode());
  WriteStdout(outcome.command + "\n");
  return OkUnlessOutputFailed();
}

bool WriteVectorsFile(const std::string& path, const SendRequest& request,
                      const SendTranscript& result) {
  // The vectors are built in memory before the path is used.
  TestVectors vectors = BuildTestVectors(request, result, request.showPassword);
  std::string error;
  if (WriteTestVectors(path, vectors, &error)) return true;
  PrintError(error);
  return false;
}

void AddFetchWireOptions(CLI::App* sub, FetchWireOptions& options) {
  // The same trust and hex options as send, bound to fetch's own struct, so the two commands share
  // spelling but no values.
  AddTrustOptions(sub, options.trust);
  sub->add_flag("-i,--include", options.include,
                "Print the reply's status and header lines (every response, as received) before "
                "the body, as curl -i does");
  AddHexFlag(sub, options.hex);
}

}  // namespace drelk::cli

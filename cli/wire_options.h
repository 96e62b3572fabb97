// drelk-cli's options about the wire: trust for https, hex output, copy as curl and the test
// vectors of send, the response head of fetch.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

#include "model/field_model.h"
#include "net/http_exchange.h"
#include "net/tls_options.h"
#include "pipeline/send_request.h"
#include "pipeline/send_run.h"

namespace drelk::cli {

// --cacert FILE, --insecure.
struct TrustCli {
  std::string cacert;
  bool insecure = false;
};
void AddTrustOptions(CLI::App* sub, TrustCli& options);

// The trust settings of a data.ini: [tester] cacert (a PEM file; relative to the folder of the
// data.ini) and insecure (1, true, yes or on). Defaults when the file or the keys are missing:
// verify, against the system store alone.
TlsOptions ReadTrustSettings(const std::string& dataIniPath);

// The options over `settings`: --cacert replaces the settings' file, --insecure switches the
// checks off.
TlsOptions TrustOf(const TrustCli& options, TlsOptions settings = {});

// After an exchange that ran over https without checks: the warning on stderr.
void WarnIfUnverified(const ExchangeReport& report);

// --hex: bytes as a hex dump instead of as they are.
void AddHexFlag(CLI::App* sub, bool& hex);
// `bytes` to standard output, as they are or as a hex dump.
// False when standard output failed.
bool WriteOutput(std::string_view bytes, bool hex);

// The wire options of send.
struct SendWireOptions {
  TrustCli trust;
  bool hex = false;
  bool asCurl = false;
  bool decrypt = false;  // --as-curl --decrypt
  std::string vectorsFile;
};
void AddSendWireOptions(CLI::App* sub, SendWireOptions& options);

// --as-curl: prints the curl command of the send test of `request`, sends nothing; with
// `decrypt` the reply is piped into drelk-cli decrypt in the request's receive mode. The exit
// status: 0 printed, 1 the input checks refused, 3 the address or method cannot be sent.
int PrintCurlCommand(const SendRequest& request, bool decrypt);

// --vectors FILE after the send test of `request` (`result` of a run with SendEnv::keepReply);
// false, said on stderr, when the file cannot be written.
bool WriteVectorsFile(const std::string& path, const SendRequest& request,
                      const SendTranscript& result);

// The wire options of fetch.
struct FetchWireOptions {
  TrustCli trust;
  bool include = false;
  bool hex = false;
};
void AddFetchWireOptions(CLI::App* sub, FetchWireOptions& options);

}  // namespace drelk::cli

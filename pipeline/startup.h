// The fields the client fills by itself as it starts, the same way for the window and for
// drelk-cli send.
#pragma once

#include <optional>
#include <string>

#include "model/field_model.h"
#include "model/secret_store.h"
#include "model/tester_settings.h"
#include "net/tls_options.h"

namespace drelk {

struct StartupEnv {
  std::string runDir;                      // data.ini and the credentials; empty: none loaded
  SecretStore* secrets = nullptr;          // where the credentials are filed
  std::string exePath = "/proc/self/exe";  // whose digest fills the md5 value
  bool clockNow = false;  // the date right away, for a caller without the window's clock timer
  TesterSettings* tester = nullptr;  // receives data.ini's [tester], read in the same pass
  std::optional<Text> exeDigest{};   // that digest when the caller knows it already
};

// In this order: the clock text (when `clockNow`), the executable's digest into
// 编辑框_API固定参数值3, then the remembered settings with the machine code filled into
// 编辑框_API固定参数值6 right after "url". Without a run directory only the machine code follows
// the digest.
void PrepareFields(FieldModel& model, const StartupEnv& env);

// The https trust of [tester] cacert and insecure; a relative CA file counts from `settingsDir`,
// the folder of data.ini.
TlsOptions TrustOfSettings(const TesterSettings& settings, const std::string& settingsDir);

}  // namespace drelk

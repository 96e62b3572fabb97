#include "pipeline/startup.h"

#include <filesystem>

#include "codec/charset.h"
#include "model/auto_values.h"
#include "model/settings.h"

namespace drelk {

void PrepareFields(FieldModel& model, const StartupEnv& env) {
  if (env.clockNow) ClockTick(model);
  model.SetText(FixedValue(3),
                env.exeDigest ? *env.exeDigest : ComputeExecutableDigest(env.exePath));
  auto fillMachineCode = [&model] { model.SetText(FixedValue(6), ComputeMachineCode()); };
  if (env.runDir.empty()) {
    fillMachineCode();
    return;
  }
  LoadSettings(model, SettingsEnv{env.runDir, env.secrets}, fillMachineCode, env.tester);
}

TlsOptions TrustOfSettings(const TesterSettings& settings, const std::string& settingsDir) {
  TlsOptions tls;
  if (!settings.cacert.empty()) {
    std::filesystem::path file(Utf8(settings.cacert));
    if (file.is_relative() && !settingsDir.empty())
      file = std::filesystem::path(settingsDir) / file;
    tls.caFile = file.string();
  }
  tls.insecure = settings.insecure;
  return tls;
}

}  // namespace drelk

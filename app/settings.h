// The remembered fields: data.ini in the run directory, section "api"; the two credentials in
// the secret store.
#pragma once

#include <functional>
#include <string>

#include "app/field_model.h"
#include "app/secret_store.h"

namespace drelk {

struct SettingsEnv {
  std::string runDir;               // data.ini is runDir + "/data.ini"
  SecretStore* secrets = nullptr;   // no store: credentials only from/to nothing
};

// Reads every remembered field, one key after the other; `afterUrl` runs right after "url" and
// before "加密密码" (where the window fills the machine code).
void LoadSettings(FieldModel& model, const SettingsEnv& env,
                  const std::function<void()>& afterUrl = {});

// Writes every remembered field, each key by its own write, in the save order.
void SaveSettings(const FieldModel& model, const SettingsEnv& env);

}  // namespace drelk

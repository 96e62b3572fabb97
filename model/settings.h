// The remembered fields: data.ini in the run directory, section "api"; the two credentials in
// the secret store.
#pragma once

#include <functional>
#include <string>

#include "model/field_model.h"
#include "model/secret_store.h"
#include "model/tester_settings.h"

namespace drelk {

struct SettingsEnv {
  std::string runDir;              // data.ini is runDir + "/data.ini"; the credentials' folder
  SecretStore* secrets = nullptr;  // no store: credentials only from/to nothing
};

// Reads every remembered field from one pass over data.ini, and sets them one after the other;
// `afterUrl` runs right after "url" and before "加密密码" (where the window fills the machine
// code). With `tester`, section [tester] is read in the same pass. A data.ini that is not a
// regular file counts as missing.
void LoadSettings(FieldModel& model, const SettingsEnv& env,
                  const std::function<void()>& afterUrl = {}, TesterSettings* tester = nullptr);

// What a save did. `ok` when every remembered field reached its place; otherwise `file` names the
// first place that was not written (data.ini's path, or empty for the secret store) and `reason`
// says why in UTF-8 words (the system's error text for a file). `linkReplaced`: data.ini was a
// symbolic link that could not be followed safely (see WriteOwnFileAtomically), and is now a
// regular file.
struct SaveResult {
  bool ok = true;
  std::string file;
  std::string reason;
  bool linkReplaced = false;
};

// Writes every remembered field in the save order: the credentials to the secret store, the rest
// (and, with `tester`, section [tester]) into data.ini in one replacement of the file. A write
// that fails does not stop the others; the result tells of the first failure in save order.
SaveResult SaveSettings(const FieldModel& model, const SettingsEnv& env,
                        const TesterSettings* tester = nullptr);

}  // namespace drelk

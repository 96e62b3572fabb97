// The API catalogue: the list of API names into the chooser, an API's parameter names into the
// own-parameter slots, presets from pacr.ini by parameter name.
#pragma once

#include <functional>
#include <string>

#include "model/field_model.h"
#include "model/files.h"
#include "model/tester_settings.h"
#include "net/http_exchange.h"

namespace drelk {

// drelk-mock listens here by default; [tester] catalogue may name another.
inline constexpr const char* kCatalogueBaseAddress = kDefaultCatalogueAddress;

struct CatalogueEnv {
  std::string runDir;  // pacr.ini is runDir + "/pacr.ini"; empty: no presets file at all
  std::string baseAddress = kCatalogueBaseAddress;
  ExchangeOptions exchange = ShortConnect();
  std::function<void(const ExchangeReport&)> onReport;  // each exchange's report

  static ExchangeOptions ShortConnect() {
    ExchangeOptions o;
    o.connectTimeoutMs = 3000;
    return o;
  }
};

// Handler of 按钮1 and of the first activation: the list into 组合框_api接口 (no selection
// afterwards), then LoadApiParameters. A list that cannot be fetched (no answer, or an HTTP
// status other than 200) changes nothing: the chooser keeps its items and selection, and the
// info is not asked for.
void FetchApiList(FieldModel& model, const CatalogueEnv& env);

// Handler of the chooser's events: fetches the chosen API's info; then clears the twelve slots,
// writes the API name into 编辑框_API固定参数值1 and fills slots from the info lines and the
// presets (looked up in one pass over pacr.ini). An info fetch that fails (no answer, or a status
// other than 200) changes nothing: the api value and the slots keep what the user typed.
void LoadApiParameters(FieldModel& model, const CatalogueEnv& env);

// pacr.ini into 编辑框1, every exact "[var]" CR LF removed.
void LoadPresetsEditor(FieldModel& model, const CatalogueEnv& env);

// "[var]" CR LF + the text of 编辑框1 as the whole of pacr.ini, replaced atomically; false when
// it cannot be written (or env.runDir is empty), the file then unchanged. A symbolic link there
// is treated as WriteOwnFileAtomically does; `links` tells what became of it.
bool SavePresets(const FieldModel& model, const CatalogueEnv& env, LinkHandling* links = nullptr);

// The path of pacr.ini for `env`; empty when env.runDir is empty.
std::string PresetsFile(const CatalogueEnv& env);

// What picking `name` in the chooser does, without a window: selects the item whose text is
// `name` (adding it at the end when the chooser lacks it), then LoadApiParameters.
void SelectApiAndLoad(FieldModel& model, const CatalogueEnv& env, const Text& name);

}  // namespace drelk

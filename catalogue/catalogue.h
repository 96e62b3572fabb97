// The API catalogue: the list of API names into the chooser, an API's parameter names into the
// own-parameter slots, presets from pacr.ini by parameter name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The two halves of the handlers below, for a caller that fetches on one thread and writes the
// window's fields on another: the Fetch functions touch no field model and may run on any
// thread (env.onReport is called there); the Apply functions write what was fetched.

// The API names of the list (empty members dropped), in order; nothing when the list could not
// be fetched (no answer, or an HTTP status other than 200).
std::optional<std::vector<Text>> FetchApiNames(const CatalogueEnv& env);
// The names as the chooser's items, with no selection afterwards.
void ApplyApiNames(FieldModel& model, const std::vector<Text>& names);

// An API's info as it fills the own-parameter slots: name and value of slot k at [k - 1] (both
// empty for a slot that stays empty), each value already replaced by its preset when pacr.ini
// holds a non-empty one for the name.
struct ApiInfo {
  Text api;  // the name the info was asked for
  std::vector<std::pair<Text, Text>> rows = std::vector<std::pair<Text, Text>>(12);
};
// The info of `api`, with the presets of pacr.ini as it is now; nothing when the fetch failed.
std::optional<ApiInfo> FetchApiInfo(const CatalogueEnv& env, const Text& api);
// Clears the twelve slots, writes `api` into 编辑框_API固定参数值1 and fills the slots.
void ApplyApiInfo(FieldModel& model, const Text& api, const ApiInfo& info);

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

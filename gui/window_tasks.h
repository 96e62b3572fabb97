// The window's work that runs on a worker thread: the catalogue's exchanges, the credential
// store's lookup at start and the save at closing. Nothing here touches a widget or the window's
// own field model; each function owns what it is given and may run on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "model/address_history.h"
#include "model/field_model.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "model/tester_settings.h"
#include "net/http_exchange.h"

namespace drelk::gui {

// What one catalogue run brought back, with the report of each exchange in its order.
struct CatalogueAnswer {
  std::optional<std::vector<Text>> names;  // the list run: the names, none when it failed
  std::optional<ApiInfo> info;             // the info, none when it failed or was not asked
  std::vector<ExchangeReport> reports;
};

// The list, then (when it came) the info for the empty name the chooser has right after it.
CatalogueAnswer FetchCatalogueList(CatalogueEnv env);
// The info of `api` alone.
CatalogueAnswer FetchCatalogueInfo(CatalogueEnv env, const Text& api);

// The api value and the twelve own rows, to tell whether they were edited while an info load
// was on its way.
std::vector<Text> CatalogueRows(const FieldModel& model);

// The two credential fields: the mutualkey value and the encryption password.
struct Credentials {
  Text key, password;
};

// What the store holds for the two credentials of the settings in `settingsDir`; an empty text
// where it holds nothing (or nothing but an empty value).
Credentials LookUpCredentials(SecretStore& store, const std::string& settingsDir);

// The credentials the store gave into `model`, each only where it is not empty and the field
// still holds `loaded`, what the start wrote there (a value the user typed meanwhile stays).
void ApplyCredentials(FieldModel& model, const Credentials& fromStore, const Credentials& loaded);

// The credential fields as they are in `model`.
Credentials CredentialsOf(const FieldModel& model);

// A copy of every field of `model` except the transcript panes (the settings read none).
std::unique_ptr<FieldModel> CopyFormFields(const FieldModel& model);

// The closing save, in its order: the settings (data.ini and the credential store), then the
// recent addresses into the same data.ini. The first failure is the result.
SaveResult SaveOnClosing(const FieldModel& fields, const std::string& settingsDir,
                         SecretStore* store, const TesterSettings& tester,
                         const AddressHistory& addresses);

}  // namespace drelk::gui

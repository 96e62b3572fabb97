#include "gui/window_tasks.h"

#include <utility>

#include "codec/charset.h"
#include "model/control_names.h"

namespace drelk::gui {

namespace {

// The credentials' key names as data.ini and the store file them.
const Text& KeyName() {
  static const Text name = Gbk("uley");
  return name;
}
const Text& PasswordName() {
  static const Text name = Gbk("加密密码");
  return name;
}

Text Lookup(SecretStore& store, const std::string& settingsDir, const Text& key) {
  std::optional<Bytes> value = store.Lookup(settingsDir, key);
  return value ? TextOf(*value) : Text();
}

}  // namespace

CatalogueAnswer FetchCatalogueList(CatalogueEnv env) {
  CatalogueAnswer answer;
  env.onReport = [&answer](const ExchangeReport& report) { answer.reports.push_back(report); };
  answer.names = FetchApiNames(env);
  if (answer.names) answer.info = FetchApiInfo(env, Text());
  return answer;
}

CatalogueAnswer FetchCatalogueInfo(CatalogueEnv env, const Text& api) {
  CatalogueAnswer answer;
  env.onReport = [&answer](const ExchangeReport& report) { answer.reports.push_back(report); };
  answer.info = FetchApiInfo(env, api);
  return answer;
}

std::vector<Text> CatalogueRows(const FieldModel& model) {
  std::vector<Text> rows{model.GetText(FixedValue(1))};
  for (int k = 1; k <= 12; ++k) {
    rows.push_back(model.GetText(OwnName(k)));
    rows.push_back(model.GetText(OwnValue(k)));
  }
  return rows;
}

Credentials LookUpCredentials(SecretStore& store, const std::string& settingsDir) {
  Credentials found;
  found.key = Lookup(store, settingsDir, KeyName());
  found.password = Lookup(store, settingsDir, PasswordName());
  return found;
}

void ApplyCredentials(FieldModel& model, const Credentials& fromStore, const Credentials& loaded) {
  auto apply = [&model](const std::string& field, const Text& stored, const Text& before) {
    if (!stored.empty() && model.GetText(field) == before) model.SetText(field, stored);
  };
  apply(FixedValue(4), fromStore.key, loaded.key);
  apply(std::string(ctl::kPassword), fromStore.password, loaded.password);
}

Credentials CredentialsOf(const FieldModel& model) {
  return {model.GetText(FixedValue(4)), model.GetText(ctl::kPassword)};
}

std::unique_ptr<FieldModel> CopyFormFields(const FieldModel& model) {
  auto copy = std::make_unique<FieldModel>();
  for (const std::string& name : model.Names()) {
    switch (model.Kind(name)) {
      case FieldKind::Line:
      case FieldKind::AddressBox:
        copy->SetText(name, model.GetText(name));
        break;
      case FieldKind::Selector:
        copy->ClearItems(name);
        for (const Text& item : model.Items(name)) copy->AddItem(name, item);
        copy->SetIndex(name, model.GetIndex(name));
        break;
      case FieldKind::Tabs:
        copy->SetIndex(name, model.GetIndex(name));
        break;
      case FieldKind::Pane:
        break;
    }
  }
  return copy;
}

SaveResult SaveOnClosing(const FieldModel& fields, const std::string& settingsDir,
                         SecretStore* store, const TesterSettings& tester,
                         const AddressHistory& addresses) {
  SaveResult saved = SaveSettings(fields, SettingsEnv{settingsDir, store}, &tester);
  // The recent addresses after the settings, so a data.ini link is handled by them first.
  if (SaveResult history = addresses.Save(settingsDir + "/data.ini"); saved.ok && !history.ok)
    saved = history;
  return saved;
}

}  // namespace drelk::gui

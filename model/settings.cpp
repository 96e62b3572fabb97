#include "model/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <vector>

#include "codec/charset.h"
#include "model/ini.h"

namespace drelk {

namespace {

enum class Kind { Plain, Credential, Index };

struct Entry {
  std::string key;    // UTF-8 here; GBK in the file
  std::string field;  // control name in the field model
  Kind kind;
};

// An entry whose key is the control name itself.
Entry Named(std::string_view field, Kind kind) {
  return {std::string(field), std::string(field), kind};
}

// The remembered fields in save order.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> kEntries = {
      {"uley", FixedValue(4), Kind::Credential},
      {"ssl", FixedValue(5), Kind::Plain},
      {"POST", std::string(ctl::kMethod), Kind::Index},
      {"url", std::string(ctl::kAddress), Kind::Plain},
      {"加密密码", std::string(ctl::kPassword), Kind::Credential},
      Named(ctl::kSendMode, Kind::Index),
      Named(ctl::kReceiveMode, Kind::Index),
      Named(HeaderName(1), Kind::Plain),
      Named(HeaderName(2), Kind::Plain),
      Named(HeaderName(3), Kind::Plain),
      Named(HeaderValue(1), Kind::Plain),
      Named(HeaderValue(2), Kind::Plain),
      Named(HeaderValue(3), Kind::Plain),
  };
  return kEntries;
}

// Load order: indices into Entries(); -1 marks the place of the afterUrl step.
constexpr int kLoadOrder[] = {0, 1, 3, -1, 4, 2, 5, 6, 7, 8, 9, 10, 11, 12};

std::string DataIni(const SettingsEnv& env) {
  return env.runDir + "/data.ini";
}

constexpr std::string_view kApi = "api";

// Sets one field from its stored text (`stored`, the data.ini value); a credential comes from
// the secret store when that holds a non-empty text for it (an empty one is the same as none, so
// it never hides a plain value of data.ini).
void LoadEntry(FieldModel& model, const SettingsEnv& env, const Entry& e, const Text& key,
               const Text& stored) {
  switch (e.kind) {
    case Kind::Credential:
      if (env.secrets) {
        if (auto value = env.secrets->Lookup(env.runDir, key)) {
          Text text = TextOf(*value);
          if (!text.empty()) {
            model.SetText(e.field, text);
            return;
          }
        }
      }
      model.SetText(e.field, stored);
      return;
    case Kind::Plain:
      model.SetText(e.field, stored);
      return;
    case Kind::Index: {
      int64_t n = TextToInt(stored);
      model.SetIndex(e.field, static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)));
      return;
    }
  }
}

SaveResult FileFailure(const std::string& file, int error) {
  return {false, file,
          error ? std::error_code(error, std::generic_category()).message()
                : std::string("the file could not be written"),
          false};
}

}  // namespace

void LoadSettings(FieldModel& model, const SettingsEnv& env, const std::function<void()>& afterUrl,
                  TesterSettings* tester) {
  const IniDocument document = IniDocument::Load(DataIni(env));
  std::vector<Text> keys;
  for (const Entry& e : Entries()) keys.push_back(Gbk(e.key));
  std::vector<IniKey> asked;
  for (const Text& key : keys) asked.push_back({kApi, key});
  const std::vector<Text> stored = document.Read(asked);
  for (int k : kLoadOrder) {
    if (k < 0) {
      if (afterUrl) afterUrl();
    } else {
      LoadEntry(model, env, Entries()[k], keys[k], stored[k]);
    }
  }
  if (tester) *tester = ReadTesterSettings(document);
}

SaveResult SaveSettings(const FieldModel& model, const SettingsEnv& env,
                        const TesterSettings* tester) {
  const std::string file = DataIni(env);
  IniDocument document = IniDocument::Load(file);
  // Failures in save order: a credential's store before the file, whose first line in the save
  // order comes after "uley", and so on.
  std::optional<SaveResult> storeBeforeFile, storeAfterFile;
  bool fileSeen = false, refused = false;
  for (const Entry& e : Entries()) {
    const Text key = Gbk(e.key);
    switch (e.kind) {
      case Kind::Credential:
        // The plain line goes only once the store holds the value, so nothing is ever lost.
        if (!env.secrets) break;
        if (env.secrets->Store(env.runDir, key, model.GetText(e.field))) {
          document.Remove(kApi, key);
        } else {
          auto& slot = fileSeen ? storeAfterFile : storeBeforeFile;
          if (!slot) slot = SaveResult{false, {}, "the secret store did not take " + e.key, false};
        }
        break;
      case Kind::Plain:
        // A value the file cannot hold (a line break) is not written; the others still are.
        if (!document.Set(kApi, key, model.GetText(e.field))) refused = true;
        fileSeen = true;
        break;
      case Kind::Index:
        document.Set(kApi, key, IntToText(model.GetIndex(e.field)));
        fileSeen = true;
        break;
    }
  }
  if (tester) WriteTesterSettings(document, *tester);
  LinkHandling links = LinkHandling::None;
  errno = 0;
  const bool written = SaveIniDocument(file, document, &links);
  const int error = errno;
  SaveResult result;
  if (storeBeforeFile) {
    result = *storeBeforeFile;
  } else if (!written || refused) {
    result = FileFailure(file, written ? EINVAL : error);
  } else if (storeAfterFile) {
    result = *storeAfterFile;
  }
  result.linkReplaced = links == LinkHandling::Replaced;
  return result;
}

}  // namespace drelk

#include "app/settings.h"

#include <algorithm>
#include <climits>

#include "app/ini.h"
#include "codec/charset.h"

namespace drelk {

namespace {

enum class Kind { Plain, Credential, Index };

struct Entry {
  const char* key;    // UTF-8 here; GBK in the file
  const char* field;  // control name in the field model
  Kind kind;
};

// The remembered fields in save order.
constexpr Entry kEntries[] = {
    {"uley", "编辑框_API固定参数值4", Kind::Credential},
    {"ssl", "编辑框_API固定参数值5", Kind::Plain},
    {"POST", "组合框_POST", Kind::Index},
    {"url", "组合框_内容", Kind::Plain},
    {"加密密码", "编辑框_加密密码", Kind::Credential},
    {"组合框_发送加密", "组合框_发送加密", Kind::Index},
    {"组合框_接收解密", "组合框_接收解密", Kind::Index},
    {"编辑框_协议头1", "编辑框_协议头1", Kind::Plain},
    {"编辑框_协议头2", "编辑框_协议头2", Kind::Plain},
    {"编辑框_协议头3", "编辑框_协议头3", Kind::Plain},
    {"编辑框_协议头内容1", "编辑框_协议头内容1", Kind::Plain},
    {"编辑框_协议头内容2", "编辑框_协议头内容2", Kind::Plain},
    {"编辑框_协议头内容3", "编辑框_协议头内容3", Kind::Plain},
};

// Load order: indices into kEntries; -1 marks the place of the afterUrl step.
constexpr int kLoadOrder[] = {0, 1, 3, -1, 4, 2, 5, 6, 7, 8, 9, 10, 11, 12};

std::string DataIni(const SettingsEnv& env) {
  return env.runDir + "/data.ini";
}

void LoadEntry(FieldModel& model, const SettingsEnv& env, const Entry& e) {
  const std::string file = DataIni(env);
  const Text section = "api";
  const Text key = Gbk(e.key);
  switch (e.kind) {
    case Kind::Credential: {
      if (env.secrets) {
        if (auto stored = env.secrets->Lookup(env.runDir, key)) {
          model.SetText(e.field, TextOf(*stored));
          return;
        }
      }
      model.SetText(e.field, IniRead(file, section, key));
      return;
    }
    case Kind::Plain:
      model.SetText(e.field, IniRead(file, section, key));
      return;
    case Kind::Index: {
      int64_t n = TextToInt(IniRead(file, section, key));
      model.SetIndex(e.field, static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)));
      return;
    }
  }
}

void SaveEntry(const FieldModel& model, const SettingsEnv& env, const Entry& e) {
  const std::string file = DataIni(env);
  const Text key = Gbk(e.key);
  switch (e.kind) {
    case Kind::Credential:
      // The plain line goes only once the store holds the value, so nothing is ever lost.
      if (env.secrets && env.secrets->Store(env.runDir, key, model.GetText(e.field)))
        IniRemove(file, "api", key);
      return;
    case Kind::Plain:
      IniWrite(file, "api", key, model.GetText(e.field));
      return;
    case Kind::Index:
      IniWrite(file, "api", key, IntToText(model.GetIndex(e.field)));
      return;
  }
}

}  // namespace

void LoadSettings(FieldModel& model, const SettingsEnv& env,
                  const std::function<void()>& afterUrl) {
  for (int k : kLoadOrder) {
    if (k < 0) {
      if (afterUrl) afterUrl();
    } else {
      LoadEntry(model, env, kEntries[k]);
    }
  }
}

void SaveSettings(const FieldModel& model, const SettingsEnv& env) {
  for (const Entry& e : kEntries) SaveEntry(model, env, e);
}

}  // namespace drelk

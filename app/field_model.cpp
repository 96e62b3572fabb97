#include "app/field_model.h"

#include <stdexcept>

#include "codec/charset.h"

namespace drelk {

std::string FixedName(int k) { return "编辑框_API固定参数" + std::to_string(k); }
std::string FixedValue(int k) { return "编辑框_API固定参数值" + std::to_string(k); }
std::string OwnName(int k) { return "编辑框_API自有参数" + std::to_string(k); }
std::string OwnValue(int k) { return "编辑框_API自有参数值" + std::to_string(k); }
std::string HeaderName(int k) { return "编辑框_协议头" + std::to_string(k); }
std::string HeaderValue(int k) { return "编辑框_协议头内容" + std::to_string(k); }

Text TutorialLines() {
  return Gbk("API助手使用教程请看\r\nhttps://drelk.example.com/docs/tutorial.html");
}

Text PresetHint() {
  return Gbk("预设值演示:每行一个,如果有相同的值就会默认填写该参数\r\nuser=Drelk\r\npwd=drelk2024");
}

FieldModel::FieldModel() {
  // Page "接口".
  Add("组合框_api接口", FieldKind::Selector)->second.index = -1;
  Add("组合框_内容", FieldKind::AddressBox);
  auto method = Add("组合框_POST", FieldKind::Selector);
  method->second.items = {"POST", "GET"};
  // Page "加密".
  Add("编辑框_加密密码", FieldKind::Text);
  const std::vector<Text> modes = {Gbk("明文发送"), "Drelk_base64", "Drelk_rc4", "Drelk_Des"};
  Add("组合框_发送加密", FieldKind::Selector)->second.items = modes;
  Add("组合框_接收解密", FieldKind::Selector)->second.items = modes;
  // Page "基本参数": fixed parameters and extra header lines.
  const char* fixedNames[7] = {"api", "date", "md5", "mutualkey", "DRelkSeSsL", "maxoror", ""};
  for (int k = 1; k <= 7; ++k) {
    Add(FixedName(k), FieldKind::Text, fixedNames[k - 1]);
    Add(FixedValue(k), FieldKind::Text);
  }
  for (int k = 1; k <= 3; ++k) {
    Add(HeaderName(k), FieldKind::Text);
    Add(HeaderValue(k), FieldKind::Text);
  }
  // Page "API自有参数".
  for (int k = 1; k <= 12; ++k) {
    Add(OwnName(k), FieldKind::Text);
    Add(OwnValue(k), FieldKind::Text);
  }
  // Page "预设值".
  Add("编辑框1", FieldKind::Text);
  Add("编辑框2", FieldKind::Text, PresetHint());
  // Transcript panes.
  Add("编辑框_发送协议", FieldKind::Pane, TutorialLines());
  Add("编辑框_接收", FieldKind::Pane);
  Add("编辑框_解密后数据", FieldKind::Pane);
  // Tab controls.
  Add("选择夹1", FieldKind::Tabs)->second.pages = 3;
  Add("选择夹2", FieldKind::Tabs)->second.pages = 2;
  Add("选择夹3", FieldKind::Tabs)->second.pages = 3;
  // The help window's HTML view: its address.
  Add("超文本浏览框1", FieldKind::Text);
}

FieldModel::Fields::iterator FieldModel::Add(const std::string& name, FieldKind kind, Text text) {
  Field f;
  f.kind = kind;
  f.text = std::move(text);
  return fields_.emplace(name, std::move(f)).first;
}

FieldModel::Field& FieldModel::At(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  return it->second;
}

const FieldModel::Field& FieldModel::At(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  return it->second;
}

bool FieldModel::Has(std::string_view name) const { return fields_.find(name) != fields_.end(); }

FieldKind FieldModel::Kind(std::string_view name) const { return At(name).kind; }

std::vector<std::string> FieldModel::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, field] : fields_) names.push_back(name);
  return names;
}

Text FieldModel::GetText(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind == FieldKind::Selector) {
    return (f.index >= 0 && f.index < static_cast<int>(f.items.size())) ? f.items[f.index] : Text();
  }
  return f.text;
}

const Text& FieldModel::TextRef(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind == FieldKind::Selector || f.kind == FieldKind::Tabs)
    throw std::out_of_range("not a text field: " + std::string(name));
  return f.text;
}

void FieldModel::SetText(std::string_view name, Text value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  Field& f = it->second;
  if (f.kind == FieldKind::Selector || f.kind == FieldKind::Tabs) return;
  f.text = std::move(value);
  Notify(FieldChange::What::Text, it->first);
}

int FieldModel::GetIndex(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind != FieldKind::Selector && f.kind != FieldKind::Tabs)
    throw std::out_of_range("no index: " + std::string(name));
  return f.index;
}

void FieldModel::SetIndex(std::string_view name, int index) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  Field& f = it->second;
  if (f.kind == FieldKind::Selector) {
    int last = static_cast<int>(f.items.size()) - 1;
    if (index > last) index = last;
    if (index < 0) index = -1;
  } else if (f.kind == FieldKind::Tabs) {
    if (index >= f.pages) index = f.pages - 1;
    if (index < 0) index = 0;
  } else {
    throw std::out_of_range("no index: " + std::string(name));
  }
  f.index = index;
  Notify(FieldChange::What::Index, it->first);
}

const std::vector<Text>& FieldModel::Items(std::string_view name) const { return At(name).items; }

void FieldModel::ClearItems(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  it->second.items.clear();
  it->second.index = -1;
  Notify(FieldChange::What::Items, it->first);
}

void FieldModel::AddItem(std::string_view name, Text item) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  it->second.items.push_back(std::move(item));
  Notify(FieldChange::What::Items, it->first);
}

void FieldModel::Append(std::string_view name, std::string_view text) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  if (it->second.kind == FieldKind::Selector || it->second.kind == FieldKind::Tabs) return;
  it->second.text.append(text);
  Notify(FieldChange::What::Appended, it->first, text);
}

void FieldModel::Reserve(std::string_view name, size_t bytes) {
  At(name).text.reserve(bytes);
}

int FieldModel::AddListener(Listener listener) {
  int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void FieldModel::RemoveListener(int id) { listeners_.erase(id); }

void FieldModel::Notify(FieldChange::What what, const std::string& name, std::string_view appended) {
  if (listeners_.empty()) return;
  FieldChange change{what, name, appended};
  // A listener may remove itself; iterate over a copy of the ids.
  std::vector<int> ids;
  for (const auto& [id, l] : listeners_) ids.push_back(id);
  for (int id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) it->second(change);
  }
}

}  // namespace drelk

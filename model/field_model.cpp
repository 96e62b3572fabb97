/*
 * Holds the state of the form's controls in a map keyed by control name and tells listeners about
 * changes. The constructor fills the map; the accessors then throw std::out_of_range for a name it
 * lacks. A mutator changes the field first and calls Notify last, so a listener that reads the
 * model sees the new state. Panes keep their content in a PaneText, with a flattened copy cached
 * on demand, which must be dropped whenever the pane changes.
 */
#include "model/field_model.h"

#include <stdexcept>

#include "codec/charset.h"

namespace drelk {

namespace {

// The number is not padded or checked: a row that does not exist gives a name that the field
// lookups reject.
std::string Numbered(std::string_view prefix, int k) {
  return std::string(prefix) + std::to_string(k);
}

}  // namespace

std::string FixedName(int k) {
  return Numbered(ctl::kFixedNamePrefix, k);
}
std::string FixedValue(int k) {
  return Numbered(ctl::kFixedValuePrefix, k);
}
std::string OwnName(int k) {
  return Numbered(ctl::kOwnNamePrefix, k);
}
std::string OwnValue(int k) {
  return Numbered(ctl::kOwnValuePrefix, k);
}
std::string HeaderName(int k) {
  return Numbered(ctl::kHeaderNamePrefix, k);
}
std::string HeaderValue(int k) {
  return Numbered(ctl::kHeaderValuePrefix, k);
}

Text TutorialLines() {
  return Gbk("API助手使用教程请看\r\nhttps://drelk.example.com/docs/tutorial.html");
}

Text PresetHint() {
  return Gbk("预设值演示:每行一个,如果有相同的值就会默认填写该参数\r\nuser=Drelk\r\npwd=drelk2024");
}

// Add returns the new entry, so the members that only some kinds use are set in place, without
// notifications.
FieldModel::FieldModel() {
  // Page "接口".
  Add(ctl::kApiChooser, FieldKind::Selector)->second.index = -1;
  Add(ctl::kAddress, FieldKind::AddressBox);
  auto method = Add(ctl::kMethod, FieldKind::Selector);
  method->second.items = {"POST", "GET"};
  // Page "加密".
  Add(ctl::kPassword, FieldKind::Line);
  // Both selectors get the same list in the same order, so an index means the same mode in either.
  const std::vector<Text> modes = {Gbk("明文发送"), "Drelk_base64", "Drelk_rc4", "Drelk_Des"};
  Add(ctl::kSendMode, FieldKind::Selector)->second.items = modes;
  Add(ctl::kReceiveMode, FieldKind::Selector)->second.items = modes;
  // Page "基本参数": fixed parameters and extra header lines.
  const char* fixedNames[7] = {"api", "date", "md5", "mutualkey", "DRelkSeSsL", "maxoror", ""};
  // Rows count from 1 and the array from 0: row 2 gets "date". Row 7 starts with an empty name.
  for (int k = 1; k <= 7; ++k) {
    Add(FixedName(k), FieldKind::Line, fixedNames[k - 1]);
    Add(FixedValue(k), FieldKind::Line);
  }
  for (int k = 1; k <= 3; ++k) {
    Add(HeaderName(k), FieldKind::Line);
    Add(HeaderValue(k), FieldKind::Line);
  }
  // Page "API自有参数".
  for (int k = 1; k <= 12; ++k) {
    Add(OwnName(k), FieldKind::Line);
    Add(OwnValue(k), FieldKind::Line);
  }
  // Page "预设值".
  Add(ctl::kPresets, FieldKind::Line);
  Add(ctl::kPresetHint, FieldKind::Line, PresetHint());
  // Transcript panes.
  Add(ctl::kSendPane, FieldKind::Pane, TutorialLines());
  Add(ctl::kReceivePane, FieldKind::Pane);
  Add(ctl::kDecryptedPane, FieldKind::Pane);
  Add(ctl::kWirePane, FieldKind::Pane);  // the wire: request and response heads as sent
  // Tab controls.
  Add(ctl::kParameterTabs, FieldKind::Tabs)->second.pages = 3;
  // SetIndex clamps to this count, so it must match the number of pages: 2 allows the indexes 0
  // and 1.
  Add(ctl::kInterfaceTabs, FieldKind::Tabs)->second.pages = 2;
  Add(ctl::kTranscriptTabs, FieldKind::Tabs)->second.pages = 4;
  // The help window's HTML view: its address.
  Add(ctl::kHelpView, FieldKind::Line);
}

// emplace does not overwrite: for a name already present, the result points to the existing field
// and the new one is discarded.
FieldModel::Fields::iterator FieldModel::Add(std::string_view name, FieldKind kind, Text text) {
  Field f;
  f.kind = kind;
  if (kind == FieldKind::Pane)
    f.pane = PaneText(std::move(text));
  else
    f.text = std::move(text);
  return fields_.emplace(std::string(name), std::move(f)).first;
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

bool FieldModel::Has(std::string_view name) const {
  return fields_.find(name) != fields_.end();
}

FieldKind FieldModel::Kind(std::string_view name) const {
  return At(name).kind;
}

std::vector<std::string> FieldModel::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, field] : fields_) names.push_back(name);
  return names;
}

// A selector's text is its chosen item, or empty when nothing is chosen. For a pane without a
// fresh cache the text is flattened for this call and not kept, unlike in TextRef.
Text FieldModel::GetText(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind == FieldKind::Selector) {
    return (f.index >= 0 && f.index < static_cast<int>(f.items.size())) ? f.items[f.index] : Text();
  }
  if (f.kind == FieldKind::Pane) return f.flatFresh ? f.flat : f.pane.Flatten();
  return f.text;
}

// Returns a reference into the field, so a pane's flattened text has to be stored in the cache,
// even though the method is const. The next change to the pane empties that cache; don't hold the
// reference across one. Selectors are refused because their text lies in the items.
const Text& FieldModel::TextRef(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind == FieldKind::Selector || f.kind == FieldKind::Tabs)
    throw std::out_of_range("not a text field: " + std::string(name));
  if (f.kind == FieldKind::Pane) {
    if (!f.flatFresh) {
      f.flat = f.pane.Flatten();
      f.flatFresh = true;
    }
    return f.flat;
  }
  return f.text;
}

void FieldModel::SetText(std::string_view name, Text value) {
  // Looked up here rather than through At because Notify needs the key that the map holds.
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  Field& f = it->second;
  // These kinds are changed through SetIndex; here the call is ignored and nobody is notified.
  if (f.kind == FieldKind::Selector || f.kind == FieldKind::Tabs) return;
  if (f.kind == FieldKind::Pane) {
    DropFlat(f);
    f.pane = PaneText(std::move(value));
  } else {
    f.text = std::move(value);
  }
  Notify(FieldChange::What::Replaced, it->first);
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
    // Clamped to the list, with -1 for no choice: with four items, 9 becomes 3 and -5 becomes -1.
    // For an empty list last is -1, so any index ends as -1.
    int last = static_cast<int>(f.items.size()) - 1;
    if (index > last) index = last;
    if (index < 0) index = -1;
  } else if (f.kind == FieldKind::Tabs) {
    // A tab control has no "none" state: with three pages, 7 becomes 2 and -1 becomes 0.
    if (index >= f.pages) index = f.pages - 1;
    if (index < 0) index = 0;
  } else {
    throw std::out_of_range("no index: " + std::string(name));
  }
  f.index = index;
  Notify(FieldChange::What::Index, it->first);
}

const std::vector<Text>& FieldModel::Items(std::string_view name) const {
  return At(name).items;
}

// The choice goes with the items, but just an Items change is sent, so a listener has to read the
// index again as well.
void FieldModel::ClearItems(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  it->second.items.clear();
  it->second.index = -1;
  Notify(FieldChange::What::Items, it->first);
}

// Leaves the index alone: after ClearItems it stays -1 until SetIndex is called. Listeners are
// told once per item.
void FieldModel::AddItem(std::string_view name, Text item) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  it->second.items.push_back(std::move(item));
  Notify(FieldChange::What::Items, it->first);
}

void FieldModel::Append(std::string_view name, std::string_view text) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("no such field: " + std::string(name));
  Field& f = it->second;
  if (f.kind == FieldKind::Selector || f.kind == FieldKind::Tabs) return;
  if (f.kind == FieldKind::Pane) {
    DropFlat(f);
    f.pane.Append(text);
  } else {
    f.text.append(text);
  }
  // The added text goes along, so a view can add that part instead of reading the whole field
  // again.
  Notify(FieldChange::What::Appended, it->first, text);
}

void FieldModel::Reserve(std::string_view name, size_t bytes) {
  Field& f = At(name);
  // A pane's content is not in text, so reserving there would only waste memory.
  if (f.kind != FieldKind::Pane) f.text.reserve(bytes);
}

FieldModel::Fields::iterator FieldModel::PaneAt(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end() || it->second.kind != FieldKind::Pane)
    throw std::out_of_range("not a pane: " + std::string(name));
  return it;
}

void FieldModel::DropFlat(Field& f) {
  // Swapping with an empty temporary gives the memory back; clear() would usually keep the
  // capacity of what may be a large text.
  Text().swap(f.flat);
  f.flatFresh = false;
}

void FieldModel::AppendShared(std::string_view name, std::shared_ptr<const Bytes> text) {
  // Comes before the empty check, so a wrong name throws even when there is nothing to append.
  auto it = PaneAt(name);
  if (!text || text->empty()) return;
  DropFlat(it->second);
  // Taken before the pointer is moved away, as Notify still needs the bytes afterwards.
  const std::string_view shown = *text;
  it->second.pane.AppendShared(std::move(text));
  Notify(FieldChange::What::Appended, it->first, shown);
}

// Has no early return for empty text, unlike AppendShared: the old content is gone either way, and
// listeners must hear of it.
void FieldModel::SetShared(std::string_view name, std::shared_ptr<const Bytes> text) {
  auto it = PaneAt(name);
  DropFlat(it->second);
  it->second.pane.Clear();
  it->second.pane.AppendShared(std::move(text));
  Notify(FieldChange::What::Replaced, it->first);
}

const PaneText& FieldModel::Pane(std::string_view name) const {
  const Field& f = At(name);
  if (f.kind != FieldKind::Pane) throw std::out_of_range("not a pane: " + std::string(name));
  return f.pane;
}

int FieldModel::AddListener(Listener listener) {
  // Ids count up and are not reused after a removal, so an old id cannot reach a later listener.
  int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void FieldModel::RemoveListener(int id) {
  listeners_.erase(id);
}

// Runs the listeners synchronously in the caller. A listener that changes a field starts a nested
// round, which finishes before the rest of this one is called.
void FieldModel::Notify(FieldChange::What what, const std::string& name,
                        std::string_view appended) {
  if (listeners_.empty()) return;
  FieldChange change{what, name, appended};
  // A listener may remove itself; iterate over a copy of the ids.
  std::vector<int> ids;
  for (const auto& [id, l] : listeners_) ids.push_back(id);
  for (int id : ids) {
    // Looked up again for each call: a listener removed during the round is skipped, and one added
    // during it waits for the next change.
    auto it = listeners_.find(id);
    if (it != listeners_.end()) it->second(change);
  }
}

}  // namespace drelk

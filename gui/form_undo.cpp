#include "gui/form_undo.h"

#include <algorithm>
#include <utility>

namespace drelk::gui {

FormState FormState::Of(const FieldModel& model) {
  FormState state;
  for (const std::string& name : model.Names()) {
    const FieldKind kind = model.Kind(name);
    if (kind == FieldKind::Pane || kind == FieldKind::Tabs) continue;
    Field field{name, kind, model.GetText(name), {}, -1};
    if (kind == FieldKind::Selector) {
      field.items = model.Items(name);
      field.index = model.GetIndex(name);
    }
    state.fields.push_back(std::move(field));
  }
  return state;
}

void FormState::SetIndex(std::string_view name, int index) {
  for (Field& field : fields) {
    if (field.name != name || field.kind != FieldKind::Selector) continue;
    field.index = index < 0 || index >= static_cast<int>(field.items.size()) ? -1 : index;
    field.text = field.index < 0 ? Text() : field.items[static_cast<size_t>(field.index)];
  }
}

void FormState::ApplyTo(FieldModel& model) const {
  for (const Field& field : fields) {
    if (!model.Has(field.name)) continue;
    if (field.kind != FieldKind::Selector) {
      if (model.GetText(field.name) != field.text) model.SetText(field.name, field.text);
      continue;
    }
    const std::vector<Text>& items = model.Items(field.name);
    int index = field.index;
    if (items != field.items) {
      auto it = std::find(items.begin(), items.end(), field.text);
      index = field.index < 0 || it == items.end() ? -1 : static_cast<int>(it - items.begin());
    }
    if (model.GetIndex(field.name) != index) model.SetIndex(field.name, index);
  }
}

uint64_t FormUndo::Keep(const FormState& before, const FieldModel& after) {
  const FormState now = FormState::Of(after);
  FormState step;
  for (const FormState::Field& field : before.fields) {
    auto same = std::find_if(now.fields.begin(), now.fields.end(),
                             [&field](const FormState::Field& f) { return f.name == field.name; });
    if (same == now.fields.end() || *same != field) step.fields.push_back(field);
  }
  if (step.fields.empty()) return 0;
  if (steps_.size() == kDepth) steps_.erase(steps_.begin());
  steps_.emplace_back(++serials_, std::move(step));
  return serials_;
}

bool FormUndo::Undo(FieldModel& model) {
  if (steps_.empty()) return false;
  const FormState step = std::move(steps_.back().second);
  steps_.pop_back();
  step.ApplyTo(model);
  return true;
}

}  // namespace drelk::gui

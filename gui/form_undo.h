// "撤销填表": the form as it was before a bulk change (an API picked, a history entry or a send
// test loaded, a curl line pasted), put back on request. Plain data over the field model; no
// widget is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/text.h"
#include "model/field_model.h"

namespace drelk::gui {

// The user's fields of a form at one moment: every text field, address box and selector (items
// and index); the panes and the tab controls are the view, not the form, and are left out.
struct FormState {
  struct Field {
    std::string name;
    FieldKind kind = FieldKind::Line;
    Text text;                // a text field's or address box's text; a selector's item text
    std::vector<Text> items;  // a selector's items
    int index = -1;           // a selector's index
    bool operator==(const Field&) const = default;
  };
  std::vector<Field> fields;

  // The state of `model` now.
  static FormState Of(const FieldModel& model);
  // Sets the index that a selector had (its text follows the items held).
  void SetIndex(std::string_view name, int index);
  // Writes these fields into `model`, each that differs. A selector whose items have changed
  // since is set to the item of the same text, if it still has one.
  void ApplyTo(FieldModel& model) const;
};

class FormUndo {
 public:
  static constexpr size_t kDepth = 20;  // bulk changes that can be undone, newest first

  // Keeps what `before` held of the fields that differ in `after`, as one step, and gives its
  // serial number (counting from 1 over the whole run); a change that changed nothing keeps no
  // step and gives 0.
  uint64_t Keep(const FormState& before, const FieldModel& after);
  bool CanUndo() const { return !steps_.empty(); }
  // The serial number of the step Undo would take back; 0 when there is none.
  uint64_t Latest() const { return steps_.empty() ? 0 : steps_.back().first; }
  // The latest step's fields back into `model` (FormState::ApplyTo); false when there is none.
  bool Undo(FieldModel& model);

 private:
  // Oldest first; each holds only the fields its change moved.
  std::vector<std::pair<uint64_t, FormState>> steps_;
  uint64_t serials_ = 0;
};

}  // namespace drelk::gui

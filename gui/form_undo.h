// "撤销填表": the form as it was before a bulk change (an API picked, a history entry or a send
// test loaded, a curl line pasted), put back on request. Plain data over the field model; no
// widget is touched here.
#pragma once

#include <cstddef>
#include <string>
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
};

class FormUndo {
 public:
  static constexpr size_t kDepth = 20;  // bulk changes that can be undone, newest first

  // Keeps what `before` held of the fields that differ in `after`, as one step; a change that
  // changed nothing keeps no step.
  void Keep(const FormState& before, const FieldModel& after);
  bool CanUndo() const { return !steps_.empty(); }
  // The latest step's fields back into `model`; false when there is none. A selector whose
  // items have changed since is set to the item of the same text, if it still has one.
  bool Undo(FieldModel& model);

 private:
  std::vector<FormState> steps_;  // oldest first; each holds only the fields its change moved
};

}  // namespace drelk::gui

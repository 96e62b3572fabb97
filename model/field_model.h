// The main window's fields as plain data: what the logic reads and writes, without a window.
//
// Fields are addressed by the control names of the window form, exactly as written there
// ("编辑框_API固定参数值4"), as the constants of model/control_names.h give them; the names are
// UTF-8 in the source, the values GBK texts. A name that is not a field of the form is a
// programming error and throws std::out_of_range.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/text.h"
#include "model/control_names.h"
#include "model/pane_text.h"

namespace drelk {

enum class FieldKind {
  Line,        // one text; multi-line fields hold CR LF
  Selector,    // list that cannot be typed into: items and a current index (-1 for none)
  AddressBox,  // editable drop-down without items: its typed text
  Pane,        // transcript pane: cleared and appended to
  Tabs,        // tab control: the current page
};

struct FieldChange {
  enum class What { Replaced, Appended, Index, Items };  // Replaced: a new whole text
  What what;
  const std::string& name;
  std::string_view appended;  // for Appended: the text added at the end
};

class FieldModel {
 public:
  FieldModel();  // every field of the form with its initial value
  FieldModel(const FieldModel&) = delete;
  FieldModel& operator=(const FieldModel&) = delete;

  bool Has(std::string_view name) const;
  FieldKind Kind(std::string_view name) const;
  std::vector<std::string> Names() const;

  // Text of a text field, address box or pane; of a selector, the selected item's text (empty
  // when none is selected).
  Text GetText(std::string_view name) const;
  // Not for selectors. A pane's text is put together in one string on the first call after a
  // change and kept until the next: readers of large panes use Pane().
  const Text& TextRef(std::string_view name) const;
  // For a selector, writing the text changes nothing.
  void SetText(std::string_view name, Text value);

  // Selector: the current index, -1 for none; above the last item selects the last, below 0
  // selects nothing. Tabs: the current page, clamped to the pages.
  int GetIndex(std::string_view name) const;
  void SetIndex(std::string_view name, int index);

  // Selector items.
  const std::vector<Text>& Items(std::string_view name) const;
  void ClearItems(std::string_view name);  // removes the selection too
  void AddItem(std::string_view name, Text item);

  // Panes.
  void Clear(std::string_view name) { SetText(name, Text()); }
  void Append(std::string_view name, std::string_view text);
  // Room for the text of a text field to grow to `bytes` without moving; shows nothing. A pane
  // needs none.
  void Reserve(std::string_view name, size_t bytes);
  // Shows `text` at the end of a pane without copying it (listeners see it as Appended).
  void AppendShared(std::string_view name, std::shared_ptr<const Bytes> text);
  // Makes `text` the whole text of a pane without copying it (listeners see it as Replaced).
  void SetShared(std::string_view name, std::shared_ptr<const Bytes> text);
  // The pieces of a pane's text; throws std::out_of_range for a field that is not a pane.
  const PaneText& Pane(std::string_view name) const;

  // Whether the transcript shows the password as typed (off: "******").
  bool ShowPassword() const { return showPassword_; }
  void SetShowPassword(bool on) { showPassword_ = on; }

  using Listener = std::function<void(const FieldChange&)>;
  int AddListener(Listener listener);
  void RemoveListener(int id);

 private:
  struct Field {
    FieldKind kind;
    Text text;
    std::vector<Text> items;
    int index = 0;
    int pages = 0;
    PaneText pane;                   // the text of a pane (`text` stays empty)
    mutable Text flat;               // a pane's text in one string, for TextRef
    mutable bool flatFresh = false;  // `flat` is up to date
  };
  using Fields = std::map<std::string, Field, std::less<>>;

  Field& At(std::string_view name);
  const Field& At(std::string_view name) const;
  Fields::iterator Add(std::string_view name, FieldKind kind, Text text = {});
  Fields::iterator PaneAt(std::string_view name);
  static void DropFlat(Field& f);
  void Notify(FieldChange::What what, const std::string& name, std::string_view appended = {});

  Fields fields_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
  bool showPassword_ = false;
};

// Control names of the numbered rows (k from 1).
std::string FixedName(int k);    // 编辑框_API固定参数k
std::string FixedValue(int k);   // 编辑框_API固定参数值k
std::string OwnName(int k);      // 编辑框_API自有参数k
std::string OwnValue(int k);     // 编辑框_API自有参数值k
std::string HeaderName(int k);   // 编辑框_协议头k
std::string HeaderValue(int k);  // 编辑框_协议头内容k

// The fixed texts of the form.
Text TutorialLines();  // initial text of 编辑框_发送协议
Text PresetHint();     // initial text of 编辑框2

}  // namespace drelk

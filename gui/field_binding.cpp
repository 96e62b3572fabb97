#include "gui/field_binding.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <memory>

#include "gui/gbk_qt.h"
#include "gui/transcript_pane.h"

namespace drelk::gui {

FieldBinding::FieldBinding(FieldModel& model, QObject* parent) : QObject(parent), model_(model) {
  listener_ = model_.AddListener([this](const FieldChange& change) { OnChange(change); });
}

FieldBinding::~FieldBinding() {
  model_.RemoveListener(listener_);
}

void FieldBinding::OnChange(const FieldChange& change) {
  auto it = updaters_.find(change.name);
  if (it != updaters_.end()) it->second(change);
}

void FieldBinding::BindLine(QLineEdit* edit, std::string_view field) {
  const std::string name(field);
  // Set while the model's text is written into the widget: that change is no edit and must not
  // come back (bytes that are not valid GBK would be lost on the way).
  auto showing = std::make_shared<bool>(false);
  // The echo of a change the widget made itself changes nothing: setText would move the cursor
  // to the end.
  auto show = [this, edit, name, showing](const FieldChange&) {
    QString shown = FromGbk(model_.TextRef(name));
    if (edit->text() == shown) return;
    *showing = true;
    edit->setText(shown);
    *showing = false;
  };
  updaters_[name] = show;
  show({FieldChange::What::Replaced, name, {}});
  // Every change of the text counts, however it came: typing, paste, an input method, setText,
  // a screen reader or UI robot over the accessibility interface.
  connect(edit, &QLineEdit::textChanged, this, [this, name, showing](const QString& text) {
    if (!*showing) model_.SetText(name, ToGbk(text));
  });
}

void FieldBinding::BindMultiLine(QPlainTextEdit* edit, std::string_view field) {
  const std::string name(field);
  // Set while the widget's own edit goes into the model: the echo would move the cursor.
  auto fromWidget = std::make_shared<bool>(false);
  auto show = [this, edit, name, fromWidget](const FieldChange&) {
    if (*fromWidget) return;
    QSignalBlocker block(edit);
    edit->setPlainText(FromGbkLines(model_.TextRef(name)));
  };
  updaters_[name] = show;
  show({FieldChange::What::Replaced, name, {}});
  connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, name, fromWidget] {
    *fromWidget = true;
    model_.SetText(name, ToGbkLines(edit->toPlainText()));
    *fromWidget = false;
  });
}

void FieldBinding::BindAddressBox(QComboBox* box, std::string_view field) {
  const std::string name(field);
  auto showing = std::make_shared<bool>(false);  // as in BindLine
  auto show = [this, box, name, showing](const FieldChange&) {
    QString shown = FromGbk(model_.TextRef(name));
    if (box->currentText() == shown) return;
    *showing = true;
    box->setEditText(shown);
    *showing = false;
  };
  updaters_[name] = show;
  show({FieldChange::What::Replaced, name, {}});
  // The edit text, whoever changed it (also a pick from the box's list of recent addresses).
  connect(box, &QComboBox::editTextChanged, this, [this, name, showing](const QString& text) {
    if (!*showing) model_.SetText(name, ToGbk(text));
  });
}

void FieldBinding::BindSelector(QComboBox* box, std::string_view field) {
  const std::string name(field);
  auto show = [this, box, name](const FieldChange& change) {
    QSignalBlocker block(box);
    if (change.what == FieldChange::What::Items ||
        box->count() != static_cast<int>(model_.Items(name).size())) {
      box->clear();
      for (const Text& item : model_.Items(name)) box->addItem(FromGbk(item));
    }
    // Adding to an empty box selects its first item; the model's index is what counts.
    box->setCurrentIndex(model_.GetIndex(name));
  };
  updaters_[name] = show;
  show({FieldChange::What::Items, name, {}});
  // Any change of the current item: a pick in the list, a key or the wheel on the closed box, a
  // UI robot or screen reader setting it (the model's own change is blocked above).
  const auto pick = [this, name](int index) { model_.SetIndex(name, index); };
  connect(box, &QComboBox::currentIndexChanged, this, pick);
  connect(box, &QComboBox::activated, this, pick);  // a pick in the list, also of the same item
}

void FieldBinding::BindTabs(QTabWidget* tabs, std::string_view field) {
  const std::string name(field);
  auto show = [this, tabs, name](const FieldChange&) {
    QSignalBlocker block(tabs);
    tabs->setCurrentIndex(model_.GetIndex(name));
  };
  updaters_[name] = show;
  show({FieldChange::What::Index, name, {}});
  connect(tabs, &QTabWidget::currentChanged, this, [this, tabs, name](int index) {
    if (index != model_.GetIndex(name)) {
      QSignalBlocker block(tabs);
      model_.SetIndex(name, index);
    }
  });
}

void FieldBinding::BindPane(TranscriptPane* pane, std::string_view field) {
  const std::string name(field);
  // The pane shows the model's own pieces; a change only tells it what to index.
  pane->SetSource([this, name]() -> const PaneText& { return model_.Pane(name); });
  auto show = [pane](const FieldChange& change) {
    if (change.what == FieldChange::What::Appended)
      pane->TextAppended(change.appended);
    else
      pane->TextReplaced();
  };
  updaters_[name] = show;
}

}  // namespace drelk::gui

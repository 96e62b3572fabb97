// Binds the window's widgets to the field model, both ways, under the control names.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "model/field_model.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;

namespace drelk::gui {

class TranscriptPane;

// Model changes update their widget; every change of a widget's text (typed, pasted, set by code
// or over the accessibility interface) writes the model. A widget never writes back what the
// model just gave it, so bytes that are not valid GBK stay in the model until that very field is
// edited.
class FieldBinding : public QObject {
  Q_OBJECT
 public:
  explicit FieldBinding(FieldModel& model, QObject* parent = nullptr);
  ~FieldBinding() override;

  void BindLine(QLineEdit* edit, std::string_view field);            // text field, one line
  void BindMultiLine(QPlainTextEdit* edit, std::string_view field);  // text field, CR LF
  void BindAddressBox(QComboBox* box, std::string_view field);
  void BindSelector(QComboBox* box, std::string_view field);
  void BindTabs(QTabWidget* tabs, std::string_view field);
  void BindPane(TranscriptPane* pane, std::string_view field);

 private:
  void OnChange(const FieldChange& change);

  FieldModel& model_;
  int listener_ = 0;
  std::map<std::string, std::function<void(const FieldChange&)>, std::less<>> updaters_;
};

}  // namespace drelk::gui

// The window's own settings, section [tester] of data.ini: the catalogue's address, the two time
// limits of an exchange and the https trust options. It opens from the status bar's "设置…"
// button, so the form keeps every place it has.
#pragma once

#include <QDialog>

#include "model/tester_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace drelk::gui {

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows `settings`; what the dialog has no field for is kept as it is.
  SettingsDialog(const TesterSettings& settings, QWidget* parent);

  // The settings with the fields' values; meaningful once the dialog was accepted.
  const TesterSettings& Settings() const { return settings_; }

 public slots:
  // Takes the fields when every one reads, else says which does not and stays open.
  void accept() override;

 private:
  TesterSettings settings_;
  QLineEdit* catalogue_;
  QLineEdit* maxTime_;
  QLineEdit* connectTimeout_;
  QLineEdit* cacert_;
  QCheckBox* insecure_;
  QLabel* problem_;
};

}  // namespace drelk::gui

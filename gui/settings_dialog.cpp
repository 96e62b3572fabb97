/*
 * Shows the tester's settings as a form and takes the edited values back as a whole. The
 * constructor copies the settings into settings_ and fills the fields from them, turning GBK text
 * into Qt strings. accept() turns the fields back into GBK, checks them and builds a new set of
 * values, which replaces settings_ only once every check has passed. A refused field keeps the
 * dialog open with the reason shown under the form, and Cancel leaves settings_ as it was.
 */
#include "gui/settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gbk_qt.h"
#include "model/control_names.h"

namespace drelk::gui {

namespace {

// The field is made without a parent; the dialog comes to own it through the layout it is added
// to.
QLineEdit* Field(std::string_view name, const QString& text, const QString& placeholder) {
  auto* field = new QLineEdit(text);
  field->setObjectName(U(name));
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(360);
  return field;
}

QString SecondsShown(double seconds) {
  return FromGbk(SecondsToText(seconds));
}

// The GBK text of a field, or nothing when it holds a character GBK cannot.
std::optional<Text> GbkOf(const QLineEdit* field) {
  Text gbk = ToGbk(field->text());
  // The text is taken to GBK and back: a character that does not survive the trip makes the two
  // differ.
  if (FromGbk(gbk) != field->text()) return std::nullopt;
  return gbk;
}

}  // namespace

SettingsDialog::SettingsDialog(const TesterSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName(U(ctl::kSettingsDialog));
  setWindowTitle(U("设置"));

  catalogue_ =
      Field(ctl::kSettingsCatalogue, FromGbk(settings.catalogue), U(kDefaultCatalogueAddress));
  catalogue_->setToolTip(U("API 目录服务器的基地址（获取API 与接口参数都从这里取）"));
  // No limit is stored as 0 and shown as an empty field; accept() turns the empty field back into
  // 0.
  maxTime_ = Field(ctl::kSettingsMaxTime,
                   settings.maxTimeSeconds > 0 ? SecondsShown(settings.maxTimeSeconds) : QString(),
                   U("不限"));
  maxTime_->setToolTip(U("一次请求从连接到收完回复的最长秒数；空或 0 为不限"));
  // Here unset and 0 are different values: only an unset limit leaves the field empty, a stored 0
  // is shown.
  connectTimeout_ = Field(
      ctl::kSettingsConnectTimeout,
      settings.connectTimeoutSeconds ? SecondsShown(*settings.connectTimeoutSeconds) : QString(),
      U("15（目录：3）"));
  connectTimeout_->setToolTip(U("建立连接的最长秒数；空为 15 秒（API 目录 3 秒）"));
  cacert_ = Field(ctl::kSettingsCaCert, FromGbk(settings.cacert), U("系统证书"));
  cacert_->setToolTip(U("https 校验服务器证书所用的 CA 证书文件；空为系统的证书"));
  auto* browse = new QPushButton(U("浏览…"));
  connect(browse, &QPushButton::clicked, this, [this] {
    QString file = QFileDialog::getOpenFileName(this, U("选择 CA 证书文件"), cacert_->text());
    // A cancelled file dialog returns an empty name, and the path already in the field stays.
    if (!file.isEmpty()) cacert_->setText(file);
  });
  auto* cacertRow = new QHBoxLayout;
  cacertRow->addWidget(cacert_, 1);
  cacertRow->addWidget(browse);
  insecure_ = new QCheckBox(U("不校验 https 证书（仅用于测试）"));
  insecure_->setObjectName(U(ctl::kSettingsInsecure));
  insecure_->setChecked(settings.insecure);

  auto* form = new QFormLayout;
  form->addRow(U("API 目录地址："), catalogue_);
  form->addRow(U("总时限（秒）："), maxTime_);
  form->addRow(U("连接时限（秒）："), connectTimeout_);
  form->addRow(U("CA 证书："), cacertRow);
  form->addRow(QString(), insecure_);

  problem_ = new QLabel;
  problem_->setObjectName(U(ctl::kSettingsProblem));
  problem_->setStyleSheet(QStringLiteral("color: #d00000;"));
  problem_->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(U("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(U("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
}

void SettingsDialog::accept() {
  // Work goes on in a copy, so a refusal halfway leaves settings_ whole, and whatever has no field
  // here keeps its value.
  TesterSettings next = settings_;
  // Shows the reason and selects the field's text for retyping. Returning its result leaves
  // accept() before QDialog::accept(), so the dialog stays open.
  auto refuse = [this](QLineEdit* field, const QString& why) {
    problem_->setText(why);
    field->setFocus();
    field->selectAll();
  };
  const std::optional<Text> catalogue = GbkOf(catalogue_);
  const std::optional<Text> maxTime = GbkOf(maxTime_);
  const std::optional<Text> connectText = GbkOf(connectTimeout_);
  const std::optional<Text> cacert = GbkOf(cacert_);
  if (!catalogue) return refuse(catalogue_, U("API 目录地址含有 GBK 无法表示的字符"));
  if (!cacert) return refuse(cacert_, U("CA 证书路径含有 GBK 无法表示的字符"));
  Text address = TrimBlanks(*catalogue);
  // A blank address falls back to the default one, the same that the field shows as its
  // placeholder.
  next.catalogue = address.empty() ? Text(kDefaultCatalogueAddress) : address;
  // The order matters: the text must exist before it is read, and a blank one is let through
  // before the number is tried. After this line the value below can be taken from SecondsFromText
  // without another check.
  if (!maxTime || (!IsBlank(*maxTime) && !SecondsFromText(*maxTime)))
    return refuse(maxTime_, U("总时限应为不小于 0 的秒数，或留空"));
  next.maxTimeSeconds = IsBlank(*maxTime) ? 0 : *SecondsFromText(*maxTime);
  if (!connectText || (!IsBlank(*connectText) && !SecondsFromText(*connectText)))
    return refuse(connectTimeout_, U("连接时限应为不小于 0 的秒数，或留空"));
  // A blank field becomes no value rather than 0, so a typed 0 stays distinct from it.
  next.connectTimeoutSeconds =
      IsBlank(*connectText) ? std::nullopt : std::optional<double>(*SecondsFromText(*connectText));
  next.cacert = TrimBlanks(*cacert);
  next.insecure = insecure_->isChecked();
  settings_ = next;
  // Removes the reason left by an earlier refusal, which would otherwise still be there if the
  // same dialog were shown again.
  problem_->clear();
  QDialog::accept();
}

}  // namespace drelk::gui

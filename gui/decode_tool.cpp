#include "gui/decode_tool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "codec/charset.h"
#include "gui/async_task.h"
#include "gui/gbk_qt.h"
#include "model/control_names.h"
#include "model/field_model.h"

namespace drelk::gui {

namespace {

// A stage's text is shown up to this many bytes; the rest is said in words.
constexpr size_t kShownStageBytes = 64 * 1024;

QString Html(const QString& text) {
  return text.toHtmlEscaped();
}

QString StageHtml(size_t number, const Stage& stage) {
  QString html =
      QStringLiteral("<h3>%1. %2</h3>").arg(number).arg(Html(QString::fromStdString(stage.title)));
  for (const StageProblem& p : stage.problems) {
    html += QStringLiteral("<p style=\"color:#c00000\">%1</p>")
                .arg(Html(QString::fromUtf8("✗ %1：第 %2 字节：%3")
                              .arg(QString::fromStdString(p.step))
                              .arg(p.at)
                              .arg(QString::fromStdString(p.what))));
  }
  std::string_view shown = stage.text;
  QString more;
  if (shown.size() > kShownStageBytes) {
    // Cut at a character boundary.
    size_t cut = 0;
    while (cut < shown.size()) {
      const size_t len = GbkPairWidth(shown, cut);
      if (cut + len > kShownStageBytes) break;
      cut += len;
    }
    shown = shown.substr(0, cut);
    more = QString::fromUtf8("<p style=\"color:#606060\">（共 %1 字节，只显示开头）</p>")
               .arg(stage.text.size());
  }
  const QString text = FromGbkLines(shown);
  html += QStringLiteral("<pre>%1</pre>")
              .arg(text.isEmpty() ? QString::fromUtf8("（空）") : Html(text));
  return html + more;
}

}  // namespace

DecodeTool::DecodeTool(const FieldModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
  setObjectName(U(ctl::kDecodeTool));
  setWindowTitle(QString::fromUtf8("解码工具"));
  setAttribute(Qt::WA_QuitOnClose, false);

  direction_ = new QComboBox;
  direction_->setObjectName(U(ctl::kDecodeDirection));
  direction_->addItems({QString::fromUtf8("回复：服务器发回的内容 → 明文"),
                        QString::fromUtf8("请求：parameter 的值 → 参数"),
                        QString::fromUtf8("参数串 → 线上数据")});
  mode_ = new QComboBox;
  mode_->setObjectName(U(ctl::kDecodeMode));
  for (int i = 0; i < 4; ++i) mode_->addItem(FromGbk(CipherModeItemText(CipherModeAt(i))));
  password_ = new QLineEdit;
  password_->setObjectName(U(ctl::kDecodePassword));
  hex_ = new QCheckBox(QString::fromUtf8("十六进制输入"));
  hex_->setObjectName(U(ctl::kDecodeHex));
  hex_->setToolTip(QString::fromUtf8("输入为十六进制数字，每字节两位；字节之间可有空白、“:”或“-”"));
  input_ = new QPlainTextEdit;
  input_->setObjectName(U(ctl::kDecodeInput));
  input_->setPlaceholderText(QString::fromUtf8(
      "粘贴回复的内容、请求中 parameter 的值，或要发送的参数串（如 &api=user.info&uid=1）"));
  output_ = new QTextBrowser;
  output_->setObjectName(U(ctl::kDecodeOutput));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), mono.family()});
  input_->setFont(mono);
  output_->setFont(mono);

  auto* form = new QFormLayout;
  form->addRow(QString::fromUtf8("方向:"), direction_);
  auto* row = new QHBoxLayout;
  row->addWidget(mode_);
  row->addWidget(new QLabel(QString::fromUtf8("密码:")));
  row->addWidget(password_, 1);
  row->addWidget(hex_);
  form->addRow(QString::fromUtf8("加密方式:"), row);
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(input_);
  split->addWidget(output_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(split, 1);

  // A change runs the stages a moment later, so typing stays quick.
  pending_ = new QTimer(this);
  pending_->setSingleShot(true);
  pending_->setInterval(150);
  connect(pending_, &QTimer::timeout, this, &DecodeTool::Run);
  auto later = [this] { pending_->start(); };
  connect(direction_, &QComboBox::currentIndexChanged, this, later);
  connect(mode_, &QComboBox::currentIndexChanged, this, later);
  connect(password_, &QLineEdit::textChanged, this, later);
  connect(hex_, &QCheckBox::toggled, this, later);
  connect(input_, &QPlainTextEdit::textChanged, this, later);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, &QWidget::close);
  resize(820, 660);
}

DecodeTool::~DecodeTool() {
  if (stop_) stop_->store(true, std::memory_order_relaxed);
}

void DecodeTool::Open() {
  mode_->setCurrentIndex(CipherModeIndex(CipherModeAt(model_.GetIndex(ctl::kSendMode))));
  password_->setText(FromGbk(model_.TextRef(ctl::kPassword)));
  password_->setEchoMode(model_.ShowPassword() ? QLineEdit::Normal : QLineEdit::Password);
  Run();
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void DecodeTool::Run() {
  pending_->stop();
  const auto direction = static_cast<Direction>(direction_->currentIndex());
  const CipherMode mode = CipherModeAt(mode_->currentIndex());
  const Text password = ToGbk(password_->text());
  const QString text = input_->toPlainText();
  Bytes input;
  inputProblem_.clear();
  if (hex_->isChecked()) {
    size_t badAt = 0;
    const QByteArray latin = text.toUtf8();
    std::optional<Bytes> bytes =
        ParseHex(std::string_view(latin.constData(), static_cast<size_t>(latin.size())), &badAt);
    if (bytes)
      input = std::move(*bytes);
    else
      inputProblem_ = QString::fromUtf8("输入不是十六进制：第 %1 个字符").arg(badAt);
  } else if (direction == kReply) {
    // A reply comes over the wire in UTF-8.
    const QByteArray utf8 = text.toUtf8();
    input.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
  } else {
    input = ToGbk(text);
  }
  const uint64_t run = ++runs_;
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  stop_ = std::make_shared<std::atomic<bool>>(false);
  if (!inputProblem_.isEmpty()) {
    running_ = false;
    stages_.clear();
    output_->setHtml(QStringLiteral("<p style=\"color:#c00000\">%1</p>").arg(Html(inputProblem_)));
    return;
  }
  // The stages run on a worker; an answer older than the newest input is dropped.
  running_ = true;
  RunThenCallback(
      this,
      [direction, mode, password, input = std::move(input)] {
        std::vector<Stage> stages =
            direction == kEncode ? EncodeStages(input, mode, password)
                                 : DecodeStages(direction == kReply ? StageDirection::Reply
                                                                    : StageDirection::Request,
                                                input, mode, password);
        QString html;
        for (size_t i = 0; i < stages.size(); ++i) html += StageHtml(i + 1, stages[i]);
        return std::make_pair(std::move(stages), std::move(html));
      },
      [this, run](std::pair<std::vector<Stage>, QString> done) {
        if (run != runs_) return;
        running_ = false;
        stages_ = std::move(done.first);
        output_->setHtml(done.second);
      });
}

}  // namespace drelk::gui

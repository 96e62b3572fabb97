#include "gui/load_dialog.h"

#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/charset.h"
#include "gui/async_task.h"
#include "gui/gbk_qt.h"
#include "gui/message_box.h"
#include "load/form_work.h"
#include "load/load_report.h"
#include "model/field_model.h"
#include "model/files.h"
#include "pipeline/request_assembly.h"
#include "pipeline/send_request.h"

namespace drelk::gui {

LoadChart::LoadChart(QWidget* parent) : QWidget(parent) {
  setObjectName(U("压力测试_图表"));
  setMinimumSize(360, 160);
}

void LoadChart::SetSeconds(std::vector<LoadSecond> seconds) {
  seconds_ = std::move(seconds);
  update();
}

void LoadChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().base());
  const QRectF area = QRectF(rect()).adjusted(50, 20, -50, -24);
  p.setPen(palette().mid().color());
  p.drawRect(area);
  double topRate = 1, topMs = 0.001;
  for (const LoadSecond& s : seconds_) {
    topRate = std::max(topRate, static_cast<double>(s.requests));
    topMs = std::max(topMs, static_cast<double>(s.p99) / 1e6);
  }
  topRate *= 1.1;
  topMs *= 1.1;
  const double span = seconds_.size() > 1 ? static_cast<double>(seconds_.size() - 1) : 1;
  auto x = [&](size_t i) { return area.left() + area.width() * static_cast<double>(i) / span; };
  auto line = [&](const QColor& colour, auto value, double top) {
    if (seconds_.empty()) return;
    QPainterPath path;
    for (size_t i = 0; i < seconds_.size(); ++i) {
      const QPointF pt(x(i), area.bottom() - area.height() * value(seconds_[i]) / top);
      if (i == 0)
        path.moveTo(pt);
      else
        path.lineTo(pt);
    }
    p.setPen(QPen(colour, 2));
    p.drawPath(path);
  };
  const QColor rateColour(0x2b, 0x7a, 0x2b), p50Colour(0x4a, 0x7a, 0xb5),
      p99Colour(0xc0, 0x39, 0x2b);
  line(
      rateColour, [](const LoadSecond& s) { return static_cast<double>(s.requests); }, topRate);
  line(
      p50Colour, [](const LoadSecond& s) { return static_cast<double>(s.p50) / 1e6; }, topMs);
  line(
      p99Colour, [](const LoadSecond& s) { return static_cast<double>(s.p99) / 1e6; }, topMs);
  p.setPen(rateColour);
  p.drawText(QRectF(0, area.top() - 18, 120, 16), Qt::AlignLeft,
             U("请求/秒 ") + QString::number(topRate / 1.1, 'f', 0));
  p.setPen(p99Colour);
  p.drawText(QRectF(width() - 200, area.top() - 18, 195, 16), Qt::AlignRight,
             U("p99 ") + QString::number(topMs / 1.1, 'f', 2) + U(" ms"));
  p.setPen(p50Colour);
  p.drawText(QRectF(width() / 2.0 - 60, area.top() - 18, 120, 16), Qt::AlignCenter, U("p50"));
  p.setPen(palette().text().color());
  p.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), 18), Qt::AlignRight,
             QString::number(seconds_.size()) + U(" 秒"));
}

LoadDialog::LoadDialog(const FieldModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(U("压力测试"));
  setWindowTitle(U("压力测试"));
  concurrency_ = new QSpinBox;
  concurrency_->setObjectName(U("压力测试_并发"));
  concurrency_->setRange(1, 10000);
  concurrency_->setValue(8);
  duration_ = new QSpinBox;
  duration_->setObjectName(U("压力测试_时长"));
  duration_->setRange(1, 24 * 3600);
  duration_->setValue(10);
  duration_->setSuffix(U(" 秒"));
  rate_ = new QDoubleSpinBox;
  rate_->setObjectName(U("压力测试_速率"));
  rate_->setRange(0, 1e6);
  rate_->setDecimals(1);
  rate_->setSpecialValueText(U("不限（每个连接收到回复即发下一个）"));
  rate_->setSuffix(U(" 次/秒"));
  start_ = new QPushButton(U("开始"));
  start_->setObjectName(U("压力测试_开始"));
  save_ = new QPushButton(U("保存报告…"));
  save_->setObjectName(U("压力测试_保存报告"));
  save_->setEnabled(false);
  chart_ = new LoadChart;
  summary_ = new QPlainTextEdit;
  summary_->setObjectName(U("压力测试_摘要"));
  summary_->setReadOnly(true);
  summary_->setMaximumBlockCount(200);

  auto* form = new QFormLayout;
  form->addRow(U("并发连接数:"), concurrency_);
  form->addRow(U("持续时间:"), duration_);
  form->addRow(U("速率:"), rate_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addStretch();
  buttons->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(chart_, 1);
  layout->addWidget(summary_);
  connect(start_, &QPushButton::clicked, this, &LoadDialog::StartOrStop);
  connect(save_, &QPushButton::clicked, this, &LoadDialog::AskAndSave);
}

LoadDialog::~LoadDialog() {
  if (stop_) *stop_ = true;
}

void LoadDialog::StartOrStop() {
  if (running_) {
    if (stop_) *stop_ = true;
    start_->setEnabled(false);
    return;
  }
  SendRequest request = SendRequestFromFields(model_);
  Text refusal;
  if (!CheckSendInputs(request, [&refusal](const Text& message) { refusal = message; })) {
    ShowMessage(this, QString::fromStdString(Utf8(refusal)));
    return;
  }
  LoadPlan plan;
  plan.concurrency = concurrency_->value();
  plan.durationSeconds = duration_->value();
  plan.rate = rate_->value();
  lastPlan_ = plan;
  lastUrl_ = Utf8(request.address);
  stop_ = std::make_shared<std::atomic<bool>>(false);
  running_ = true;
  start_->setText(U("停止"));
  save_->setEnabled(false);
  summary_->setPlainText(U("运行中…"));
  chart_->SetSeconds({});
  auto work = std::make_shared<FormLoadWork>(std::move(request));
  QPointer<LoadChart> chart = chart_;
  QPointer<QPlainTextEdit> summary = summary_;
  RunThenCallback(
      this,
      [work, plan, stop = stop_, chart, summary] {
        return RunLoad(plan, *work, stop.get(), [chart, summary](const LoadProgress& p) {
          // Queued to the window's thread; dropped when the dialog is gone.
          if (!chart) return;
          QMetaObject::invokeMethod(
              chart.data(),
              [chart, summary, p] {
                if (chart) chart->SetSeconds(p.seconds);
                if (summary)
                  summary->setPlainText(
                      U("运行中: ") + QString::number(p.elapsedSeconds, 'f', 1) + U(" 秒, ") +
                      QString::number(p.requests) + U(" 个请求, p50 ") +
                      QString::number(static_cast<double>(p.p50) / 1e6, 'f', 2) + U(" ms, p99 ") +
                      QString::number(static_cast<double>(p.p99) / 1e6, 'f', 2) + U(" ms, ") +
                      QString::number(p.errors) + U(" 个错误"));
              },
              Qt::QueuedConnection);
        });
      },
      [this](LoadResult result) { Finished(result); });
}

void LoadDialog::Finished(const LoadResult& result) {
  running_ = false;
  start_->setText(U("开始"));
  start_->setEnabled(true);
  chart_->SetSeconds(WholeSeconds(result));
  last_ = result;
  LoadReportInfo info;
  info.url = lastUrl_;
  info.plan = lastPlan_;
  summary_->setPlainText(QString::fromStdString(LoadSummary(info, result)));
  save_->setEnabled(true);
  emit runFinished();
}

bool LoadDialog::SaveReport(const QString& path) {
  if (!last_) return false;
  LoadReportInfo info;
  info.test = U("窗体当前请求").toStdString();
  info.url = lastUrl_;
  info.plan = lastPlan_;
  const QByteArray file = path.toLocal8Bit();
  if (!WriteFileAtomically(file.toStdString(), LoadHtml(info, *last_))) {
    ShowMessage(this, U("报告无法写入: ") + path + U(" (") +
                          QString::fromLocal8Bit(std::strerror(errno)) + U(")"));
    return false;
  }
  return true;
}

void LoadDialog::AskAndSave() {
  const QString path =
      QFileDialog::getSaveFileName(this, U("保存报告"), U("load-report.html"), U("HTML (*.html)"));
  if (!path.isEmpty()) SaveReport(path);
}

void AddLoadTestButton(QMainWindow* window, const FieldModel& model) {
  auto* button = new QPushButton(U("压力测试…"));
  button->setObjectName(U("按钮_压力测试"));
  button->setToolTip(U("用多个连接同时发送当前窗体的请求，逐一解码，统计速率和延迟"));
  // After the other permanent widgets: the trust warning sits among the normal ones by now.
  window->statusBar()->addPermanentWidget(button);
  auto dialog = std::make_shared<QPointer<LoadDialog>>();
  QObject::connect(button, &QPushButton::clicked, window, [window, &model, dialog] {
    if (!*dialog) *dialog = new LoadDialog(model, window);
    (*dialog)->show();
    (*dialog)->raise();
    (*dialog)->activateWindow();
  });
}

}  // namespace drelk::gui

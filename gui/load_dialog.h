// 压力测试: the request on the form sent by many connections at once, on a worker; a live chart
// of the rate and the p50/p99 latency drawn with QPainter, the summary, the HTML report.
#pragma once

#include <QDialog>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "load/engine.h"

class QDoubleSpinBox;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace drelk {

class FieldModel;

namespace gui {

// Requests a second and the p50/p99 latency over the seconds of a run.
class LoadChart : public QWidget {
  Q_OBJECT

 public:
  explicit LoadChart(QWidget* parent = nullptr);
  void SetSeconds(std::vector<LoadSecond> seconds);
  const std::vector<LoadSecond>& Seconds() const { return seconds_; }
  QSize sizeHint() const override { return {560, 220}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<LoadSecond> seconds_;
};

class LoadDialog : public QDialog {
  Q_OBJECT

 public:
  LoadDialog(const FieldModel& model, QWidget* parent);
  ~LoadDialog() override;

  // Starts a run of the form's request as it is now, or stops the one running.
  void StartOrStop();
  bool Running() const { return running_; }
  // The HTML report of the last run written to `path`; false (the reason shown) when it cannot be.
  bool SaveReport(const QString& path);

 signals:
  void runFinished();

 private:
  void Finished(const LoadResult& result);
  void AskAndSave();

  const FieldModel& model_;
  QSpinBox* concurrency_;
  QSpinBox* duration_;
  QDoubleSpinBox* rate_;
  QPushButton* start_;
  QPushButton* save_;
  LoadChart* chart_;
  QPlainTextEdit* summary_;
  bool running_ = false;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<LoadResult> last_;
  LoadPlan lastPlan_;
  std::string lastUrl_;
};

// The "压力测试…" button in the status bar of `window` (beside the decoding tool), opening one
// dialog over the form of `model`.
void AddLoadTestButton(QMainWindow* window, const FieldModel& model);

}  // namespace gui
}  // namespace drelk

// The decoding tool: data captured from the user's own client or server (a reply body or a
// request's parameter value, as text or hex), taken through every stage the transcript would
// show, each fault named where it is; and a parameter string taken to the data on the wire.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/decode_stages.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTextBrowser;
class QTimer;

namespace drelk {
class FieldModel;
}

namespace drelk::gui {

class DecodeTool : public QWidget {
  Q_OBJECT
 public:
  enum Direction { kReply, kRequest, kEncode };  // the order of the direction box

  // A window of its own; `model` (the form's fields) gives the defaults and must outlive it.
  DecodeTool(const FieldModel& model, QWidget* parent);
  ~DecodeTool() override;

  // Shows the tool in front, with the form's mode and password as they are now.
  void Open();
  // Runs the stages for what is entered now (changes run them by themselves a moment later), on
  // a worker: the stages and the output change once it answers.
  void Run();
  // Stages are being worked out for the newest input.
  bool Running() const { return running_; }

  const std::vector<Stage>& Stages() const { return stages_; }
  // Why the input could not be read (hex that is not hex); empty when it could.
  const QString& InputProblem() const { return inputProblem_; }

 private:
  void Show();

  const FieldModel& model_;
  QComboBox* direction_;
  QComboBox* mode_;
  QLineEdit* password_;
  QCheckBox* hex_;
  QPlainTextEdit* input_;
  QTextBrowser* output_;
  QTimer* pending_;
  std::vector<Stage> stages_;
  QString inputProblem_;
  uint64_t runs_ = 0;  // bumped by every run: only the newest one's answer is shown
  bool running_ = false;
  std::shared_ptr<std::atomic<bool>> stop_;  // stops the run in progress, when one is
};

}  // namespace drelk::gui

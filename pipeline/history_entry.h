// A history entry from one send test: the form as the test began, what came back, the panes
// with the password masked.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "model/field_model.h"
#include "model/history.h"
#include "pipeline/send_run.h"

namespace drelk {

// Watches one send test over `model`, from construction (right before SendRun::Run) until it is
// destroyed: it keeps the form's rows, address, method and mode as the test reads them at its
// start (the window may change them while the reply arrives) and notes where the transcript
// shows the password.
// When an entry's panes are made into bytes: at once, or by the history's writer on its own
// thread (the entry then holds the live panes' stages shared, not copied).
enum class PaneMaking { Now, ByTheWriter };

class SendWatch {
 public:
  using WallClock = std::chrono::system_clock;
  explicit SendWatch(FieldModel& model, std::function<WallClock::time_point()> now = {});
  ~SendWatch();
  SendWatch(const SendWatch&) = delete;
  SendWatch& operator=(const SendWatch&) = delete;

  // Where a transcript line shows the password: `bytes` bytes at `offset` of a pane.
  struct Shown {
    int pane;  // HistoryPane
    size_t offset, bytes;
  };

 private:
  friend std::optional<HistoryEntry> EntryFromRun(const FieldModel&, const SendResult&,
                                                  const SendWatch&, size_t, PaneMaking);
  void OnChange(const FieldChange& change);

  FieldModel& model_;
  int listener_ = 0;
  HistoryEntry start_;  // the form's part of the entry
  std::chrono::steady_clock::time_point began_;
  std::vector<Shown> shown_;
};

// The entry of a send test that `watch` saw run, with every pane cut at `maxPaneBytes` and the
// two transcript lines that show the password showing "******" instead, whatever "显示密码"
// showed. Nothing for a test that was refused or found another one running.
std::optional<HistoryEntry> EntryFromRun(const FieldModel& model, const SendResult& result,
                                         const SendWatch& watch, size_t maxPaneBytes,
                                         PaneMaking making = PaneMaking::Now);

}  // namespace drelk

// Work on a worker thread whose result comes back to the GUI thread: run `work` on Qt's global
// thread pool, then `then(result)` on the thread of `context`, by that object's event queue. When
// `context` is destroyed before the result arrives, the result is dropped: `then` never runs on
// a receiver that is gone. `work` must own what it uses (copies, shared pointers); it is never
// interrupted, so a long one should watch a stop flag of its own.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

namespace drelk::gui {

// The same on `pool`, whose threads then run `work` one after the other when it has one thread.
template <typename Work, typename Then>
void RunThenCallback(QThreadPool* pool, QObject* context, Work work, Then then) {
  using Result = std::invoke_result_t<Work&>;
  // The watcher lives on the context's thread and dies with it, taking the connection along.
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, then = std::move(then)]() mutable {
                     watcher->deleteLater();
                     if constexpr (std::is_void_v<Result>) {
                       then();
                     } else {
                       then(watcher->future().takeResult());
                     }
                   });
  watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
}

template <typename Work, typename Then>
void RunThenCallback(QObject* context, Work work, Then then) {
  RunThenCallback(QThreadPool::globalInstance(), context, std::move(work), std::move(then));
}

}  // namespace drelk::gui

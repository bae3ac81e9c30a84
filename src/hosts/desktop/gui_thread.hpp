#pragma once
// Runs work on the GUI thread from any thread. Calls from the GUI thread run at once;
// others wait for the result, and give up (nothing) once the program is shutting down.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace qv::desktop {

std::atomic<bool>& shutting_down();

inline bool on_gui_thread() { return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Fire and forget on the GUI thread.
template <class Fn>
void post_to_gui(Fn&& fn) {
  if (shutting_down() || !QCoreApplication::instance()) return;
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

template <class Fn, class R = std::invoke_result_t<Fn&>>
std::optional<R> run_on_gui(Fn fn) {
  if (on_gui_thread()) return fn();
  if (shutting_down() || !QCoreApplication::instance()) return std::nullopt;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); },
      Qt::QueuedConnection);
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (shutting_down()) return std::nullopt;
  return future.get();
}

}  // namespace qv::desktop

// One-time cells for interpreter objects made once per process.
//
// The first thread fills the cell with the interpreter lock held.  A thread
// that finds the fill under way releases the lock while it waits, so the
// filler can make progress even when its work runs Python code.  A failed
// fill leaves the cell empty and a later use tries again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "binding/runtime/py.h"

namespace nv::py {

class OnceCell {
 public:
  // Returns the stored object (borrowed) or fills the cell with `create`,
  // which returns a new reference or throws.  Throws on failure.
  template <class F>
  PyObject* get_or_init(F&& create) {
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    return slow_path(create);
  }
  PyObject* get() const { return value_.load(std::memory_order_acquire); }

 private:
  enum State { kEmpty, kFilling, kFilled };

  template <class F>
  PyObject* slow_path(F& create) {
    for (;;) {
      bool fill_here = false;
      {
        PyThreadState* ts = PyEval_SaveThread();
        {
          std::unique_lock<std::mutex> lock(mu_);
          if (state_ == kFilling && filler_ == std::this_thread::get_id()) {
            lock.unlock();
            PyEval_RestoreThread(ts);
            throw Panic("one-time cell re-entered by the thread that fills it");
          }
          cv_.wait(lock, [&] { return state_ != kFilling; });
          if (state_ == kEmpty) {
            state_ = kFilling;
            filler_ = std::this_thread::get_id();
            fill_here = true;
          }
        }
        PyEval_RestoreThread(ts);
      }
      if (!fill_here) {
        if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
        continue;  // the filler failed; try ourselves
      }
      PyObject* made = nullptr;
      try {
        made = create().release();
      } catch (...) {
        finish(nullptr);
        throw;
      }
      finish(made);
      return made;
    }
  }

  void finish(PyObject* made) {
    // Taking the mutex never blocks for long: holders only flip the state.
    std::lock_guard<std::mutex> lock(mu_);
    if (made) value_.store(made, std::memory_order_release);
    state_ = made ? kFilled : kEmpty;
    filler_ = std::thread::id();
    cv_.notify_all();
  }

  std::atomic<PyObject*> value_{nullptr};
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = kEmpty;
  std::thread::id filler_;
};

// An interned attribute name made once per process.
PyObject* interned(OnceCell& cell, const char* name);

}  // namespace nv::py

// One background thread that runs the tasks handed to it, one after the other,
// in the order given.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zyq::catalog {

// The catalog load hands it the work on a page that the next request does not
// wait for, so that work overlaps the next transfer. finish() (or the
// destructor) waits for every task handed over; what the tasks wrote is then
// visible to the caller.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);
  void finish();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace zyq::catalog

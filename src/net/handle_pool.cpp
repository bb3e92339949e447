/*
 * Keeps up to max_idle_ reset easy handles under a mutex. take reuses the last one returned or
 * makes a new one outside the lock, and put_back resets a handle before keeping it, or frees it
 * when the pool is full.
 */
#include "net/handle_pool.h"

#include "net/transfer.h"

namespace zyq::net::detail {

HandlePool::~HandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CURL* HandlePool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  ensure_curl_initialised();
  return curl_easy_init();
}

void HandlePool::put_back(CURL* handle) {
  // The reset drops every pointer into the finished transfer's state.
  curl_easy_reset(handle);
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

}  // namespace zyq::net::detail

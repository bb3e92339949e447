// Idle libcurl easy handles kept for reuse, so that the requests of one
// client share connections.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace zyq::net::detail {

class HandlePool {
 public:
  explicit HandlePool(std::size_t max_idle = 8) : max_idle_(max_idle) {}
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // An idle handle, or a fresh one; null when libcurl cannot make one.
  CURL* take();
  // Clears the handle's options (its connections stay open) and keeps it,
  // or frees it when enough are idle already.
  void put_back(CURL* handle);

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
  std::size_t max_idle_;
};

// Returns its handle to the pool when it goes out of scope.
class PooledHandle {
 public:
  explicit PooledHandle(HandlePool& pool) : pool_(pool), handle_(pool.take()) {}
  ~PooledHandle() {
    if (handle_ != nullptr) pool_.put_back(handle_);
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  CURL* get() const { return handle_; }

 private:
  HandlePool& pool_;
  CURL* handle_;
};

}  // namespace zyq::net::detail

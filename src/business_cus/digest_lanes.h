// The threads that make a big file's digests beside each other. MD5 and
// SHA-256 cannot be split within a file, and one after the other they would
// take several times as long as its blob id alone: so while the worker that
// reads the file makes its SHA-1s, the others are made here, each piece
// being done with before the worker reads into its buffer again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::business_cus {

class DigestLanes {
 public:
  /// What a lane does with a piece: `work(arg, data, n)`, and then counts
  /// `*left` down.
  struct Task {
    void (*work)(void* arg, const void* data, size_t n);
    void* arg;
    const void* data;
    size_t n;
    std::atomic<int>* left;
  };

  /// Starts up to `threads` threads; with none started, the tasks run where
  /// they are posted.
  explicit DigestLanes(unsigned threads);
  ~DigestLanes();
  DigestLanes(const DigestLanes&) = delete;
  DigestLanes& operator=(const DigestLanes&) = delete;

  /// Has `*task` run on a lane; it must live until its count is down.
  void Post(Task* task);

  /// Waits until `*left` is down to zero.
  void Wait(std::atomic<int>* left);

 private:
  void Lane();

  std::mutex mu_;  // guards the two below, and the counts of tasks posted
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Task*> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tessary::business_cus

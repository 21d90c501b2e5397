// The threads that make a big file's digests beside each other. MD5 and
// SHA-256 cannot be split within a file, and one after the other they would
// take several times as long as its blob id alone: so while the worker that
// reads the file makes its SHA-1s, the others are made here, each piece
// being done with before the worker reads into its buffer again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::business_cus {

class DigestLanes {
 public:
  /// Where the poster waits for its tasks: how many are left, counted down
  /// under `mu` as each is done.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int left = 0;
  };

  /// What a lane does with a piece: `work(arg, data, n)`, and then counts
  /// `done->left` down.
  struct Task {
    void (*work)(void* arg, const void* data, size_t n);
    void* arg;
    const void* data;
    size_t n;
    Done* done;
  };

  /// Starts up to `threads` threads; with none started, the tasks run where
  /// they are posted.
  explicit DigestLanes(unsigned threads);
  ~DigestLanes();
  DigestLanes(const DigestLanes&) = delete;
  DigestLanes& operator=(const DigestLanes&) = delete;

  /// Has `*task` run on a lane that is idle, else runs it here: with every
  /// processor busy, handing it on would only add a switch. It must live
  /// until its count is down; `task->done->left` must count it already.
  void Post(Task* task);

  /// Runs here those of the tasks counted in `done` that no lane has
  /// taken yet, so that no worker waits while the lanes are busy with
  /// others' work, then waits until `done->left` is down to zero.
  void Wait(Done* done);

 private:
  void Lane();
  static void Run(Task* task);

  std::mutex mu_;  // guards the three below
  std::condition_variable ready_;
  std::deque<Task*> tasks_;
  size_t idle_ = 0;  // lanes waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tessary::business_cus

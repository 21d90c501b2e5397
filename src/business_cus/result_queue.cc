#include "business_cus/result_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tessary::business_cus {
namespace {

// The writer takes the entries found as often as this, or once this many
// wait, or the room is full.
constexpr auto kTakeEvery = std::chrono::milliseconds(10);
constexpr size_t kTakeAt = 8192;

}  // namespace

ResultQueue::ResultQueue(size_t room)
    : room_(std::max<size_t>(1, room)), take_at_(std::min(kTakeAt, room_)) {}

// Kept in order by the writer, so that the workers' lock is held no longer
// for it.
void ResultQueue::Hold(std::string key) { held_.push_back(std::move(key)); }

void ResultQueue::Release(const std::string& key) { released_.push_back(key); }

void ResultQueue::HandOn(EntryChunk* found, std::unique_lock<std::mutex>* lock) {
  if (found->empty()) return;
  taken_cv_.wait(*lock, [this] { return found_entries_ < room_; });
  found_entries_ += found->size();
  found_.push_back(std::move(*found));
  *found = EntryChunk();
  if (found_entries_ >= take_at_) found_cv_.notify_one();
}

void ResultQueue::Close() {
  closed_ = true;
  found_cv_.notify_all();
}

bool ResultQueue::Collect(std::unique_lock<std::mutex>* lock, Taken* t) {
  found_cv_.wait_for(*lock, kTakeEvery, [this] { return closed_ || found_entries_ >= take_at_; });
  for (EntryChunk& c : found_) t->chunks.push_back(std::move(c));
  found_.clear();
  found_entries_ = 0;
  taken_cv_.notify_all();
  collected_held_.swap(held_);
  collected_released_.swap(released_);
  return closed_;
}

void ResultQueue::Settle(bool closed, Taken* t) {
  // Each key is held before it is let go, so the new ones go in first.
  for (std::string& key : collected_held_) holds_.insert(std::move(key));
  for (const std::string& key : collected_released_) holds_.erase(holds_.find(key));
  collected_held_.clear();
  collected_released_.clear();
  // With no work left, no entry is still to come.
  t->complete.all = closed || holds_.empty();
  if (!t->complete.all) t->complete.below = *holds_.begin();
}

}  // namespace tessary::business_cus

#include "business_cus/map_turn.h"

namespace tessary::business_cus {

bool MapTurn::Take(const void* stream, int64_t left) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = streams_.begin();
  while (it != streams_.end() && it->first != stream) ++it;
  if (it == streams_.end()) {
    streams_.emplace_back(stream, left);
  } else {
    it->second = left;
  }
  const std::pair<const void*, int64_t>* most = &streams_.front();
  const std::pair<const void*, int64_t>* holder = nullptr;
  for (const auto& s : streams_) {
    if (s.second > most->second) most = &s;
    if (s.first == holder_) holder = &s;
  }
  if (!holder || most->second > holder->second + hold_margin_) holder_ = most->first;
  if (holder_ != stream || mapping_) return false;
  mapping_ = stream;
  return true;
}

void MapTurn::Unmapped(const void* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  if (mapping_ == stream) mapping_ = nullptr;
}

void MapTurn::Leave(const void* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->first == stream) {
      streams_.erase(it);
      break;
    }
  }
  if (holder_ == stream) holder_ = nullptr;
  if (mapping_ == stream) mapping_ = nullptr;
}

}  // namespace tessary::business_cus

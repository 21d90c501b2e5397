/*
 * Decides which one of the files being hashed at once may consume its next window through a
 * mapping. ConsumeWindow asks for the turn with the bytes left, consumes the window if granted,
 * and gives the mapping back before it returns; on kRead the caller reads instead. The state is
 * one table for the process, whose mutex is not held while a window is mapped, so other threads
 * are refused, not blocked.
 */
#include "business_cus/map_turn.h"

#include "base/mapped_read.h"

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
  // With the 8 MiB margin and a holder at 100 MiB left, a stream at 108 MiB does not take over,
  // but one at 109 does. Once the holder has left, the largest takes over at once.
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

namespace {

// Never destroyed: a worker may still hash while the process exits.
MapTurn& TheMapTurn() {
  static MapTurn* const turn = new MapTurn(kMapWindow);
  return *turn;
}

}  // namespace

bool MapTurnEntry::Take(int64_t left) { return TheMapTurn().Take(stream_, left); }

void MapTurnEntry::Unmapped() { TheMapTurn().Unmapped(stream_); }

void MapTurnEntry::Leave() {
  if (stream_) TheMapTurn().Leave(stream_);
  stream_ = nullptr;
}

MappedWindow ConsumeWindow(int fd, int64_t size, off_t offset, size_t len, MapTurnEntry* turn,
                           base::FileMapping* mapping,
                           void (*consume)(void* ctx, const void* data, size_t n), void* ctx) {
  if (!turn->Take(size - offset)) return MappedWindow::kRead;
  // Only the page of the window's last byte is probed. The turn must be given back here too: with
  // mapping_ still set, every later Take() would be refused.
  if (!base::PageCached(fd, offset + static_cast<off_t>(len) - 1)) {
    turn->Unmapped();
    return MappedWindow::kRead;
  }
  const base::MappedRead r = mapping->Read(offset, len, consume, ctx);
  turn->Unmapped();
  switch (r) {
    case base::MappedRead::kDone:
      return MappedWindow::kConsumed;
    case base::MappedRead::kShort:
      return MappedWindow::kShort;
    case base::MappedRead::kUnmappable:
      break;
  }
  // Leaving clears the entry's stream, so active() turns false.
  turn->Leave();  // read as any other from here
  return MappedWindow::kRead;
}

}  // namespace tessary::business_cus

#include "business_cus/scan_run.h"

#include <string>
#include <utility>

namespace tessary::business_cus {

ScanRun::ScanRun(FileList list, int64_t base, int64_t limit, size_t waiting_budget,
                 size_t result_room, ScanCounters* counters, Body body)
    : scheduler_(std::move(list), base, waiting_budget, result_room, counters),
      body_(std::move(body)),
      // The last worker to finish ends the stream.
      workers_(
          base, limit, [this](bool extra, StallMeter* meter) { body_(&scheduler_, extra, meter); },
          [this] { scheduler_.Close(); }) {
  std::string start_error;
  if (!workers_.Start(&start_error)) scheduler_.Fail("", start_error);
}

ScanRun::~ScanRun() {
  Taken t;
  while (!joined_ && scheduler_.Take(&t)) t.chunks.clear();
  Join();
}

bool ScanRun::Finish(ScanError* err) {
  Join();
  return !scheduler_.Failed(err);
}

void ScanRun::Join() {
  if (!joined_) workers_.Join();
  joined_ = true;
}

}  // namespace tessary::business_cus

// How listed files are handed out to the workers: in batches cut by count
// and by bytes, small ones on slow storage, and large files on their own.
#pragma once

#include <cstdint>

namespace tessary::business_cus {

constexpr uint32_t kBatchSize = 256;      // files handed out at once
constexpr uint32_t kSlowBatchSize = 4;    // the same on slow storage
constexpr int64_t kBatchBytes = 8 << 20;  // a batch ends once its files hold this much
constexpr int64_t kLargeFile = 4 << 20;   // files this large are handed out on their own

}  // namespace tessary::business_cus

// What a scan left out of its report because it could not be read, said
// once the report is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessary::business_cus {

/// The closing line of a scan that passed over `files` files and `dirs`
/// directories: "1 file could not be read and is not in the report.", "2
/// files and 1 directory could not be ...", and so on; empty for none.
std::string SkippedSummary(size_t files, size_t dirs);

/// Logs "skipped: " and each of `skipped`, the open errors of what was
/// passed over in list order, `dirs` of them directories, then their
/// SkippedSummary.
void LogSkipped(const std::vector<std::string>& skipped, size_t dirs);

}  // namespace tessary::business_cus

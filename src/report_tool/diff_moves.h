// Renames and folder moves: the removed and added entries of a comparison
// that are one file.
#pragma once

#include <vector>

#include "report_tool/diff_result.h"
#include "report_tool/path_map.h"

namespace tessary::report_tool {

/// Marks as renames the removed and added paths whose id is that of exactly
/// one removed and one added path, and drops the added ones so marked.
void FindRenames(std::vector<PathChange>* changes);

/// Pairs removed and added entries that a move of a folder or archive
/// explains (see Diff in diff.h): the moves are learnt from the renames that
/// keep the file's name and those of and inside archives, and a pair is
/// made only when each of the two has no other candidate.
/// `old_paths` are the old report's paths as they were compared.
void FindFolderMoves(std::vector<PathChange>* changes, const OldPaths& old_paths);

}  // namespace tessary::report_tool

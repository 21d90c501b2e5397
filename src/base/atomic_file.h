// A file that replaces another at once: written under a new name beside
// it, then renamed over it, so that a reader never sees it half written and
// a failed run leaves the earlier file as it was. SIGINT, SIGTERM or SIGHUP
// ending the process meanwhile removes the new file too (unfinished_files.h).
#pragma once

#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/file.h"

namespace tessary::base {

class AtomicFile : public ByteSink {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the new file unless it was committed.
  ~AtomicFile() override;

  /// Starts the file that is to replace `path`, made with no access for
  /// others and then given mode 0666 less the umask, or the permission bits
  /// of the regular file it replaces (less the group's and others' write
  /// bits when another user owns that file). Errors
  /// name `path`: "open PATH: ...". Until the file is committed or removed,
  /// SIGINT, SIGTERM and SIGHUP, where they are left to their default
  /// action, remove it before they end the process, from whichever thread
  /// takes them. With `mode` (not -1) it gets exactly those permission bits
  /// instead, whatever the umask or the file it replaces.
  bool Create(const std::string& path, std::string* err, int mode = -1);

  /// Appends `bytes`; fails with "write PATH: ...".
  bool Write(std::string_view bytes, std::string* err) override;

  /// Puts the file in place of `path`, its data on disk first, so that a
  /// crash cannot leave an empty file where a good one stood. Fails with
  /// "write PATH: ..." or "open PATH: ...", and the new file is removed.
  bool Commit(std::string* err);

 private:
  bool Failed(const char* op, int errnum, std::string* err);
  // Removes the new file.
  void Remove();

  std::string path_;
  std::string tmp_;
  File file_;
  int slot_ = -1;  // where a signal's handler finds the new file's path; -1: none
};

/// Whether `name` is the name AtomicFile gives the new file that is to
/// replace a file named `file_name` in the same directory.
bool IsTempNameFor(std::string_view name, std::string_view file_name);

}  // namespace tessary::base

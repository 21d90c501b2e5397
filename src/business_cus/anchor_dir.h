// The directories the walk opens paths below, its anchors (walk.h), and
// which of them are held open.
#pragma once

#include <memory>
#include <string>
#include <sys/stat.h>

#include "base/file.h"

namespace tessary::business_cus {

/// A directory that the walk opens paths below: the scan path's, open for
/// the whole walk, or a deep one (kAnchorDepth), named by its path below
/// its own anchor and opened only while something is opened below it. So
/// the descriptors held stay few however many deep directories wait to be
/// read or to have their files examined: of the deep anchors not in use, a
/// few of the last used are kept open (kOpenAnchors), the others closed and
/// opened again when needed, each component with no link followed, and
/// known for the same directory by its device and inode number.
class AnchorDir {
 public:
  /// The scan path's directory, open as `dir`.
  explicit AnchorDir(base::File dir);
  /// The directory `rel` below `parent`, whose status is `st`.
  AnchorDir(std::shared_ptr<const AnchorDir> parent, std::string rel, const struct stat& st);
  ~AnchorDir();
  AnchorDir(const AnchorDir&) = delete;
  AnchorDir& operator=(const AnchorDir&) = delete;

 private:
  friend class AnchorLease;
  int Acquire() const;
  void Release() const;
  void Unidle() const;
  int CloseIdle() const;
  friend bool CloseIdleAnchors();

  const std::shared_ptr<const AnchorDir> parent_;  // null for the scan path's
  const std::string rel_;
  const dev_t dev_ = 0;
  const ino_t ino_ = 0;
  const int pinned_fd_ = -1;  // the scan path's: open while it lives
  // Deep anchors, under the lock of the open ones: the descriptor (-1:
  // closed), the leases on it, and its place among those not in use.
  mutable int fd_ = -1;
  mutable int leases_ = 0;
  mutable const AnchorDir* newer_ = nullptr;
  mutable const AnchorDir* older_ = nullptr;
  mutable bool idle_ = false;
};

using Anchor = std::shared_ptr<const AnchorDir>;

/// The descriptor of an anchor, open while the lease lives. The scan path's
/// is at hand at once; a deep one may have to be opened again, which fails
/// like an open (fd() is -1, errno set): ENOENT when it is not the same
/// directory any more.
class AnchorLease {
 public:
  explicit AnchorLease(const AnchorDir& anchor)
      : anchor_(anchor), fd_(anchor.pinned_fd_ >= 0 ? anchor.pinned_fd_ : anchor.Acquire()) {}
  ~AnchorLease() {
    if (anchor_.pinned_fd_ < 0 && fd_ >= 0) anchor_.Release();
  }
  AnchorLease(const AnchorLease&) = delete;
  AnchorLease& operator=(const AnchorLease&) = delete;
  int fd() const { return fd_; }

 private:
  const AnchorDir& anchor_;
  const int fd_;
};

/// Deep anchors kept open while not in use.
constexpr size_t kOpenAnchors = 4;

/// Closes the deep anchors not in use, for a descriptor that could not be
/// had; false when there were none.
bool CloseIdleAnchors();

}  // namespace tessary::business_cus

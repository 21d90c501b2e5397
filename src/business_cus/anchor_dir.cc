#include "business_cus/anchor_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "base/open_beneath.h"

namespace tessary::business_cus {
namespace {

// The deep anchors open: those not in use in order of their last use, the
// newest first.
std::mutex g_anchor_mu;
const AnchorDir* g_idle_newest = nullptr;  // guarded by g_anchor_mu
const AnchorDir* g_idle_oldest = nullptr;  // guarded by g_anchor_mu
size_t g_idle = 0;                         // guarded by g_anchor_mu

}  // namespace

AnchorDir::AnchorDir(base::File dir) : pinned_fd_(dir.release()) {}

AnchorDir::AnchorDir(std::shared_ptr<const AnchorDir> parent, std::string rel,
                     const struct stat& st)
    : parent_(std::move(parent)), rel_(std::move(rel)), dev_(st.st_dev), ino_(st.st_ino) {}

AnchorDir::~AnchorDir() {
  if (pinned_fd_ >= 0) ::close(pinned_fd_);
  int fd;
  {
    std::lock_guard<std::mutex> lock(g_anchor_mu);
    fd = fd_;
    Unidle();
  }
  if (fd >= 0) ::close(fd);
}

// Takes the anchor out of those not in use, if it is there; g_anchor_mu
// held.
void AnchorDir::Unidle() const {
  if (!idle_) return;
  (newer_ ? newer_->older_ : g_idle_newest) = older_;
  (older_ ? older_->newer_ : g_idle_oldest) = newer_;
  newer_ = older_ = nullptr;
  idle_ = false;
  --g_idle;
}

bool CloseIdleAnchors() {
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> lock(g_anchor_mu);
    while (const AnchorDir* oldest = g_idle_oldest) closing.push_back(oldest->CloseIdle());
  }
  for (int fd : closing) ::close(fd);
  return !closing.empty();
}

// Hands over the descriptor of an anchor not in use, taking it out of
// those; g_anchor_mu held.
int AnchorDir::CloseIdle() const {
  const int fd = fd_;
  fd_ = -1;
  Unidle();
  return fd;
}

int AnchorDir::Acquire() const {
  {
    std::lock_guard<std::mutex> lock(g_anchor_mu);
    if (fd_ >= 0) {
      Unidle();
      ++leases_;
      return fd_;
    }
  }
  int fd;
  {
    AnchorLease parent(*parent_);
    if (parent.fd() < 0) return -1;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    fd = base::OpenBeneath(parent.fd(), rel_.c_str(), flags);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && CloseIdleAnchors()) {
      fd = base::OpenBeneath(parent.fd(), rel_.c_str(), flags);
    }
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
    // Another directory now has its place: the one listed is gone.
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  int extra = -1;
  {
    std::lock_guard<std::mutex> lock(g_anchor_mu);
    if (fd_ >= 0) {
      extra = fd;  // opened meanwhile by another worker
      Unidle();
    } else {
      fd_ = fd;
    }
    ++leases_;
    fd = fd_;
  }
  if (extra >= 0) ::close(extra);
  return fd;
}

void AnchorDir::Release() const {
  int closing = -1;
  {
    std::lock_guard<std::mutex> lock(g_anchor_mu);
    if (--leases_ > 0) return;
    idle_ = true;
    older_ = g_idle_newest;
    newer_ = nullptr;
    (g_idle_newest ? g_idle_newest->newer_ : g_idle_oldest) = this;
    g_idle_newest = this;
    if (++g_idle > kOpenAnchors) closing = g_idle_oldest->CloseIdle();
  }
  if (closing >= 0) ::close(closing);
}

}  // namespace tessary::business_cus

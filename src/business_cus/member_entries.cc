#include "business_cus/member_entries.h"

#include <cstdint>
#include <utility>

#include "base/path.h"
#include "business_cus/entry_chunk.h"
#include "business_cus/entry_text.h"
#include "business_cus/order_key.h"

namespace tessary::business_cus {
namespace {

// What a worker holds of an archive's members before it hands them on.
constexpr size_t kHandOnBytes = 1 << 20;

}  // namespace

std::string MemberPath(std::string_view archive, std::string_view member) {
  if (archive == ".") return std::string(member);
  std::string path;
  path.reserve(archive.size() + 2 + member.size());
  path.append(archive).append("//").append(member);
  return path;
}

MemberEntries::MemberEntries(bool brief, std::string_view scan_path, std::string path,
                             std::string key, WorkerState* w)
    : brief_(brief), path_(std::move(path)), key_(std::move(key)), w_(w) {
  if (!brief_ && !base::Rel(scan_path, path_, &file_path_)) file_path_.clear();
}

void MemberEntries::Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                             const FileDigests* digests) {
  if (!Room()) return;
  if (!brief_) member_path_ = MemberPath(file_path_, path);
  AddMember(brief_, KeyOf(key_, next_++), member_path_, mtime, id, digests, w_);
  HandOnWhenBig();
}

void MemberEntries::Skipped(std::string_view path, std::string_view reason) {
  if (!Room()) return;
  std::string text = path.empty() ? path_ : path_ + "//" + std::string(path);
  text.append(": ").append(reason);
  w_->found.Add(KeyOf(key_, next_++), EntryChunk::Kind::kSkipped, {}, text);
  HandOnWhenBig();
}

// Whether there is an order key left for one more: the n-th found has the
// n-th below the archive's. At the last, the archive is said to hold more
// than is reported, and what it holds beyond is passed over.
bool MemberEntries::Room() {
  if (next_ < UINT32_MAX) return true;
  if (!full_) {
    w_->found.Add(KeyOf(key_, next_), EntryChunk::Kind::kSkipped, {},
                  path_ + ": more than " + std::to_string(UINT32_MAX) + " members");
    full_ = true;
  }
  return false;
}

void MemberEntries::HandOnWhenBig() {
  if (w_->found.bytes() >= kHandOnBytes) {
    w_->scheduler->Progress(&w_->job, &w_->found, KeyOf(key_, next_));
  }
}

}  // namespace tessary::business_cus

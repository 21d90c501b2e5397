#include "business_cus/image_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/open_beneath.h"
#include "base/os_error.h"
#include "base/read_file.h"
#include "business_cus/image_manifest.h"

namespace tessary::business_cus {
namespace {

// Blobs this small are kept from the first read of a tar, up to the total
// below: the manifests among them are not looked for again.
constexpr int64_t kSmallBlob = 64 << 10;
constexpr int64_t kSmallBlobsMax = 4 << 20;
// How many indexes may lead to others before a manifest.
constexpr int kMaxIndexes = 4;

const std::string kTooLong = "longer than " + std::to_string(kMaxImageDocument >> 20) + " MiB";

// A document of an image: whether the tar has it, and its text unless it
// is longer than any taken.
struct Document {
  bool seen = false;
  std::optional<std::string> text;
};

// The documents of an image among a tar's members.
class Documents : public MemberVisitor {
 public:
  MemberWish Visit(std::string_view name, int64_t size) override {
    Document* doc = name == "index.json" ? &index_ : name == "manifest.json" ? &manifest_ : nullptr;
    if (doc) {
      // Of members of the same name, a tar leaves the last.
      *doc = Document{true, {}};
      return size >= 0 && size <= static_cast<int64_t>(kMaxImageDocument) ? MemberWish::kRead
                                                                          : MemberWish::kPass;
    }
    if (name.starts_with("blobs/") && size >= 0 && size <= kSmallBlob &&
        kept_ + size <= kSmallBlobsMax) {
      kept_ += size;
      return MemberWish::kRead;
    }
    return MemberWish::kPass;
  }

  void Content(std::string_view name, std::string content) override {
    if (name == "index.json") {
      index_.text = std::move(content);
    } else if (name == "manifest.json") {
      manifest_.text = std::move(content);
    } else {
      blobs_[std::string(name)] = std::move(content);
    }
  }

  const Document& index() const { return index_; }
  const Document& manifest() const { return manifest_; }
  const std::string* Blob(const std::string& name) const {
    const auto it = blobs_.find(name);
    return it == blobs_.end() ? nullptr : &it->second;
  }

 private:
  Document index_;
  Document manifest_;
  std::unordered_map<std::string, std::string> blobs_;
  int64_t kept_ = 0;
};

// The member of a tar named `name`, read.
class OneMember : public MemberVisitor {
 public:
  explicit OneMember(std::string name) : name_(std::move(name)) {}

  MemberWish Visit(std::string_view name, int64_t size) override {
    if (found_) return MemberWish::kStop;
    if (name != name_) return MemberWish::kPass;
    found_ = true;
    if (size < 0) {
      why_ = "not a regular member";
    } else if (size > static_cast<int64_t>(kMaxImageDocument)) {
      why_ = kTooLong;
    } else {
      return MemberWish::kRead;
    }
    return MemberWish::kStop;
  }
  void Content(std::string_view, std::string content) override { text_ = std::move(content); }

  // The text, or false with the reason.
  bool Take(std::string* text, std::string* why) {
    if (text_) {
      *text = std::move(*text_);
      return true;
    }
    *why = name_ + ": " + (found_ ? why_ : "not in the image");
    return false;
  }

 private:
  std::string name_;
  bool found_ = false;
  std::string why_;
  std::optional<std::string> text_;
};

// Reads the blob `name` of an image into `*text`; false with the reason,
// an empty one when the scan stopped, which is told elsewhere.
using ReadBlob = std::function<bool(const std::string& name, std::string* text, std::string* why)>;

// The layers, bottom first, of the image that the OCI layout's index.json,
// `index`, leads to.
bool OciLayers(std::string_view index, const ReadBlob& read, std::vector<ImageLayer>* layers,
               std::string* why) {
  OciDocument doc;
  if (!ParseOciDocument(index, OciArchitecture(), &doc, why)) {
    *why = "index.json: " + *why;
    return false;
  }
  if (doc.manifest.empty()) {
    *why = "index.json: not an image index";
    return false;
  }
  std::string text;
  for (int indexes = 1; !doc.manifest.empty(); ++indexes) {
    if (indexes > kMaxIndexes) {
      *why = "index.json: more than " + std::to_string(kMaxIndexes) + " indexes before a manifest";
      return false;
    }
    const std::string blob = doc.manifest;
    if (!read(blob, &text, why)) return false;
    if (!ParseOciDocument(text, OciArchitecture(), &doc, why)) {
      *why = blob + ": " + *why;
      return false;
    }
  }
  *layers = std::move(doc.layers);
  return true;
}

// The blobs of `layers` top first, each layer that is not read told to
// `skipped`.
std::vector<std::string> TopFirst(const std::vector<ImageLayer>& layers,
                                  const std::function<void(std::string_view)>& skipped) {
  std::vector<std::string> blobs;
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->refused.empty()) {
      blobs.push_back(it->blob);
    } else {
      skipped(it->refused);
    }
  }
  return blobs;
}

// The regular file `rel` below the directory `dir_fd`, opened; -1 with the
// reason.
int OpenBlob(int dir_fd, const std::string& rel, struct stat* st, std::string* why) {
  base::File file(
      base::OpenBeneath(dir_fd, rel.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid() || ::fstat(file.fd(), st) != 0) {
    *why = base::OsError("open", rel, errno);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *why = rel + ": not a regular file";
    return -1;
  }
  return file.release();
}

bool ReadBeneath(int dir_fd, const std::string& rel, std::string* text, std::string* why) {
  struct stat st {};
  const base::File file(OpenBlob(dir_fd, rel, &st, why));
  if (!file.valid()) return false;
  text->clear();
  switch (base::ReadAll(file.fd(), kMaxImageDocument, text)) {
    case base::ReadEnd::kWhole: return true;
    case base::ReadEnd::kTooBig: *why = rel + ": " + kTooLong; return false;
    case base::ReadEnd::kFailed: *why = base::OsError("read", rel, errno); return false;
  }
  return false;
}

}  // namespace

void ScanImageTar(ImageTarReads* tar, ImageTar image) {
  Documents docs;
  std::string why;
  if (!tar->Members(&docs, &why)) {
    // Without a reason a limit was passed, or the scan stopped, which the
    // scan tells.
    if (!why.empty()) tar->Skipped(why);
    return;
  }
  const std::string name = image == ImageTar::kDocker ? "manifest.json" : "index.json";
  const Document& doc = image == ImageTar::kDocker ? docs.manifest() : docs.index();
  if (!doc.text) {
    tar->Skipped(name + ": " + (doc.seen ? kTooLong : "not in the image"));
    return;
  }
  std::vector<ImageLayer> layers;
  if (image == ImageTar::kOci) {
    const ReadBlob read = [&docs, tar](const std::string& blob, std::string* text,
                                       std::string* failed) {
      if (const std::string* kept = docs.Blob(blob)) {
        *text = *kept;
        return true;
      }
      OneMember one(blob);
      if (!tar->Members(&one, failed)) return false;
      return one.Take(text, failed);
    };
    if (!OciLayers(*doc.text, read, &layers, &why)) {
      if (!why.empty()) tar->Skipped(why);
      return;
    }
  } else {
    if (!ParseDockerManifest(*doc.text, &layers, &why)) {
      tar->Skipped(name + ": " + why);
      return;
    }
    for (ImageLayer& layer : layers) {
      layer.blob = ArchiveMemberName(layer.blob);
      if (layer.blob.empty()) {
        tar->Skipped(name + ": a layer that is not named");
        return;
      }
    }
  }
  tar->Layers(TopFirst(layers, [tar](std::string_view reason) { tar->Skipped(reason); }));
}

bool IsImageDir(int dir_fd) {
  struct stat st {};
  return ::fstatat(dir_fd, "oci-layout", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         ::fstatat(dir_fd, "index.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool ScanImageDir(int dir_fd, const SelectionRules& rules, const ArchiveLimits& limits,
                  Hasher* hasher, ArchiveSink* sink, std::string* err) {
  std::string index;
  std::string why;
  std::vector<ImageLayer> layers;
  const ReadBlob read = [dir_fd](const std::string& name, std::string* text, std::string* failed) {
    return ReadBeneath(dir_fd, name, text, failed);
  };
  if (!ReadBeneath(dir_fd, "index.json", &index, &why) || !OciLayers(index, read, &layers, &why)) {
    sink->Skipped("", why);
    return true;
  }
  const std::vector<std::string> blobs =
      TopFirst(layers, [sink](std::string_view reason) { sink->Skipped("", reason); });
  // The image's size, for the ratio limit, is its layers'.
  int64_t size = 0;
  for (const std::string& blob : blobs) {
    struct stat st {};
    const base::File file(OpenBlob(dir_fd, blob, &st, &why));
    if (file.valid()) size += st.st_size;
  }
  return ScanImageDirLayers(dir_fd, size, blobs, rules, limits, hasher, sink, err);
}

}  // namespace tessary::business_cus

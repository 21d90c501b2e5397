#include "base/file.h"
#include "business_cus/report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/output.h"
#include "business_cus/fs.h"
#include "json/writer.h"
#include "base/path.h"

namespace tessary::business_cus {

void EncodeReport(bool brief, size_t count, const EntryMaker& entry, std::string_view tool_version,
                  const TextSink& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string out;
  out.reserve(kPiece + 4096);
  json::JsonWriter w(&out);
  w.BeginObject();
  w.Key("build");
  if (count == 0) {
    w.Null();
  } else {
    w.BeginArray();
    Entry e;
    for (size_t i = 0; i < count; ++i) {
      entry(i, &e);
      if (brief) {
        w.String(e.hashcode);
      } else {
        w.BeginObject();
        w.Key("created_time");
        w.String(e.created_time);
        w.Key("file_path");
        w.String(e.file_path);
        w.Key("hashcode");
        w.String(e.hashcode);
        w.EndObject();
      }
      // The writer only appends, so what it wrote can go at any point.
      if (out.size() >= kPiece) {
        sink(out);
        out.clear();
      }
    }
    w.EndArray();
  }
  w.Key("metadata");
  w.BeginObject();
  w.Key("tool_version");
  w.String(tool_version);
  w.EndObject();
  w.EndObject();
  sink(out);
}

std::string EncodeReport(const ReportDocument& doc) {
  std::string text;
  const size_t count = doc.build ? doc.build->size() : 0;
  EncodeReport(
      doc.brief, count, [&doc](size_t i, Entry* e) { *e = (*doc.build)[i]; }, doc.tool_version,
      [&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::string ReportPath(const std::string& out_dir, const std::string& name) {
  return out_dir.empty() ? name : base::Join(out_dir, name);
}

namespace {

// A name beside `path` that no other run picks: the report's own name with
// a random tail, hidden.
std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%08x%04x.tmp", rd(), counter++ & 0xffff);
  std::string_view name = base::Base(path);
  std::string dir = path.substr(0, path.size() - name.size());
  return dir + "." + std::string(name) + tail;
}

}  // namespace

bool WriteReportFile(const std::string& path, const std::string& bytes, std::string* err) {
  return WriteReportFile(path, [&bytes](const TextSink& sink) { sink(bytes); }, err);
}

bool WriteReportFile(const std::string& path, const std::function<void(const TextSink&)>& produce,
                     std::string* err) {
  // The permission bits of the report being replaced, if there is one.
  struct stat old;
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string tmp;
  base::File f;
  for (int attempt = 0; attempt < 100 && !f.valid(); ++attempt) {
    tmp = TempNameFor(path);
    f = base::File(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!f.valid() && errno != EEXIST) break;
  }
  if (!f.valid()) {
    *err = base::OsError("open", path, errno);
    return false;
  }
  auto fail = [&](const char* op, int e) {
    ::unlink(tmp.c_str());
    *err = base::OsError(op, path, e);
    return false;
  };
  if (replacing && ::fchmod(f.fd(), old.st_mode & 0777) != 0) return fail("open", errno);
  int write_error = 0;
  produce([&](std::string_view piece) {
    if (write_error == 0) write_error = base::WriteAll(f.fd(), piece);
  });
  if (write_error) return fail("write", write_error);
  // The data must be on disk before the name points at it, or a crash could
  // leave an empty report where a good one stood.
  if (::fdatasync(f.fd()) != 0) return fail("write", errno);
  f = base::File();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("open", errno);
  return true;
}

}  // namespace tessary::business_cus

// Reads tessary reports with simdjson's On-Demand API alone, touching each
// entry's path and id: the least any reader of the same library can do.
//
//   report_read FILE...
//
// Prints the entries and path bytes seen; exits 2 when a file is not a
// detailed report.
#include <cstdio>
#include <string_view>

#include <simdjson.h>

int main(int argc, char** argv) {
  size_t entries = 0, bytes = 0;
  for (int i = 1; i < argc; ++i) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(argv[i]).get(text)) {
      std::fprintf(stderr, "report_read: cannot read %s\n", argv[i]);
      return 2;
    }
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    simdjson::ondemand::array build;
    if (parser.iterate(text).get(doc) || doc["build"].get_array().get(build)) {
      std::fprintf(stderr, "report_read: %s is not a detailed report\n", argv[i]);
      return 2;
    }
    for (auto entry : build) {
      std::string_view path, id;
      if (entry["file_path"].get_string().get(path) || entry["hashcode"].get_string().get(id)) {
        std::fprintf(stderr, "report_read: %s: a bad entry\n", argv[i]);
        return 2;
      }
      ++entries;
      bytes += path.size() + id.size();
    }
  }
  std::printf("%zu entries, %zu bytes\n", entries, bytes);
  return 0;
}

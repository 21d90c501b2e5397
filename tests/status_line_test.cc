// The status line: its text, and the built binary on a pseudo-terminal and on
// pipes. On a terminal the status line must be gone from what is left on the
// screen; on pipes not a byte of it may appear.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/human_bytes.h"
#include "base/progress_display.h"
#include "business_cus/scan_counters.h"
#include "test_util.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using base::HumanBytes;
using business_cus::ProgressText;

TEST(HumanBytes, Units) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {(1u << 20) - 1, "1.0 MiB"},  // never "1024.0 KiB"
      {20u << 20, "20.0 MiB"},
      {uint64_t{3} << 30, "3.0 GiB"},
      {uint64_t{1} << 40, "1.0 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanBytes(c.n), c.text) << c.n;
}

TEST(ProgressText, FiguresAndRate) {
  EXPECT_EQ(ProgressText(10, 8, 3, 3u << 20, 2.0),
            "listed 10, examined 8, binaries 3, fingerprinted 3.0 MiB (1.5 MiB/s)");
  EXPECT_EQ(ProgressText(0, 0, 0, 0, 0.0),
            "listed 0, examined 0, binaries 0, fingerprinted 0 B (0 B/s)");
  EXPECT_EQ(ProgressText(1, 1, 0, 1u << 30, 1.0, "t/big\x1b.bin\x1b[2J", int64_t{5} << 30),
            "listed 1, examined 1, binaries 0, fingerprinted 1.0 GiB (1.0 GiB/s), "
            "hashing t/big\\x1b.bin\\x1b[2J (5.0 GiB)");
}

TEST(SummaryText, FiguresAndTime) {
  EXPECT_EQ(business_cus::SummaryText(10, 8, 3, 3u << 20, 2, 2.04),
            "listed 10, examined 8, binaries 3, fingerprinted 3.0 MiB, skipped 2, in 2.0 s");
  EXPECT_EQ(business_cus::SummaryText(0, 0, 0, 0, 0, 0.0),
            "listed 0, examined 0, binaries 0, fingerprinted 0 B, skipped 0, in 0.0 s");
  business_cus::ScanCounters c;
  c.listed = 7;
  c.examined = 6;
  c.selected = 5;
  c.bytes = uint64_t{5} << 30;
  c.skipped = 1;
  EXPECT_EQ(business_cus::SummaryText(c, 125.25),
            "listed 7, examined 6, binaries 5, fingerprinted 5.0 GiB, skipped 1, in 125.2 s");
}

// The largest of the big files being hashed is the one named.
TEST(ProgressText, NamesTheLargestFileBeingHashed) {
  business_cus::ScanCounters c;
  EXPECT_EQ(ProgressText(c, 1.0), "listed 0, examined 0, binaries 0, fingerprinted 0 B (0 B/s)");
  const uint64_t a = c.hashing.Begin("a.bin", int64_t{3} << 30);
  const uint64_t b = c.hashing.Begin("b.bin", int64_t{7} << 30);
  const uint64_t d = c.hashing.Begin("d.bin", int64_t{1} << 30);
  EXPECT_EQ(ProgressText(c, 1.0),
            "listed 0, examined 0, binaries 0, fingerprinted 0 B (0 B/s), hashing b.bin (7.0 GiB)");
  c.hashing.End(b);
  EXPECT_EQ(ProgressText(c, 1.0),
            "listed 0, examined 0, binaries 0, fingerprinted 0 B (0 B/s), hashing a.bin (3.0 GiB)");
  c.hashing.End(a);
  c.hashing.End(d);
  EXPECT_EQ(ProgressText(c, 1.0), "listed 0, examined 0, binaries 0, fingerprinted 0 B (0 B/s)");
}

// What a terminal shows once `bytes` have been written to it: the lines
// left on the screen. Knows "\r", "\n" and "\033[K" (clear to the end of the
// line); any other escape sequence is counted in `*unknown`.
std::vector<std::string> ScreenLines(std::string_view bytes, int* unknown) {
  std::vector<std::string> lines;
  std::string row;
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.push_back(row);
      row.clear();
      col = 0;
    } else if (c == '\033') {
      if (bytes.substr(i, 3) == "\033[K") {
        row.resize(std::min(row.size(), col));
        i += 2;
      } else {
        ++*unknown;
      }
    } else {
      if (col < row.size()) {
        row[col] = c;
      } else {
        row.push_back(c);
      }
      ++col;
    }
  }
  if (!row.empty()) lines.push_back(row);
  return lines;
}

TEST(ScreenLines, Emulation) {
  int unknown = 0;
  EXPECT_EQ(ScreenLines("a\r\nbb\rc\n", &unknown), (std::vector<std::string>{"a", "cb"}));
  EXPECT_EQ(ScreenLines("\rstatus\033[K\r\033[Kline\r\n\rlong\033[K\rno\033[K", &unknown),
            (std::vector<std::string>{"line", "no"}));
  EXPECT_EQ(unknown, 0);
  ScreenLines("\033[2J", &unknown);
  EXPECT_EQ(unknown, 1);
}

// The lines of `text` with their log times masked.
std::vector<std::string> MaskedLines(std::vector<std::string> lines) {
  for (std::string& line : lines) line = MaskLogTimes(line);
  return lines;
}

constexpr unsigned short kColumns = 60;

// Runs the binary with `args` in `cwd` on a new pseudo-terminal `columns`
// wide that is its standard input, output and error; returns what it wrote
// to the terminal. A run that hangs is ended after a minute. When no
// pseudo-terminal can be made, the status is -1 and `err` says why.
RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                        unsigned short columns = kColumns) {
  RunResult r;
  const std::string bin = TessaryBinary();
  std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = columns;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    r.err = std::string("forkpty: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::alarm(60);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: every holder of the terminal's other side has gone
    }
  }
  ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// A tree whose scan takes long enough for several refreshes: fingerprinting
// a 1 GiB file (sparse, so it costs no disk) takes a good half second even
// on a fast machine.
void MakeSlowTree(const std::string& dir) {
  WriteFile(dir + "/small/prog.so", "\x7f" "ELF small");
  WriteFile(dir + "/small/notes.txt", "text\n");
  WriteFile(dir + "/big.bin", "");
  fs::resize_file(dir + "/big.bin", uintmax_t{1} << 30);
}

TEST(StatusLine, TerminalEndsWithTheLinesOfAPipeRun) {
  const TempDir tmp(uint64_t{1} << 30);
  MakeSlowTree(tmp.Sub("tree"));
  const struct {
    const char* name;
    bool report_is_dir;  // makes the run abort when it writes the report
    int status;
  } cases[] = {{"report_written", false, 0}, {"abort_after_scan", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp.Sub(std::string("out-") + c.name);
    if (c.report_is_dir) fs::create_directories(out + "/about_binary.json/keep");
    const std::vector<std::string> args = {"-path", "tree", "-brief=false", "-out_path", out};

    const RunResult term = RunOnTerminal(args, tmp.path());
    if (term.status < 0) GTEST_SKIP() << "no pseudo-terminal can be made here (" << term.err << ")";
    EXPECT_EQ(term.status, c.status);
    const std::string term_report =
        c.report_is_dir ? "" : ReadFile(out + "/about_binary.json");

    // The same run with standard output and error on one pipe.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", TessaryBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult pipe = testing::Run(argv, tmp.path());
    EXPECT_EQ(pipe.status, c.status);
    if (!c.report_is_dir) {
      EXPECT_EQ(ReadFile(out + "/about_binary.json"), term_report);
    }

    int unknown = 0;
    std::vector<std::string> screen = MaskedLines(ScreenLines(term.out, &unknown));
    EXPECT_EQ(unknown, 0);
    std::vector<std::string> want = MaskedLines(ScreenLines(pipe.out, &unknown));
    EXPECT_EQ(want.size(), 6u);  // a log line, the four echo lines, the last line
    if (c.status == 0 && screen.size() >= 2 && !want.empty()) {
      // A scan that ends well leaves its figures before the last line.
      want.insert(want.end() - 1, "<time> listed 3, examined 3, binaries 2, fingerprinted "
                                  "1.0 GiB, skipped 0, in <seconds>");
      std::string& summary = screen[screen.size() - 2];
      summary = std::regex_replace(summary, std::regex(", in [0-9]+\\.[0-9] s$"), ", in <seconds>");
    }
    EXPECT_EQ(screen, want) << term.out;

    // The status line was shown, and never wider than the terminal allows.
    int shown = 0;
    for (size_t at = term.out.find("\rlisted "); at != std::string::npos;
         at = term.out.find("\rlisted ", at + 1)) {
      ++shown;
      const size_t end = term.out.find("\033[K", at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - at - 1, kColumns - 1u) << term.out.substr(at + 1, end - at - 1);
    }
    EXPECT_GE(shown, 1) << term.out;
  }
}

// While one big file is hashed the figures move, and the line names it.
TEST(StatusLine, MovesInsideABigFile) {
  const TempDir tmp(uint64_t{2} << 30);
  WriteFile(tmp.Sub("tree/big.bin"), "");
  fs::resize_file(tmp.Sub("tree/big.bin"), uintmax_t{2} << 30);
  const RunResult term = RunOnTerminal({"-path", "tree", "-out_path", "out"}, tmp.path(), 200);
  if (term.status < 0) GTEST_SKIP() << "no pseudo-terminal can be made here (" << term.err << ")";
  EXPECT_EQ(term.status, 0);
  int inside = 0;  // lines shown while the file was being hashed, with bytes counted
  for (size_t at = term.out.find("\rlisted "); at != std::string::npos;
       at = term.out.find("\rlisted ", at + 1)) {
    const std::string line = term.out.substr(at + 1, term.out.find("\033[K", at) - at - 1);
    if (line.find("binaries 0, ") == std::string::npos) continue;
    if (line.find("fingerprinted 0 B ") != std::string::npos) continue;
    EXPECT_NE(line.find(", hashing tree/big.bin (2.0 GiB)"), std::string::npos) << line;
    ++inside;
  }
  EXPECT_GE(inside, 1) << term.out;
}

TEST(StatusLine, PipesGetNoneOfIt) {
  const TempDir tmp(uint64_t{1} << 30);
  MakeSlowTree(tmp.Sub("tree"));
  const RunResult r =
      testing::Run({TessaryBinary(), "-path", "tree", "-out_path", "out"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "path:  tree\nout_path:  out\njobs:  8000\nbrief:  true\n");
  EXPECT_EQ(MaskLogTimes(r.err), "<time> tessary start.\n<time> tessary successful.\n");
  EXPECT_EQ(r.err.find_first_of("\r\033"), std::string::npos);
}

}  // namespace
}  // namespace tessary::testing

// Replacing a file at once: a new one written beside it, renamed over it.
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tessary::base {
namespace {

using tessary::testing::Exists;
using tessary::testing::IsDir;
using tessary::testing::ModeOf;
using tessary::testing::ReadFile;
using tessary::testing::ScopedUmask;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

// The names in `path`, dot files included, sorted: a left-over temporary
// file would show.
Strings Names(const std::string& path) { return tessary::testing::ListDir(path); }

// Replaces `path` with `bytes`, written in two pieces.
bool Replace(const std::string& path, const std::string& bytes, std::string* err) {
  AtomicFile f;
  const size_t half = bytes.size() / 2;
  return f.Create(path, err) && f.Write(std::string_view(bytes).substr(0, half), err) &&
         f.Write(std::string_view(bytes).substr(half), err) && f.Commit(err);
}

TEST(AtomicFileTest, CreatesTheFileWithModeLessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir t;
    ScopedUmask scoped(mask);
    const std::string path = t.Sub("about_binary.json");
    const std::string bytes = std::string("{\n  \"build\": null\n}") + std::string(1, '\0') + "x";
    std::string err;
    ASSERT_TRUE(Replace(path, bytes, &err)) << err;
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    EXPECT_EQ(ModeOf(path) & 07777, 0666u & ~mask);
    EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
  }
}

TEST(AtomicFileTest, ReplacingKeepsTheMode) {
  TempDir t;
  ScopedUmask scoped(022);
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "an older and much longer report than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::string err;
  ASSERT_TRUE(Replace(path, "new", &err)) << err;
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

// Write access that another user gave their file is not the new file's.
TEST(AtomicFileTest, ReplacingAnotherUsersFileKeepsNoWriteBitsForOthers) {
  if (::geteuid() != 0) TESSARY_SKIP_UNLESS("root", "only root gives a file to another user");
  TempDir t;
  ScopedUmask scoped(022);
  const std::string path = t.Sub("about_binary.json");
  for (const mode_t theirs : {mode_t{0666}, mode_t{0620}, mode_t{0604}}) {
    SCOPED_TRACE(theirs);
    WriteFile(path, "planted");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), theirs), 0);
    std::string err;
    ASSERT_TRUE(Replace(path, "new", &err)) << err;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, theirs & ~mode_t{022});
  }
}

// The new file is never open to others, not even for the moment before it
// gets the mode of the private file it replaces: a watcher that looks at
// each new file as soon as it is made never sees more than the owner's bits.
TEST(AtomicFileTest, TheNewFileIsPrivateFromTheStart) {
  TempDir t;
  ScopedUmask scoped(022);
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "private");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, t.path().c_str(), IN_CREATE), 0);
  std::atomic<int> open_to_others{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    alignas(struct inotify_event) char buf[4096];
    while (!done.load()) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof *ev + ev->len);
        struct stat st;
        if (ev->len > 0 && ev->name[0] == '.' &&
            ::lstat((t.path() + "/" + ev->name).c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
          ++open_to_others;
        }
      }
    }
  });
  std::string err;
  for (int i = 0; i < 3000 && err.empty(); ++i) Replace(path, "private", &err);
  done = true;
  WriteFile(t.Sub("wake"), "");  // the watcher's last read returns
  watcher.join();
  ::close(in);
  EXPECT_EQ(err, "");
  EXPECT_EQ(open_to_others.load(), 0);
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
}

// Given a mode, the new file has exactly it, whatever the umask or the
// file it replaces.
TEST(AtomicFileTest, AGivenModeIsTheFilesMode) {
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0277}}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE("umask " + std::to_string(mask) + (replacing ? ", replacing a 0666 file" : ""));
      TempDir t;
      const std::string path = t.Sub("cache");
      if (replacing) {
        WriteFile(path, "older");
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      }
      ScopedUmask scoped(mask);
      AtomicFile f;
      std::string err;
      ASSERT_TRUE(f.Create(path, &err, 0600) && f.Write("new", &err) && f.Commit(&err)) << err;
      EXPECT_EQ(ReadFile(path), "new");
      EXPECT_EQ(ModeOf(path) & 07777, 0600u);
      EXPECT_EQ(Names(t.path()), Strings{"cache"});
    }
  }
}

TEST(AtomicFileTest, DirectoryAtTheNameIsLeftAlone) {
  TempDir t;
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path + "/inside", "keep");
  std::string err;
  EXPECT_FALSE(Replace(path, "new", &err));
  EXPECT_EQ(err, "open " + path + ": is a directory");
  EXPECT_TRUE(IsDir(path));
  EXPECT_EQ(Names(path), Strings{"inside"});
  EXPECT_EQ(ReadFile(path + "/inside"), "keep");
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

TEST(AtomicFileTest, MissingDirectoryFailsNamingTheReport) {
  TempDir t;
  const std::string path = t.Sub("no/about_binary.json");
  std::string err;
  EXPECT_FALSE(Replace(path, "x", &err));
  EXPECT_EQ(err, "open " + path + ": no such file or directory");
  EXPECT_FALSE(Exists(t.Sub("no")));
}

TEST(AtomicFileTest, NotCommittedLeavesNothingBehind) {
  TempDir t;
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "earlier");
  {
    AtomicFile f;
    std::string err;
    ASSERT_TRUE(f.Create(path, &err)) << err;
    ASSERT_TRUE(f.Write("half a report", &err)) << err;
  }
  EXPECT_EQ(ReadFile(path), "earlier");
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

// ---------------------------------------------------------------------------
// A signal that ends the process while the new file is there.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs `body` in a child process with the ending signals at their default
// action and unblocked, and returns how the child ended: "exit N" or
// "killed by SIG".
std::string InChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) {
      std::signal(sig, SIG_DFL);
      sigaddset(&set, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    body();
    ::_exit(0);
  }
  EXPECT_GT(pid, 0) << "fork: " << std::strerror(errno);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return std::string("killed by ") + sigabbrev_np(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// Sends `sig` to the process, to be taken in this thread or, with `elsewhere`,
// in another one, and waits for the end: the child exits with status 3 when
// it goes on.
void SignalAndWait(int sig, bool elsewhere) {
  if (!elsewhere) {
    ::kill(::getpid(), sig);
  } else {
    std::thread([] {
      for (;;) ::pause();
    }).detach();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Only the other thread can take it. It is sent again now and then,
    // since a thread only just started may not act on the first one: under
    // ThreadSanitizer on a loaded machine, 7 runs in 240 had the thread
    // wait in pause() for good. The first one taken ends the process.
    for (int i = 0; i < 200; ++i) {
      ::kill(::getpid(), sig);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::_exit(3);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::_exit(3);
}

TEST(AtomicFileTest, EndingSignalRemovesTheNewFileAndEndsTheProcess) {
  enum class Stage { kCreated, kWritten, kCommitted };
  struct Case {
    const char* name;
    Stage stage;
    bool earlier;  // an earlier file is there
  };
  const std::vector<Case> cases = {
      {"created", Stage::kCreated, false},     {"written", Stage::kWritten, false},
      {"written_over_earlier", Stage::kWritten, true},
      {"committed", Stage::kCommitted, false}, {"committed_over_earlier", Stage::kCommitted, true},
  };
  for (const Case& c : cases) {
    for (const int sig : kEndingSignals) {
      for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " " + sigabbrev_np(sig) +
                     (elsewhere ? " in another thread" : ""));
        TempDir t;
        const std::string path = t.Sub("about_binary.json");
        if (c.earlier) WriteFile(path, "earlier");
        const std::string how = InChild([&] {
          AtomicFile f;
          std::string err;
          if (!f.Create(path, &err)) ::_exit(1);
          if (c.stage != Stage::kCreated && !f.Write("new", &err)) ::_exit(1);
          if (c.stage == Stage::kCommitted && !f.Commit(&err)) ::_exit(1);
          SignalAndWait(sig, elsewhere);
        });
        EXPECT_EQ(how, std::string("killed by ") + sigabbrev_np(sig));
        if (c.stage == Stage::kCommitted) {
          EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
          EXPECT_EQ(ReadFile(path), "new");
        } else if (c.earlier) {
          EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
          EXPECT_EQ(ReadFile(path), "earlier");
        } else {
          EXPECT_EQ(Names(t.path()), Strings{});
        }
      }
    }
  }
}

TEST(AtomicFileTest, SignalsAreLeftAsTheyWereOutsideTheNewFilesLife) {
  for (const int sig : kEndingSignals) {
    for (void (*action)(int) : {SIG_DFL, SIG_IGN}) {
      SCOPED_TRACE(std::string(sigabbrev_np(sig)) + (action == SIG_IGN ? " ignored" : ""));
      TempDir t;
      const std::string path = t.Sub("about_binary.json");
      // Exit status 1: a call failed; 2: the signal's action was not as it
      // was before; 0: written, with the ignored signal sent on the way.
      const std::string how = InChild([&] {
        std::signal(sig, action);
        std::string err;
        {
          AtomicFile f;
          if (!f.Create(path, &err) || !f.Write("new", &err)) ::_exit(1);
          if (action == SIG_IGN) ::kill(::getpid(), sig);
          if (!f.Commit(&err)) ::_exit(1);
        }
        {
          AtomicFile f;
          if (!f.Create(t.Sub("left"), &err)) ::_exit(1);
        }
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != action) ::_exit(2);
      });
      EXPECT_EQ(how, "exit 0");
      EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
      EXPECT_EQ(ReadFile(path), "new");
    }
  }
}

}  // namespace
}  // namespace tessary::base

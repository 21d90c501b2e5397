// The new files of AtomicFile not yet in place, removed when a signal or an
// abort ends the process.
//
// By default SIGINT, SIGTERM and SIGHUP end the process on the spot, and the
// new file would stay behind. While one exists, a handler for them removes it
// and then lets the signal end the process as it would have. The handler can
// run on any thread at any moment, so it calls only functions that are safe
// there, and finds the file's path in a slot filled before the file was made.
//
// A slot's state says what the handler may do with it:
//   kFree   no file;
//   kBusy   its owner is making the file or renaming it, with the signals
//           blocked in its own thread: the handler, in another thread, waits
//           until that is done;
//   kArmed  the file is there under the slot's path: the handler removes it;
//   kTaken  a handler is removing it: its owner waits for the end.
// After a rename the slot is free before the owner's thread can take a
// signal again, so the report the file has become is never removed.
//
// A file made with O_TMPFILE would have no name to leave behind, but linkat
// cannot put it over the report: it would need a name of its own for the
// rename all the same.
#pragma once

#include <csignal>
#include <string>

namespace tessary::base {

/// Blocks the ending signals (SIGINT, SIGTERM, SIGHUP) in the calling
/// thread while it lives.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

/// What a slot's handler may do with its file (above).
enum class SlotState : int { kFree, kBusy, kArmed, kTaken };

/// A slot made busy for the file to be made at `path`, the handler
/// installed; -1 when no slot is free or the path does not fit. Called with
/// the ending signals blocked.
int ClaimFileSlot(const std::string& path);

/// Frees `slot` (-1: none), which is `from`: busy, or armed for a file
/// already removed. Where a handler has taken the file meanwhile, waits for
/// the signal to end the process.
void FreeFileSlot(int slot, SlotState from);

/// Turns the busy `slot` (-1: none) to `to`.
void SettleFileSlot(int slot, SlotState to);

/// Makes the armed `slot` (-1: none) busy again, for its file to be renamed;
/// where a handler has taken the file, waits for the signal to end the
/// process. Called with the ending signals blocked.
void ReclaimFileSlot(int slot);

/// For a process that ends at once (Abort), from any thread: removes the
/// new files of AtomicFile not committed, but for one being made or renamed
/// just then. Calls only what a signal handler may.
void RemoveUnfinishedFiles();

}  // namespace tessary::base

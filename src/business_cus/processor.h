// The scanner: the Processor lists the files under a scan path, selects
// the binaries among them by suffix and byte signature, fingerprints each
// with its git blob id, and writes the JSON report. One pipeline, each
// stage concurrent inside:
//
//   Process() -> getFiles -> getBinaryData -> saveFile
//
// getFiles returns the list as a stream (file_list.h): the walk (walk.h,
// reading each directory with dir_entries.h) goes on while getBinaryData's
// workers (worker_pool.h, each with its WorkerState) take the files listed
// so far, in batches (batching.h), and run getBinaryInfo on each; the
// scheduler (scheduler.h) decides which worker does what. getBinaryData
// returns the report document as a stream too: its entries come back from
// the workers in any order, a chunk a job (entry_chunk.h), and saveFile
// writes them as they come, put back in list order by their order keys
// (order_key.h, reorder_window.h), so the report is the same on every run
// and never held whole. A failure is a value (scan_error.h) that each stage
// returns to the one that called it, up to main. The rest of this
// folder are the pieces these stages are made of: the stream of the
// workers' entries (scan_run.h), the selection rules (select.h), the status
// of paths and files (file_status.h), the fingerprint (githash.h) and which
// big file is hashed from a mapping (map_turn.h), a selected file's entry
// (entry_text.h), the report's text (report.h), the workers' budgets
// (budget.h), the figures of the status line (scan_counters.h), the output
// directory (output_dir.h), the cache of what a scan found for the next one
// (scan_cache.h, cache_binding.h) and the records made for it
// (scan_records.h), what could not be read (skipped.h), and with -archives
// what an archive holds (archive_head.h, archive_scan.h, member_entries.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business_cus/cache_writer.h"
#include "business_cus/digest_lanes.h"
#include "business_cus/file_list.h"
#include "business_cus/report.h"
#include "business_cus/scan_cache.h"
#include "business_cus/scan_counters.h"
#include "business_cus/scan_error.h"
#include "business_cus/scheduler.h"
#include "business_cus/select.h"
#include "business_cus/worker_state.h"
#include "cli/options.h"
#include "config/config.h"

namespace tessary::business_cus {

class Processor {
 public:
  // The scan path as typed (a file or a directory), the output directory
  // (empty for the current one), at most how many files at work at once,
  // whether entries are bare fingerprints, the cache file (scan_cache.h;
  // empty for none), the -exclude patterns, whether detailed entries
  // carry the file's digests (FileDigests), and whether archives are looked
  // inside and how far (ArchiveLimits).
  cli::RunOptions Options;
  const config::Config* Config = nullptr;
  ScanCounters* Counters = nullptr;  // optional: kept up to date during the scan

  /// Lists, fingerprints and writes the report, then logs each listed file
  /// that could not be opened, and each directory passed over because it
  /// vanished before it was read ("skipped: open PATH: ..."), and their
  /// number.
  /// Returns false with the failure that ended the scan; no report is
  /// written then. With a cache, the files found unchanged since the
  /// earlier scan recorded them are taken from the cache, and once the
  /// report is written the cache is replaced by the records of this scan;
  /// a cache that cannot be used or written is said in a log line, and the
  /// scan goes on without it.
  bool Process(ScanError* err) const;

  /// The candidate files into `*list`, an empty list with the scan's rules
  /// (SelectionRules::Of the Config and the -exclude patterns): `path` alone when it is not a
  /// directory (links followed), else the walk of it. False with the status
  /// error of `path` ("stat PATH: ...") or the walk's.
  bool getFiles(const std::string& path, FileList* list, ScanError* err) const;

  /// The walk of the directory `root` as a stream, into `*list`, an empty
  /// list with the scan's rules: the root is
  /// examined here; its directories are read as getBinaryData's workers take
  /// the stream's work. An ignored name as the root lists nothing; a root
  /// that is neither a directory nor a link is listed alone; a link as the
  /// root is followed, to a directory that is walked or a file that is
  /// listed. Below the root no link is followed, and entries with an ignored
  /// name are left out. The paths are the root's for the root and, below it,
  /// the parent's path joined with the name and cleaned. False with a walk
  /// error ("lstat ROOT: ...", "open ROOT: ..."); those met below the root
  /// ("open DIR: ...", "readdirent DIR: ...") end getBinaryData, but for a
  /// directory gone, or no longer a directory, when it is read, which is
  /// passed over and noted as skipped.
  bool getDirFiles(const std::string& root, FileList* list, ScanError* err) const;

  /// Starts selecting and fingerprinting the files of `list` with a pool of
  /// workers, at most Options.Jobs at work at once, and returns the report
  /// document whose entries come as they are found; the Processor must outlive it.
  /// Writing the document (WriteReport) puts them in list order, drops
  /// repeated fingerprints in brief mode, and ends with the failure that
  /// ended the scan, if any: the first walk error in walk order, else the
  /// first failure on a file in list order (a read or status error, running
  /// out of descriptors), else a worker that could not be started.
  ReportDocument getBinaryData(FileList list) const;

  /// The task for one listed file: the suffix test, the open, the signature
  /// test (SelectionRules::Test) and the fingerprint (GitHash), whose entry goes
  /// to what the worker found. A file that cannot be opened is noted as
  /// skipped; a large selected one waits its turn to be hashed (hashWaiting)
  /// unless `hash_now`. A failure goes to the worker's scheduler. A file the
  /// walk found unchanged since the cache recorded it is not opened: its
  /// entry is made from its record. With a cache, the entry carries the
  /// file's record for the new one.
  /// With -archives every regular file is opened, the black-listed ones
  /// too, and one whose head says it is an archive (SniffHead) is looked
  /// inside (ScanArchive) after its own entry, when the rules select it:
  /// its members' entries and skips follow under order keys below its own
  /// (MemberEntries). An archive has no record for the cache. An archive
  /// that is the scan path is the tree of its members, without an entry of
  /// its own.
  void getBinaryInfo(const ListedFile& file, WorkerState* w, bool hash_now = false) const;

  /// Hashes a large selected file, or looks inside a large archive, that
  /// waited for its turn.
  void hashWaiting(WaitingFile* file, WorkerState* w) const;

  /// Writes the report file as the entries of `doc` come, replacing an
  /// earlier one at once when the scan is over. False with the failure that
  /// ended the scan, else with the error of the open, the write or the
  /// rename.
  bool saveFile(ReportDocument* doc, ScanError* err) const;

 private:
  void runWorker(Scheduler* scheduler, int64_t max_chunk, StallMeter* meter,
                 DigestLanes* lanes) const;
  void examine(WaitingFile* file, std::string_view head, WorkerState* w) const;
  uint64_t enterArchive(WaitingFile* file, WorkerState* w) const;
  bool fingerprint(WaitingFile* file, std::string_view head, WorkerState* w) const;
  bool takeRecord(const ListedFile& file, const DirRecords& cached, WorkerState* w) const;
  bool openCache(const SelectionRules& rules, ScanCache* earlier, CacheWriter* fresh, bool* usable,
                 bool* recording, ScanError* err) const;
  void leaveOutOwn(FileList* list) const;
};

}  // namespace tessary::business_cus

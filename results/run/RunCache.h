// Where the current run's database lives while the program runs: one
// temporary file per run in $XDG_CACHE_HOME/vantrel/ (or ~/.cache/vantrel/
// when that is unset or not an absolute path), and the clean-up of the
// files that a program which died left there.
//
// A run's file is named run-PID-START-TAG.db: the process's id, its start
// time (clock ticks since boot, from /proc) and six random letters. While
// the run lasts its process holds an exclusive flock on the file, so a file
// is taken for an orphan only when its process is gone and nobody holds
// that lock (a process of another PID namespace sharing the folder keeps its
// files). It touches no other file in the folder.
#pragma once

#include <cstddef>
#include <string>

namespace run {

// The folder, made when missing (parents 0700 as well) and kept 0700 and
// the user's own. Raises ERunError with the system's reason when it cannot
// be had: no home, a path that is not a folder, a folder of another user,
// a file system that takes no new folder.
std::string RunCacheFolder();

// Removes every run file in `folder` (and its -wal, -shm and -journal
// companions) whose process is gone; returns how many runs it removed.
// Never raises: a file it cannot look at is left where it is.
std::size_t RemoveOrphanRuns(const std::string& folder);

// The name of a new run file of this process: run-PID-START-TAG.db.
std::string NewRunFileName();

}  // namespace run

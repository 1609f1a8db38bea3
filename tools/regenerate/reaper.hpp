// The reaper: the one part that ends what is left running, for the runner
// in the tool and for each launcher alike. What either starts is found
// under it in /proc, by the processes' parents: each is made the reaper
// of all it starts, so that one that detaches (a double fork, setsid) is
// still found there. Everything is ended by SIGKILL, which no program can
// take; one that has ended already is no fault. Each call that ends
// throws std::runtime_error naming a kill that failed otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace regenerate {

// Makes this process the reaper of all it starts, however they detach
// (PR_SET_CHILD_SUBREAPER). Throws std::runtime_error naming prctl where
// the kernel refuses.
void BecomeReaper();

// The parent's process ID in the text of a /proc/PID/stat: "pid (name)
// state ppid ...", where the name may hold anything, ')' and blanks too.
// Nothing when Stat is not of that shape.
std::optional<pid_t> ParentInStat(const std::string& Stat);

// This process's descendants, as /proc shows them now.
std::vector<pid_t> Descendants();

// What a job left, once its launcher Leader has ended and while its
// zombie still holds the number of the process group it led: every
// process still in that group.
void EndGroupOf(pid_t Leader);

// A job that has not ended: every living descendant of its launcher and
// what each starts meanwhile, then every process in the group the
// launcher leads, the launcher too; the descendants first, so that none
// is left to another reaper on the way, and each has ended before the
// next job starts. The launcher's reaper (this process) waits for it as
// for any job.
void EndJob(pid_t Launcher);

// Everything this process started: every descendant and what each starts
// meanwhile, each one waited for, until none is left.
void EndEverything();

} // namespace regenerate

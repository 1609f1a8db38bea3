// Descendants: every process this one started and all that those started,
// found by their parents in /proc. This process is their reaper, so that
// one that detaches (a double fork, setsid) is still found.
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

// The descendants of Root that have not ended yet (no zombies), as /proc
// shows them now.
std::vector<pid_t> LivingDescendants(pid_t Root);

// Ends every living descendant of Root, and what each starts meanwhile,
// then Root itself: the descendants first, so that none is left to
// another reaper on the way. Root's own reaper waits for it.
void EndTree(pid_t Root);

// Ends every descendant, and what each starts meanwhile, and waits for
// them all.
void EndDescendants();

} // namespace regenerate

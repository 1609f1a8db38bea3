// Files: reading the file to regenerate, knowing it for the same file, and
// replacing it so that it is never half written and no edit saved
// meanwhile is lost; the work folder the programs are built in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace regenerate {

// A file descriptor, closed when it goes.
class Fd
{
public:
	explicit Fd(int Value = -1)
	    : Value_(Value) {}
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	~Fd();
	int Get() const { return Value_; }

private:
	int Value_;
};

// What<: strerror(errno)>, for an error.
std::string Errno(const std::string& What);

// A file's extended attributes (ACLs among them), by name, in order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A file's content and what makes it that file.
struct Snapshot
{
	std::string Text;
	struct stat Status;
	Attributes Extended;
};

// The same file, unchanged but for its name: device, inode, links, size,
// modification time, mode and owner. (A rename changes the status time.)
bool SameFile(const struct stat& A, const struct stat& B);

// The same file with the same content and extended attributes.
bool SameSnapshot(const Snapshot& A, const Snapshot& B);

// Reads a regular file, opened without blocking so that a FIFO put in its
// place cannot hold us, with its extended attributes; refuses anything
// else.
Snapshot ReadRegular(const std::string& Path);

// At most Limit bytes of the file at Path ("" where there is none).
std::string ReadAtMost(const std::string& Path, std::string::size_type Limit);

void WriteFile(const std::string& Path, const std::string& Text);

// The file to regenerate: Path, or where a symlink leads; refused unless it
// is a regular file. ForWriting also refuses what a new file in its place
// would change: a second hard link, another user's file (unless root); and
// a file its owner may not write, which is kept from changes on purpose.
std::string Target(const std::string& Path, bool ForWriting);

// The name of the temporary file beside Name, a mkstemp template: the
// name's start, cut so that the whole fits in NameMax bytes.
std::string TemporaryName(const std::string& Name, long NameMax);

// Writes Text to Path through a temporary file beside it, keeping Path's
// owner, group, mode and extended attributes (ACLs too), once Path is
// still what was Read: content, mode, owner, attributes and status time.
// The two are exchanged (renameat2 RENAME_EXCHANGE) and what came
// out checked to be exactly what was read; where a save came between, the
// newest save goes back in place, nothing another process wrote is
// removed, and the run is refused. Where the file system cannot exchange,
// a rename, right after the last check. Returns "" once the new text is in
// place for good, else a note of what failed after it was put in place
// (the old text left under the temporary name, the folder not synced).
std::string Replace(const std::string& Path, const Snapshot& Read, const std::string& Text);

// A folder of its own under TMPDIR (else /tmp) for the programs the run
// builds, named by its absolute path. Removed by Remove or when it goes,
// everything in it, subfolders too. It is locked (flock) while the run
// lives: a run killed by SIGKILL leaves its folder unlocked, and the next
// run in the same TMPDIR removes it.
class WorkFolder
{
public:
	WorkFolder();
	WorkFolder(const WorkFolder&) = delete;
	WorkFolder& operator=(const WorkFolder&) = delete;
	~WorkFolder();
	const std::string& Path() const { return Path_; }
	void Remove();
	// A note for a refusal when the folder's file system is (nearly) full,
	// else "".
	std::string SpaceNote() const;

private:
	std::string Path_;
	int Lock_ = -1;
};

// The name of the file in a work folder that says a run made it and holds
// it locked; a folder without one (a run just starting) is never removed.
extern const char* const kWorkFolderMark;

} // namespace regenerate

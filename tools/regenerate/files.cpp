#include "files.hpp"

#include "splice.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace regenerate {

Fd::~Fd()
{
	if (Value_ >= 0)
		::close(Value_);
}

std::string Errno(const std::string& What)
{
	return What + ": " + std::strerror(errno);
}

bool SameFile(const struct stat& A, const struct stat& B)
{
	return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_nlink == B.st_nlink && A.st_size == B.st_size &&
	       A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
	       A.st_mode == B.st_mode && A.st_uid == B.st_uid && A.st_gid == B.st_gid;
}

bool SameSnapshot(const Snapshot& A, const Snapshot& B)
{
	return SameFile(A.Status, B.Status) && A.Text == B.Text && A.Extended == B.Extended;
}

namespace {

std::string ReadFd(int In, const std::string& Path, std::string::size_type Limit)
{
	std::string Text;
	char Buffer[65536];
	while (Text.size() < Limit)
	{
		const ssize_t N = ::read(In, Buffer, std::min(sizeof Buffer, Limit - Text.size()));
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
			throw std::runtime_error(Errno("cannot read " + Path));
		if (N == 0)
			break;
		Text.append(Buffer, static_cast<std::string::size_type>(N));
	}
	return Text;
}

void WriteAll(int Out, const std::string& Text, const std::string& Path)
{
	for (std::string::size_type Done = 0; Done < Text.size();)
	{
		const ssize_t N = ::write(Out, Text.data() + Done, Text.size() - Done);
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
			throw std::runtime_error(Errno("cannot write " + Path));
		Done += static_cast<std::string::size_type>(N);
	}
}

const char* Kind(mode_t Mode)
{
	if (S_ISFIFO(Mode))
		return " (a FIFO or pipe)";
	if (S_ISSOCK(Mode))
		return " (a socket)";
	if (S_ISCHR(Mode) || S_ISBLK(Mode))
		return " (a device)";
	return "";
}

void RefuseUnlessRegular(const struct stat& Status)
{
	if (S_ISDIR(Status.st_mode))
		throw Refusal("is a directory, not a regular file");
	if (!S_ISREG(Status.st_mode))
		throw Refusal(std::string("is not a regular file") + Kind(Status.st_mode));
}

std::string Directory(const std::string& Path)
{
	const std::string::size_type Slash = Path.rfind('/');
	return Slash == std::string::npos ? "." : Slash == 0 ? "/"
	                                                     : Path.substr(0, Slash);
}

std::string BaseName(const std::string& Path)
{
	const std::string::size_type Slash = Path.rfind('/');
	return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Exchanges two names in Folder at once; false with errno set where it
// cannot (ENOSYS where the system has no such call).
bool Exchange(int Folder, const std::string& A, const std::string& B)
{
#if defined(RENAME_EXCHANGE) // glibc 2.28 on
	return ::renameat2(Folder, A.c_str(), Folder, B.c_str(), RENAME_EXCHANGE) == 0;
#else
	(void)Folder, (void)A, (void)B;
	errno = ENOSYS;
	return false;
#endif
}

// The extended attributes of the open file In, by name; none where its
// file system has none.
Attributes ReadAttributes(int In, const std::string& Path)
{
	std::string Names;
	for (;;)
	{
		const ssize_t Size = ::flistxattr(In, nullptr, 0);
		if (Size < 0 && (errno == ENOTSUP || errno == ENOSYS))
			return {};
		if (Size < 0)
			throw std::runtime_error(Errno("cannot list the extended attributes of " + Path));
		Names.resize(static_cast<std::string::size_type>(Size));
		const ssize_t Got = Size ? ::flistxattr(In, &Names[0], Names.size()) : 0;
		if (Got < 0 && errno == ERANGE)
			continue; // one came meanwhile
		if (Got < 0)
			throw std::runtime_error(Errno("cannot list the extended attributes of " + Path));
		Names.resize(static_cast<std::string::size_type>(Got));
		break;
	}
	Attributes Found;
	for (std::string::size_type At = 0; At < Names.size();)
	{
		const std::string Name = Names.c_str() + At;
		At += Name.size() + 1;
		std::string Value;
		for (;;)
		{
			const ssize_t Size = ::fgetxattr(In, Name.c_str(), nullptr, 0);
			if (Size < 0 && errno == ENODATA)
				break; // gone meanwhile
			if (Size < 0)
				throw std::runtime_error(Errno("cannot read the extended attribute " + Name + " of " + Path));
			Value.resize(static_cast<std::string::size_type>(Size));
			const ssize_t Got = Size ? ::fgetxattr(In, Name.c_str(), &Value[0], Value.size()) : 0;
			if (Got < 0 && errno == ERANGE)
				continue;
			if (Got < 0)
				throw std::runtime_error(Errno("cannot read the extended attribute " + Name + " of " + Path));
			Value.resize(static_cast<std::string::size_type>(Got));
			Found.emplace_back(Name, Value);
			break;
		}
	}
	std::sort(Found.begin(), Found.end());
	return Found;
}

// Gives the open file Out exactly the extended attributes Wanted: those
// it has of its own (a folder's default ACL) and Wanted has not go,
// except the system's security labels, which are not ours to take away.
void WriteAttributes(int Out, const std::string& Path, const Attributes& Wanted, const std::string& From)
{
	for (const auto& Own : ReadAttributes(Out, Path))
	{
		const bool Kept = std::any_of(Wanted.begin(), Wanted.end(),
		                              [&](const auto& Attribute) { return Attribute.first == Own.first; });
		if (!Kept && Own.first.rfind("security.", 0) != 0 && ::fremovexattr(Out, Own.first.c_str()) != 0)
			throw std::runtime_error(Errno("cannot remove the extended attribute " + Own.first + " from " + Path));
	}
	for (const auto& Attribute : Wanted)
		if (::fsetxattr(Out, Attribute.first.c_str(), Attribute.second.data(), Attribute.second.size(), 0) != 0)
			throw std::runtime_error(
			    Errno("cannot give " + Path + " the extended attribute " + Attribute.first + " of " + From));
}

Snapshot ReadOpen(int In, const std::string& Path)
{
	Snapshot File;
	if (::fstat(In, &File.Status) != 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	RefuseUnlessRegular(File.Status);
	File.Text = ReadFd(In, Path, std::string::npos);
	File.Extended = ReadAttributes(In, Path);
	return File;
}

// What stands at Name in Folder now; nothing where no regular file can be
// read there (gone, or something else put in its place).
std::optional<Snapshot> Look(int Folder, const std::string& Name)
{
	try
	{
		Fd In(::openat(Folder, Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
		if (In.Get() < 0)
			return std::nullopt;
		return ReadOpen(In.Get(), Name);
	}
	catch (const std::exception&)
	{
		return std::nullopt;
	}
}

// Temp holds Older, a save that came between the last check and the
// exchange; Name holds our text, or a save newer still. Exchanges the two
// until Name holds the newest save, and removes our text once it is out.
// Returns whether Temp is left holding an earlier save, which it keeps:
// nothing another process wrote is removed.
bool PutBackNewest(int Folder, const std::string& TempName, const std::string& Name, const Snapshot& Ours,
                   const Snapshot& Older, const std::string& Path, const std::string& Temp)
{
	std::vector<Snapshot> Saves = {Older}; // every save seen, oldest first
	auto Newest = [&](const Snapshot& File) {
		for (std::vector<Snapshot>::size_type I = 0; I < Saves.size(); ++I)
			if (SameSnapshot(File, Saves[I]))
				return I + 1 == Saves.size();
		return true; // none seen before: it came last
	};
	for (int Round = 0; Round < 16; ++Round)
	{
		// Name holds a save, not ours: the newest, unless it is one we put
		// back ourselves and a newer one came out since.
		const std::optional<Snapshot> AtName = Look(Folder, Name);
		if (!AtName || (!SameSnapshot(*AtName, Ours) && Newest(*AtName)))
			return true;
		if (!Exchange(Folder, TempName, Name))
			throw std::runtime_error(Errno("an edit was saved while " + Path +
			                               " was replaced, and exchanging it back failed; the edit is in " + Temp));
		const std::optional<Snapshot> Out = Look(Folder, TempName);
		if (Out && SameSnapshot(*Out, Ours))
		{
			::unlinkat(Folder, TempName.c_str(), 0);
			return false;
		}
		// A save that came to Name just before the exchange: the newest.
		if (Out && Newest(*Out))
			Saves.push_back(*Out);
	}
	throw std::runtime_error("edits kept being saved while " + Path + " was put back; the newest may be in " +
	                         Temp + " or in " + Path);
}

} // namespace

Snapshot ReadRegular(const std::string& Path)
{
	Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (In.Get() < 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	return ReadOpen(In.Get(), Path);
}

std::string ReadAtMost(const std::string& Path, std::string::size_type Limit)
{
	Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (In.Get() < 0)
	{
		if (errno == ENOENT)
			return "";
		throw std::runtime_error(Errno("cannot read " + Path));
	}
	return ReadFd(In.Get(), Path, Limit);
}

void WriteFile(const std::string& Path, const std::string& Text)
{
	Fd Out(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
	if (Out.Get() < 0)
		throw std::runtime_error(Errno("cannot create " + Path));
	WriteAll(Out.Get(), Text, Path);
}

std::string Target(const std::string& Path, bool ForWriting)
{
	struct stat Link;
	if (::lstat(Path.c_str(), &Link) != 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	struct stat Status;
	if (::stat(Path.c_str(), &Status) != 0)
	{
		if (S_ISLNK(Link.st_mode) && (errno == ENOENT || errno == ENOTDIR))
			throw Refusal("is a symbolic link that leads nowhere");
		throw std::runtime_error(Errno("cannot read " + Path));
	}
	RefuseUnlessRegular(Status);
	std::string File = Path;
	if (S_ISLNK(Link.st_mode))
	{
		std::error_code Error;
		File = fs::canonical(Path, Error).string();
		if (Error)
			throw Refusal("is a symbolic link whose target cannot be named: " + Error.message());
	}
	if (!ForWriting)
		return File;
	if (Status.st_nlink > 1)
		throw Refusal("has " + std::to_string(Status.st_nlink) +
		              " hard links: a new file in its place would split them, so it is left as it is");
	if (!(Status.st_mode & S_IWUSR))
	{
		char Mode[8];
		std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(Status.st_mode & 07777));
		throw Refusal(std::string("is read-only (mode ") + Mode +
		              "): it is left as it is; give its owner write permission (chmod u+w) to regenerate it");
	}
	if (::geteuid() != 0 && Status.st_uid != ::geteuid())
		throw Refusal("belongs to user " + std::to_string(Status.st_uid) +
		              ", not to you: a new file in its place would not keep its owner, so it is left as it is");
	return File;
}

std::string TemporaryName(const std::string& Name, long NameMax)
{
	const std::string Suffix = ".regenerate.XXXXXX";
	std::string Start = Name;
	if (NameMax > 0 && Start.size() + Suffix.size() > static_cast<std::string::size_type>(NameMax))
		Start.resize(static_cast<std::string::size_type>(NameMax) > Suffix.size()
		                 ? static_cast<std::string::size_type>(NameMax) - Suffix.size()
		                 : 0);
	return Start + Suffix;
}

std::string Replace(const std::string& Path, const Snapshot& Read, const std::string& Text)
{
	const std::string Dir = Directory(Path);
	const std::string Name = BaseName(Path);
	Fd Folder(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (Folder.Get() < 0)
		throw std::runtime_error(Errno("cannot open the folder " + Dir));
	std::string Temp = Dir + "/" + TemporaryName(Name, ::fpathconf(Folder.Get(), _PC_NAME_MAX));
	Fd Out(::mkostemp(&Temp[0], O_CLOEXEC));
	if (Out.Get() < 0)
		throw std::runtime_error(Errno("cannot create a file beside " + Path + " in " + Dir));
	const std::string TempName = BaseName(Temp);
	// Until the exchange, the temporary file is ours alone to remove.
	bool OursToRemove = true;
	bool Exchanged = false;
	try
	{
		WriteAll(Out.Get(), Text, Temp);
		if (::fchown(Out.Get(), Read.Status.st_uid, Read.Status.st_gid) != 0)
			throw std::runtime_error(Errno("cannot give " + Temp + " the owner and group of " + Path));
		if (::fchmod(Out.Get(), Read.Status.st_mode & 07777) != 0)
			throw std::runtime_error(Errno("cannot give " + Temp + " the mode of " + Path));
		WriteAttributes(Out.Get(), Temp, Read.Extended, Path);
		if (::fsync(Out.Get()) != 0)
			throw std::runtime_error(Errno("cannot write " + Temp));
		Snapshot Ours;
		if (::fstat(Out.Get(), &Ours.Status) != 0)
			throw std::runtime_error(Errno("cannot read " + Temp));
		Ours.Text = Text;
		Ours.Extended = ReadAttributes(Out.Get(), Temp);

		const std::string Changed = "changed while it was being regenerated; nothing written, run again";
		// A hard link added meanwhile: a new file in its place would split
		// the names, and the refusal says so.
		auto Links = [&](const Snapshot& Now) {
			return Now.Status.st_nlink == Read.Status.st_nlink
			           ? std::string()
			           : " (it has " + std::to_string(Now.Status.st_nlink) + " hard links now, not " +
			                 std::to_string(Read.Status.st_nlink) + ")";
		};
		// An edit saved while we built is never overwritten, nor a change
		// of mode, owner, attributes or links undone: any of them, and
		// whatever else touches the file, moves its status time.
		const Snapshot Now = ReadRegular(Path);
		if (!SameSnapshot(Now, Read) || Now.Status.st_ctim.tv_sec != Read.Status.st_ctim.tv_sec ||
		    Now.Status.st_ctim.tv_nsec != Read.Status.st_ctim.tv_nsec)
			throw Refusal(Changed + Links(Now));
		Exchanged = Exchange(Folder.Get(), TempName, Name);
		if (!Exchanged && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
			throw std::runtime_error(Errno("cannot exchange " + Temp + " and " + Path));
		if (Exchanged)
		{
			OursToRemove = false;
			// What came out must be what we read; else a save came between
			// the check above and the exchange, and the newest goes back.
			const std::optional<Snapshot> Came = Look(Folder.Get(), TempName);
			if (!Came || !SameSnapshot(*Came, Read))
			{
				const bool Kept = Came && PutBackNewest(Folder.Get(), TempName, Name, Ours, *Came, Path, Temp);
				::fsync(Folder.Get());
				throw Refusal(Changed + (Came ? Links(*Came) : std::string()) +
				              (Kept ? " (an earlier save is kept in " + Temp + ")" : std::string()));
			}
		}
		else if (::renameat(Folder.Get(), TempName.c_str(), Folder.Get(), Name.c_str()) != 0)
			throw std::runtime_error(Errno("cannot rename " + Temp + " to " + Path));
	}
	catch (...)
	{
		if (OursToRemove)
			::unlinkat(Folder.Get(), TempName.c_str(), 0); // failing already: the first error is told
		throw;
	}
	// The new text is in place from here on: what still fails is told, not
	// undone.
	std::string Note;
	if (Exchanged && ::unlinkat(Folder.Get(), TempName.c_str(), 0) != 0)
		Note = Errno("the old text stays in " + Temp + ": unlinkat");
	// A file system that cannot sync a folder says EINVAL: nothing to do.
	if (::fsync(Folder.Get()) != 0 && errno != EINVAL)
		Note += (Note.empty() ? "" : "; ") + Errno("a crash may bring back the old text: fsync of the folder " + Dir);
	return Note;
}

const char* const kWorkFolderMark = ".regenerate-run";

namespace {

// Removes the work folders in Parent that runs killed by SIGKILL left:
// ours, marked, and locked by no one. Whatever fails leaves a folder as it
// is, for a later run.
void RemoveLeftFolders(const std::string& Parent)
{
	std::error_code Error;
	for (fs::directory_iterator It(Parent, Error), End; !Error && It != End; It.increment(Error))
	{
		const std::string Name = It->path().filename().string();
		if (Name.rfind("regenerate.", 0) != 0 || Name.size() != std::string("regenerate.XXXXXX").size())
			continue;
		const std::string Folder = It->path().string();
		struct stat Status;
		if (::lstat(Folder.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode) || Status.st_uid != ::geteuid() ||
		    ::access((Folder + "/" + kWorkFolderMark).c_str(), F_OK) != 0)
			continue;
		Fd Lock(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (Lock.Get() >= 0 && ::flock(Lock.Get(), LOCK_EX | LOCK_NB) == 0)
		{
			std::error_code Ignored;
			fs::remove_all(Folder, Ignored);
		}
	}
}

} // namespace

WorkFolder::WorkFolder()
{
	const char* Root = std::getenv("TMPDIR");
	std::string Parent = Root && *Root ? Root : "/tmp";
	const std::string Named = Parent;
	if (Parent[0] != '/')
	{
		// The programs run in the folder, and their names must hold there.
		char Here[4096];
		if (!::getcwd(Here, sizeof Here))
			throw std::runtime_error(Errno("cannot name the folder TMPDIR (" + Parent + ") names: getcwd"));
		Parent = std::string(Here) + "/" + Parent;
	}
	RemoveLeftFolders(Parent);
	Path_ = Parent + "/regenerate.XXXXXX";
	if (!::mkdtemp(&Path_[0]))
	{
		const std::string Error = Errno("cannot create a work folder in " + Named +
		                                (Root && *Root ? " (TMPDIR)" : " (TMPDIR is not set)"));
		Path_.clear();
		throw std::runtime_error(Error);
	}
	// Locked first, marked then: a folder marked is locked while its run
	// lives.
	Lock_ = ::open(Path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	const bool Locked = Lock_ >= 0 && ::flock(Lock_, LOCK_EX) == 0;
	const int Mark = Locked ? ::open((Path_ + "/" + kWorkFolderMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
	if (Mark < 0)
	{
		const std::string Error = Errno("cannot lock the work folder " + Path_);
		Remove();
		throw std::runtime_error(Error);
	}
	::close(Mark);
}

WorkFolder::~WorkFolder()
{
	Remove();
}

namespace {

// Gives the owner every permission on Folder and on each folder beneath it
// (never through a symbolic link), so that what they hold can be removed:
// a program may have taken its own write permission from a folder it made.
// Best effort: the removal after it says whether it was enough.
void GiveBackPermissions(const fs::path& Folder)
{
	::chmod(Folder.c_str(), S_IRWXU);
	std::error_code Error;
	for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error))
		if (It->is_directory(Error) && !It->is_symlink(Error))
			GiveBackPermissions(It->path());
}

} // namespace

void WorkFolder::Remove()
{
	if (!Path_.empty())
	{
		std::error_code Error;
		if (fs::remove_all(Path_, Error) == static_cast<std::uintmax_t>(-1))
		{
			GiveBackPermissions(Path_);
			fs::remove_all(Path_, Error);
		}
		Path_.clear();
	}
	// The lock goes last: until the folder is gone, no other run takes it
	// for one a killed run left.
	if (Lock_ >= 0)
		::close(Lock_);
	Lock_ = -1;
}

std::string WorkFolder::SpaceNote() const
{
	struct statvfs Space;
	if (Path_.empty() || ::statvfs(Path_.c_str(), &Space) != 0)
		return "";
	const unsigned long long Free = static_cast<unsigned long long>(Space.f_bavail) * Space.f_frsize;
	if (Free >= 8ull * 1024 * 1024)
		return "";
	return " (no space left: the work folder " + Path_ + " has " + std::to_string(Free / 1024) + " KiB free)";
}

} // namespace regenerate

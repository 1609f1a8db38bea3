#include "files.hpp"

#include "splice.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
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
	return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
	       A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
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
#if defined(__linux__) && defined(RENAME_EXCHANGE)
	return ::renameat2(Folder, A.c_str(), Folder, B.c_str(), RENAME_EXCHANGE) == 0;
#else
	(void)Folder, (void)A, (void)B;
	errno = ENOSYS;
	return false;
#endif
}

} // namespace

Snapshot ReadRegular(const std::string& Path)
{
	Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (In.Get() < 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	Snapshot File;
	if (::fstat(In.Get(), &File.Status) != 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	RefuseUnlessRegular(File.Status);
	File.Text = ReadFd(In.Get(), Path, std::string::npos);
	return File;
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
	bool Exchanged = false;
	try
	{
		WriteAll(Out.Get(), Text, Temp);
		if (::fchown(Out.Get(), Read.Status.st_uid, Read.Status.st_gid) != 0)
			throw std::runtime_error(Errno("cannot give " + Temp + " the owner and group of " + Path));
		if (::fchmod(Out.Get(), Read.Status.st_mode & 07777) != 0 || ::fsync(Out.Get()) != 0)
			throw std::runtime_error(Errno("cannot write " + Temp));
		const char* Changed = "changed while it was being regenerated; nothing written, run again";
		// An edit saved while we built is never overwritten.
		const Snapshot Now = ReadRegular(Path);
		if (Now.Text != Read.Text || !SameFile(Now.Status, Read.Status))
			throw Refusal(Changed);
		Exchanged = Exchange(Folder.Get(), TempName, Name);
		if (!Exchanged && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
			throw std::runtime_error(Errno("cannot exchange " + Temp + " and " + Path));
		if (Exchanged)
		{
			// What came out must be what we read: a save that came between
			// the check above and the exchange goes back where it was.
			bool Same = false;
			try
			{
				const Snapshot Out = ReadRegular(Temp);
				Same = Out.Text == Read.Text && SameFile(Out.Status, Read.Status);
			}
			catch (const std::exception&)
			{
			}
			if (!Same)
			{
				if (!Exchange(Folder.Get(), TempName, Name))
					throw std::runtime_error(Errno("an edit was saved while " + Path +
					                               " was replaced, and exchanging it back failed; the edit is in " +
					                               Temp));
				throw Refusal(Changed);
			}
		}
		else if (::renameat(Folder.Get(), TempName.c_str(), Folder.Get(), Name.c_str()) != 0)
			throw std::runtime_error(Errno("cannot rename " + Temp + " to " + Path));
	}
	catch (...)
	{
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

WorkFolder::WorkFolder()
{
	const char* Root = std::getenv("TMPDIR");
	const std::string Parent = Root && *Root ? Root : "/tmp";
	Path_ = Parent + "/regenerate.XXXXXX";
	if (!::mkdtemp(&Path_[0]))
	{
		const std::string Error = Errno("cannot create a work folder in " + Parent +
		                                (Root && *Root ? " (TMPDIR)" : " (TMPDIR is not set)"));
		Path_.clear();
		throw std::runtime_error(Error);
	}
}

WorkFolder::~WorkFolder()
{
	Remove();
}

void WorkFolder::Remove()
{
	if (Path_.empty())
		return;
	std::error_code Ignored;
	fs::remove_all(Path_, Ignored);
	Path_.clear();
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

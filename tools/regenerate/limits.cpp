/*
 * Lowers the kernel's CPU time and file size limits around the start of a program, then puts the
 * caller's own back. LimitsForStart saves both old limits before changing either, and its flags
 * tell Restore which to undo. HoldCpuTime then works on the started process by its id.
 */
#include "limits.hpp"

#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace regenerate {

rlim_t CpuSeconds(double Limit)
{
	// Rounds up before adding the spare second: 2.5 gives 4, and so does 3.
	return static_cast<rlim_t>(std::ceil(Limit)) + 1;
}

LimitsForStart::LimitsForStart(double Limit, off_t OutputLimit)
{
	if (::getrlimit(RLIMIT_FSIZE, &OldSize_) != 0)
		throw std::runtime_error(Errno("getrlimit(RLIMIT_FSIZE)"));
	if (::getrlimit(RLIMIT_CPU, &OldCpu_) != 0)
		throw std::runtime_error(Errno("getrlimit(RLIMIT_CPU)"));
	if (OutputLimit)
	{
		struct rlimit Size = OldSize_;
		// Only the soft limit moves, and never upwards; the untouched hard limit lets Restore
		// raise it again.
		Size.rlim_cur = std::min<rlim_t>(OldSize_.rlim_cur, static_cast<rlim_t>(OutputLimit));
		if (::setrlimit(RLIMIT_FSIZE, &Size) != 0)
			throw std::runtime_error(Errno("setrlimit(RLIMIT_FSIZE)"));
		SizeSet_ = true;
	}
	struct rusage Used;
	if (::getrusage(RUSAGE_SELF, &Used) != 0)
		throw std::runtime_error(Errno("getrusage(RUSAGE_SELF)"));
	struct rlimit Cpu = OldCpu_;
	// Whole seconds drop the fractions, hence the extra 1: with 2.7 s user, 0.6 s system and Limit
	// 10, this is 2 + 0 + 1 + 11 = 14.
	Cpu.rlim_cur = std::min<rlim_t>(OldCpu_.rlim_cur, static_cast<rlim_t>(Used.ru_utime.tv_sec + Used.ru_stime.tv_sec) +
	                                                      1 + CpuSeconds(Limit));
	if (::setrlimit(RLIMIT_CPU, &Cpu) != 0)
	{
		// Taken before Restore, whose own calls may change errno.
		const std::string Error = Errno("setrlimit(RLIMIT_CPU)");
		try
		{
			Restore();
		}
		catch (const std::exception&)
		{
			// The first failure is the one to tell.
		}
		throw std::runtime_error(Error);
	}
	CpuSet_ = true;
}

LimitsForStart::~LimitsForStart()
{
	try
	{
		Restore();
	}
	catch (const std::exception&)
	{
		// Gone by an exception already: that one is told.
	}
}

void LimitsForStart::Restore()
{
	if (SizeSet_)
	{
		// Cleared first, so a failed attempt is not repeated; the destructor can still put the CPU
		// limit back.
		SizeSet_ = false;
		if (::setrlimit(RLIMIT_FSIZE, &OldSize_) != 0)
			throw std::runtime_error(Errno("setrlimit(RLIMIT_FSIZE) back"));
	}
	if (CpuSet_)
	{
		CpuSet_ = false;
		if (::setrlimit(RLIMIT_CPU, &OldCpu_) != 0)
			throw std::runtime_error(Errno("setrlimit(RLIMIT_CPU) back"));
	}
}

void HoldCpuTime(pid_t Pid, double Limit)
{
	struct rlimit Old;
	if (::prlimit(Pid, RLIMIT_CPU, nullptr, &Old) != 0)
		throw std::runtime_error(Errno("prlimit(RLIMIT_CPU) of process " + std::to_string(Pid)));
	struct rlimit Cpu = Old;
	Cpu.rlim_cur = std::min<rlim_t>(Old.rlim_cur, CpuSeconds(Limit));
	// With Limit 2.5, soft is at most 4 and hard at most 5.
	Cpu.rlim_max = std::min<rlim_t>(Old.rlim_max, CpuSeconds(Limit) + 1);
	if (::prlimit(Pid, RLIMIT_CPU, &Cpu, nullptr) != 0)
		throw std::runtime_error(Errno("prlimit(RLIMIT_CPU) of process " + std::to_string(Pid)));
}

} // namespace regenerate

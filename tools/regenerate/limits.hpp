// Limits: a program's CPU time and the size of the files it writes, held
// by the kernel, so that they hold from the program's first instruction
// whatever becomes of us (a SIGKILL to the tool included).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace regenerate {

// The kernel's limit on the CPU time of a program that the run gives
// Limit seconds: a little more, after which it is sent SIGXCPU, and a
// second later SIGKILL.
rlim_t CpuSeconds(double Limit);

// For the moment of a program's start: the limits it inherits from us.
// RLIMIT_FSIZE lowered to OutputLimit (0 for none), our own soft CPU limit
// lowered to what we have used and the program's share, which we cannot
// reach meanwhile. Restore puts ours back; the destructor does, where
// Restore was not reached. Each call that fails is named in the
// std::runtime_error thrown.
class LimitsForStart
{
public:
	LimitsForStart(double Limit, off_t OutputLimit);
	LimitsForStart(const LimitsForStart&) = delete;
	LimitsForStart& operator=(const LimitsForStart&) = delete;
	~LimitsForStart();
	void Restore();

private:
	struct rlimit OldSize_, OldCpu_;
	bool SizeSet_ = false, CpuSet_ = false;
};

// Makes the started program's CPU limit exact: CpuSeconds(Limit) of its
// own (prlimit), the hard limit a second above.
void HoldCpuTime(pid_t Pid, double Limit);

} // namespace regenerate

#pragma once

#include <string>
#include <string_view>

namespace nivelux {

// What decides which transform plans are fastest, as a short name for the plans' cache file:
// FFTW's build (its version, compiler and codelet options) and the processor (its model and its
// instruction-set features). Nodes of a cluster that share a home folder but differ in either get
// a file each, so one node's measured plans are never used on another.
//
// 16 hexadecimal digits: the 64-bit FNV-1a hash of the build, the model and the features in
// sorted order (the kernel may list them in another order), each on a line of its own.
std::string plan_key(std::string_view fftw_build, std::string_view cpu_model,
                     std::string_view cpu_features);

// The key of this process's FFTW on this machine's processor, read from /proc/cpuinfo (model name
// and flags on x86, their nearest kin elsewhere; empty where the file says nothing).
std::string this_machine_plan_key();

}  // namespace nivelux

#pragma once
// The program name of a local process, from /proc. Only the name: never its
// arguments, environment or memory.
#include <string>

#include "common/result.hpp"

namespace perlune::watcher::x11 {

// `proc_root` is "/proc" outside tests.
Result<std::string> process_name(int pid, const std::string& proc_root = "/proc");

}  // namespace perlune::watcher::x11

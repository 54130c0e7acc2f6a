#include "sidecars/watcher/platform/x11/process_name.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace perlune::watcher::x11 {

Result<std::string> process_name(int pid, const std::string& proc_root) {
  if (pid <= 0) return fail("no process id");
  const std::filesystem::path dir = std::filesystem::path(proc_root) / std::to_string(pid);

  std::string comm;
  {
    std::ifstream in(dir / "comm");
    if (!in || !std::getline(in, comm) || comm.empty())
      return fail("process " + std::to_string(pid) + " is not running");
  }

  // comm is cut to 15 bytes; the executable's file name is whole, but for a
  // script it names the interpreter. Use it only when it extends comm.
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink(dir / "exe", ec).filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  if (!ec && exe.size() > comm.size() && exe.starts_with(comm)) return exe;
  return comm;
}

}  // namespace perlune::watcher::x11

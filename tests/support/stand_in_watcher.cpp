// A stand-in for the watcher sidecar in tests: records the environment it was
// given and follows a small script of output lines.
//
// STAND_IN_RECORD_DIR  folder that receives <pid>.env (one VAR=value a line)
// STAND_IN_SCRIPT      file of steps, read at start, one a line:
//   out TEXT       TEXT and a line feed on standard output
//   raw TEXT       TEXT on standard output with \n \r \\ \xHH decoded, nothing added
//   err TEXT       TEXT and a line feed on standard error
//   flood N        N numbered lines on standard output
//   sleep MS       pause
//   wait-file PATH pause until PATH exists
//   exit CODE      end with that status
//   hang           wait until killed (also what happens after the last step)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

extern char** environ;

namespace {

void record_environment() {
  const char* dir = std::getenv("STAND_IN_RECORD_DIR");
  if (dir == nullptr) return;
  const std::string pid = std::to_string(::getpid());
  const std::filesystem::path final_path = std::filesystem::path(dir) / (pid + ".env");
  const std::filesystem::path temp_path = std::filesystem::path(dir) / (pid + ".tmp");
  {
    std::ofstream out(temp_path);
    for (char** e = environ; *e != nullptr; ++e) out << *e << '\n';
  }
  std::filesystem::rename(temp_path, final_path);
}

std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out.push_back('\n');
    } else if (c == 'r') {
      out.push_back('\r');
    } else if (c == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

}  // namespace

int main() {
  record_environment();
  const char* script = std::getenv("STAND_IN_SCRIPT");
  if (script == nullptr) hang();
  std::ifstream in(script);
  std::string step;
  while (std::getline(in, step)) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
    if (verb == "out") {
      std::cout << arg << '\n' << std::flush;
    } else if (verb == "raw") {
      std::cout << decode(arg) << std::flush;
    } else if (verb == "err") {
      std::cerr << arg << '\n' << std::flush;
    } else if (verb == "flood") {
      const long n = std::stol(arg);
      for (long i = 0; i < n; ++i) std::cout << "line " << i << '\n';
      std::cout << std::flush;
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (verb == "wait-file") {
      while (!std::filesystem::exists(arg)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "exit") {
      std::cout << std::flush;
      std::_Exit(std::stoi(arg));
    } else if (verb == "hang") {
      hang();
    }
  }
  hang();
}

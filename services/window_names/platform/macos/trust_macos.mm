// macOS: window titles are readable once the process is trusted for
// accessibility.
#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "services/window_names/platform/trust.hpp"

extern char** environ;

namespace perlune::window_names::platform {

bool needs_permission() { return true; }

bool is_trusted() { return AXIsProcessTrusted(); }

void prompt_for_trust() {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  (void)AXIsProcessTrustedWithOptions(options);
  CFRelease(options);
}

Result<void> open_settings() {
  const char* program = "/usr/bin/open";
  const char* pane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(pane), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  if (err != 0) return fail(std::error_code(err, std::generic_category()).message());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::error_code(errno, std::generic_category()).message());
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return fail("open exited with exit status: " + std::to_string(WEXITSTATUS(status)));
  return fail("open exited with signal: " + std::to_string(WTERMSIG(status)));
}

}  // namespace perlune::window_names::platform

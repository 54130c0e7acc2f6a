#pragma once
// POSIX file descriptor helpers the programs share; errors come back as the
// system's plain message for errno.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune {

// The system's message for an errno value ("No such file or directory").
std::string errno_message(int err);

// Writes every byte, going on after short writes and interruptions; fails
// with errno_message of the first real error.
Result<void> write_all(int fd, std::string_view bytes);

// The same on a socket, with send(): a peer that is gone fails the call
// ("Broken pipe") instead of raising SIGPIPE in this process.
Result<void> send_all(int fd, std::string_view bytes);

}  // namespace perlune

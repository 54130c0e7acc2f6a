#pragma once
// Outgoing mail (verification and password-reset links). Every mail is
// written to the outbox folder as one file; with SMTP configured it is also
// sent. Mails are logged by the recipient's user id and the subject only:
// never by address, and never by body, since the body carries a secret link.
#include <filesystem>
#include <mutex>
#include <string>

#include "common/result.hpp"

namespace perlune::server::mail {

struct SmtpSettings {
  std::string url;  // smtp://host:port or smtps://host:port; empty: outbox only
  std::string from;
  std::string username;
  std::string password;
};

struct Mail {
  std::string user_id;  // whose account the mail is about; logged in place of the address
  std::string to;
  std::string subject;
  std::string body;
};

class Mailer {
 public:
  Mailer(std::filesystem::path outbox, SmtpSettings smtp);

  // Writes (and with SMTP, sends) the mail; the file exists once this returns.
  Result<void> send(const Mail& mail);

  // Removes every outbox mail addressed to this address (an account that is
  // deleted leaves no address or link behind); the number removed.
  Result<std::size_t> forget(const std::string& address);

  const std::filesystem::path& outbox() const { return outbox_; }

 private:
  Result<void> write_file(const Mail& mail);
  Result<void> send_smtp(const Mail& mail);

  std::filesystem::path outbox_;
  SmtpSettings smtp_;
  std::mutex mutex_;  // writing and forgetting outbox files
};

// Removes CR and LF so a value cannot start a new mail header.
std::string header_safe(const std::string& value);

}  // namespace perlune::server::mail

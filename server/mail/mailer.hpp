#pragma once
// Outgoing mail (verification and password-reset links). Every mail is
// written to the outbox folder as one file; with SMTP configured it is also
// sent. Mails are logged by recipient and subject only, never by body, since
// the body carries a secret link.
#include <filesystem>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "server/app/config.hpp"

namespace perlune::server::mail {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;
};

class Mailer {
 public:
  Mailer(std::filesystem::path outbox, app::SmtpSettings smtp);

  // Writes (and with SMTP, sends) the mail; the file exists once this returns.
  Result<void> send(const Mail& mail);

  const std::filesystem::path& outbox() const { return outbox_; }

 private:
  Result<void> write_file(const Mail& mail);
  Result<void> send_smtp(const Mail& mail);

  std::filesystem::path outbox_;
  app::SmtpSettings smtp_;
};

// Removes CR and LF so a value cannot start a new mail header.
std::string header_safe(const std::string& value);

}  // namespace perlune::server::mail

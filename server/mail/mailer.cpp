/*
 * Writes each mail as a file into an outbox directory and, when an SMTP URL is set, also sends it
 * through libcurl. Both ways use the text built by compose, so the file and the sent mail have the
 * same layout. forget later finds a person's files by the To line that compose wrote. write_file
 * and forget share a mutex, so within one Mailer they do not touch the outbox at the same time.
 */
#include "server/mail/mailer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <curl/curl.h>

#include "common/logging.hpp"
#include "server/util/random.hpp"
#include "server/util/time.hpp"

namespace perlune::server::mail {

namespace {

// Values go through header_safe because a line break in one would start a new header. forget
// relies on the exact form of the To line, so the two must change together.
std::string compose(const Mail& mail, const std::string& from) {
  std::string out;
  if (!from.empty()) out += "From: " + header_safe(from) + "\r\n";
  out += "To: " + header_safe(mail.to) + "\r\n";
  out += "Subject: " + header_safe(mail.subject) + "\r\n";
  out += "Date: " + util::iso_now() + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  out += mail.body;
  // back() is valid because the headers are already in out. An empty body adds nothing here, as
  // the text then ends with the blank line.
  if (out.back() != '\n') out += "\r\n";
  return out;
}

// Only borrows the text, which must stay alive and unchanged until the transfer ends.
struct Upload {
  const std::string* data;
  std::size_t offset = 0;
};

// Called by libcurl until it returns 0, which marks the end. With 100 bytes and room for 64 it
// gives 64, then 36, then 0.
std::size_t read_payload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t room = size * count;
  std::size_t left = up->data->size() - up->offset;
  std::size_t n = std::min(room, left);
  std::memcpy(buffer, up->data->data() + up->offset, n);
  up->offset += n;
  return n;
}

}  // namespace

std::string header_safe(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

Mailer::Mailer(std::filesystem::path outbox, SmtpSettings smtp)
    : outbox_(std::move(outbox)), smtp_(std::move(smtp)) {}

// The outbox comes first, so when SMTP fails the caller gets an error but the file remains.
Result<void> Mailer::send(const Mail& mail) {
  static auto log = logging::get("perlune::server::mail");
  if (auto r = write_file(mail); !r) {
    log->error("could not write mail \"{}\" to the outbox: {}", mail.subject, r.error());
    return r;
  }
  log->info("mail \"{}\" for user {} written to the outbox", mail.subject, mail.user_id);
  if (!smtp_.url.empty()) {
    if (auto r = send_smtp(mail); !r) {
      log->error("could not send mail \"{}\" over SMTP: {}", mail.subject, r.error());
      return r;
    }
    log->info("mail \"{}\" sent over SMTP", mail.subject);
  }
  return {};
}

Result<std::size_t> Mailer::forget(const std::string& address) {
  std::lock_guard lock(mutex_);
  const std::string to_line = "To: " + header_safe(address) + "\r\n";
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(outbox_, ec);
  if (ec) {
    // No outbox yet means that no mail was written, which is a count of 0 and not an error.
    if (ec == std::errc::no_such_file_or_directory) return removed;
    return fail("cannot read " + outbox_.string() + ": " + ec.message());
  }
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    bool addressed = false;
    // The headers come first; the body is not looked at.
    while (std::getline(in, line) && line != "\r") {
      // getline drops the "\n" but leaves the "\r", so the newline is put back before comparing.
      // The match is exact, letter case included.
      if (line + "\n" == to_line) {
        addressed = true;
        break;
      }
    }
    in.close();
    if (addressed && std::filesystem::remove(entry.path(), ec)) ++removed;
    // Stops at the first failure; files removed before it stay removed.
    if (ec) return fail("cannot remove " + entry.path().string() + ": " + ec.message());
  }
  return removed;
}

Result<void> Mailer::write_file(const Mail& mail) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::create_directories(outbox_, ec);
  if (ec) return fail("cannot create " + outbox_.string() + ": " + ec.message());
  std::string stamp = util::iso_now();
  for (auto& ch : stamp) {
    if (ch == ':') ch = '-';
  }
  // The random part keeps mails with the same time stamp apart.
  const auto name = stamp + "-" + util::random_token(6) + ".eml";
  // The temporary file sits in the same directory so that the rename stays on one file system, and
  // its ".tmp" ending makes forget pass it over.
  const auto tmp = outbox_ / ("." + name + ".tmp");
  const auto text = compose(mail, smtp_.from);
  // The mail holds a secret link: readable by the owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(std::string("write failed: ") + std::strerror(errno));
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // The .eml name appears only once the whole text has been written.
  std::filesystem::rename(tmp, outbox_ / name, ec);
  if (ec) {
    ::unlink(tmp.c_str());
    return fail("rename failed: " + ec.message());
  }
  return {};
}

// Blocks for up to 30 seconds, but without holding mutex_, so a slow server does not hold up the
// outbox.
Result<void> Mailer::send_smtp(const Mail& mail) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start libcurl");
  std::string text = compose(mail, smtp_.from);
  Upload up{&text};
  curl_slist* rcpt = curl_slist_append(nullptr, header_safe(mail.to).c_str());
  std::string from = smtp_.from;
  if (auto lt = from.find('<'); lt != std::string::npos) {
    // Keeps only the bracketed part: in "App <x>" the brackets are at 4 and 6, so 6 - 4 + 1 = 3
    // characters give "<x>".
    from = from.substr(lt, from.find('>', lt) - lt + 1);
  } else {
    from = "<" + from + ">";
  }
  curl_easy_setopt(curl, CURLOPT_URL, smtp_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, header_safe(from).c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_payload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (!smtp_.username.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, smtp_.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp_.password.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  // libcurl does not copy the recipient list, so it may be freed only after the transfer.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return {};
}

}  // namespace perlune::server::mail

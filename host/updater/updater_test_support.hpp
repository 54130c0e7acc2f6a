#pragma once
// Test helpers: a loopback HTTP server with canned answers per path, and
// release archives built in memory with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.hpp"

namespace perlune::updater::testing {

struct Answer {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Answer(int status_code, std::string text, Headers extra = {}, bool with_length = true)
      : status(status_code),
        body(std::move(text)),
        headers(std::move(extra)),
        content_length(with_length) {}

  int status;
  std::string body;
  Headers headers;
  bool content_length;  // false: the body ends when the connection closes
};

// Serves one request per connection, in order, until destroyed.
class LoopbackServer {
 public:
  LoopbackServer() {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    listener_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(a));
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    for (;;) {
      const int conn = accept(listener_.fd(), nullptr, nullptr);
      if (conn < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto first_space = request.find(' ');
      const auto second_space = request.find(' ', first_space + 1);
      const std::string path =
          first_space == std::string::npos
              ? ""
              : request.substr(first_space + 1, second_space - first_space - 1);
      Answer a{404, "no such file"};
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\n";
      for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
      if (a.content_length) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n" + a.body;
      std::size_t done = 0;
      while (done < out.size()) {
        const auto n = send(conn, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(conn);
    }
  }

  test_support::LoopbackListener listener_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> paths_;
};

// Accepts one connection, reads the request, sends `first` and then keeps
// the connection open, silent, until the test is done with it.
class StallingServer {
 public:
  explicit StallingServer(std::string first) : first_(std::move(first)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    done_.set_value();
    listener_.stop();
    thread_.join();
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/a.tar.gz";
  }
  std::future<void> accepted() { return accepted_.get_future(); }

 private:
  void serve() {
    const int conn = accept(listener_.fd(), nullptr, nullptr);
    if (conn < 0) return;
    accepted_.set_value();
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    (void)send(conn, first_.data(), first_.size(), MSG_NOSIGNAL);
    done_.get_future().wait();
    close(conn);
  }

  test_support::LoopbackListener listener_;
  std::string first_;
  std::promise<void> accepted_;
  std::promise<void> done_;
  std::thread thread_;
};

struct Entry {
  std::string path;
  std::string content;  // file content, or link target for links
  unsigned mode = 0644;
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
};

// A gzip'd tar with the entries in order.
inline std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out(8 * 1024 * 1024);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    archive_write_header(a, entry);
    if (e.kind == Entry::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A bundle like the installed one: an executable perlune and a watcher.
inline std::vector<std::uint8_t> bundle_archive(const std::string& version) {
  return make_archive({{"./", "", 0755, Entry::Dir},
                       {"./perlune", "#!/bin/sh\necho Perlune " + version + "\n", 0755},
                       {"./watcher", "watcher " + version, 0755},
                       {"./icons/", "", 0755, Entry::Dir},
                       {"./icons/32x32.png", "png", 0644}});
}

// A fresh folder under the test's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "perlune-updater-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only folders from a test must not keep the tree alive.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace perlune::updater::testing

#include "host/updater/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <deque>
#include <memory>
#include <vector>

namespace perlune::updater {
namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string archive_message(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return what + ": " + (text ? text : "unknown error");
}

Result<void> copy_data(archive* in, archive* out, std::uint64_t& total, std::uint64_t max_total) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_OK) return fail(archive_message(in, "reading the archive"));
    total += size;
    if (total > max_total) return fail("the archive unpacks to more than its allowed size");
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK)
      return fail(archive_message(out, "writing the update"));
  }
}

}  // namespace

Result<std::string> safe_entry_path(std::string_view path) {
  if (path.empty()) return fail("the archive has an entry without a name");
  if (path.front() == '/') return fail("the archive has an absolute path: " + std::string(path));
  std::string out;
  for (const auto part : components(path)) {
    if (part == "..") return fail("the archive has a path leading out of it: " + std::string(path));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool link_stays_inside(std::string_view entry, std::string_view target, const LinkMap& links) {
  constexpr int kMaxFollowed = 40;
  std::vector<std::string> at;  // where the walk stands, from the tree's root
  for (const auto part : components(entry)) at.emplace_back(part);
  if (!at.empty()) at.pop_back();  // the link's own folder
  std::deque<std::string> left;
  auto push_front = [&left](std::string_view path) {
    const auto parts = components(path);
    left.insert(left.begin(), parts.begin(), parts.end());
  };
  if (target.empty() || target.front() == '/') return false;
  push_front(target);
  int followed = 0;
  std::string key;
  while (!left.empty()) {
    std::string part = std::move(left.front());
    left.pop_front();
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    key.clear();
    for (const auto& p : at) key += p + '/';
    key += part;
    const auto link = links.find(key);
    if (link == links.end()) {
      at.push_back(std::move(part));
      continue;
    }
    // Another link on the way: its target is read from its own folder.
    if (++followed > kMaxFollowed) return false;
    if (link->second.empty() || link->second.front() == '/') return false;
    push_front(link->second);
  }
  return true;
}

Result<void> unpack_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& dest,
                            const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  if (!in || !out) return fail("cannot set up unpacking (out of memory)");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Our own path checks come first; these flags are the second line.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(archive_message(in.get(), "the update is not a readable archive"));

  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  LinkMap links;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archive_message(in.get(), "reading the archive"));
    if (++entries > limits.max_entries) return fail("the archive has too many entries");

    const char* raw_name = archive_entry_pathname(entry);
    auto rel = safe_entry_path(raw_name ? raw_name : "");
    if (!rel) return fail(rel.error());
    const char* hardlink = archive_entry_hardlink(entry);
    // A hard link's own type may be unset; it stands for a regular file.
    const auto type = hardlink ? AE_IFREG : archive_entry_filetype(entry);
    if (rel->empty()) {
      if (type != AE_IFDIR) return fail("the archive's root entry is not a folder");
      continue;  // the destination folder already stands for it
    }
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail("the archive has an entry of an unsupported kind: " + *rel);

    // Links are judged against every link unpacked so far: a target that
    // looks inside can lead out through another link on its way.
    if (hardlink) {
      // Read from the tree's root, as a link at its top would be.
      auto target = safe_entry_path(hardlink);
      if (!target || target->empty() || !link_stays_inside("", *target, links))
        return fail("the archive has a link leading out of it: " + *rel);
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    }
    links.erase(*rel);  // an entry of the same name replaces an earlier link
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*rel, target, links))
        return fail("the archive has a link leading out of it: " + *rel);
      links.emplace(*rel, target);
    }
    // No set-id or sticky bits; folders stay ours to fill and, later, remove.
    auto perm = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (dest / *rel).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_OK)
      return fail(archive_message(out.get(), "unpacking " + *rel));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (auto ok = copy_data(in.get(), out.get(), total, limits.max_total_bytes); !ok) return ok;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK)
      return fail(archive_message(out.get(), "unpacking " + *rel));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(archive_message(out.get(), "finishing the unpacked update"));
  // A later link can turn an earlier one outward, so every link is judged
  // again against the finished tree.
  for (const auto& [path, target] : links) {
    if (!link_stays_inside(path, target, links))
      return fail("the archive has a link leading out of it: " + path);
  }
  return {};
}

}  // namespace perlune::updater

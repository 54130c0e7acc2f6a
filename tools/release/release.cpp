/*
 * Turns one command line into a key pair, a signature, a check of one, or a manifest. run picks
 * the subcommand and parses its arguments into Args; the subcommand then returns a Result, which
 * run maps to an exit code. A malformed command line travels as a thrown UsageError instead, from
 * any depth. The subcommands are tied together by the trusted comment: sign writes a version field
 * into it, and verify and manifest look for that field through signed_for.
 */
#include "tools/release/release.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/posix_io.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/semver.hpp"
#include "host/updater/updater.hpp"
#include "host/updater/url.hpp"
#include "tools/release/password.hpp"

namespace perlune::release {
namespace {

namespace ms = updater::minisign;

constexpr const char* kUsage = R"(Usage:
  perlune-release keygen --public-key FILE --secret-key FILE [--no-password]
  perlune-release sign --secret-key FILE --version V --file ARCHIVE [--legacy] [--output SIGFILE]
  perlune-release verify --public-key FILE --file ARCHIVE [--signature SIGFILE] [--version V]
  perlune-release manifest --version V --notes TEXT --url URL --signature SIGFILE --size N
                           [--minimum-version V] [--target T] [--date RFC3339]
  perlune-release target

keygen   makes a key pair; prints the public key's Base64 form, the value of
         the PERLUNE_UPDATE_PUBLIC_KEY build setting. The password comes from
         PERLUNE_RELEASE_PASSWORD or the terminal.
sign     writes ARCHIVE.minisig (or SIGFILE) with a trusted comment naming V.
verify   checks ARCHIVE against its signature (and that it was signed for V).
manifest prints release.json for one platform (default: this build's).
target   prints this build's platform key.
)";

// Thrown, not returned, so that Args::need can hand back a plain reference. run answers it with
// the usage text and exit code 2, while a failed Result gives 1.
struct UsageError {
  std::string message;
};

// --name value pairs and bare --flags, as each subcommand declares them.
class Args {
 public:
  // Reading starts at `from`, which is 1 in run to skip the subcommand's name. Names match
  // exactly, so --name=value is an unknown argument.
  Args(const std::vector<std::string>& args, std::size_t from,
       const std::vector<std::string>& options, const std::vector<std::string>& flags) {
    for (std::size_t i = from; i < args.size(); ++i) {
      const auto& a = args[i];
      if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
        // Giving a flag twice changes nothing, unlike an option, which may appear once.
        flags_.insert({a, ""});
      } else if (std::find(options.begin(), options.end(), a) != options.end()) {
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        if (values_.contains(a)) throw UsageError{a + " is given twice"};
        // Takes the next argument whatever it looks like, so a value may begin with dashes; the
        // increment keeps the loop from reading it again as a name.
        values_[a] = args[++i];
      } else {
        throw UsageError{"unknown argument " + a};
      }
    }
  }
  // The reference points into this object. The temporary Args in run lives until the subcommand
  // has returned, so the subcommands can hold such references throughout.
  const std::string& need(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) throw UsageError{name + " is required"};
    return it->second;
  }
  std::optional<std::string> get(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool has(const std::string& flag) const { return flags_.contains(flag); }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> flags_;
};

// Reads the whole file into memory, byte for byte. An empty file gives an empty string: the
// failure bit for copying nothing is set on `text`, and only `in` is checked.
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path);
  return text.str();
}

// Creates the file; an existing one is never replaced.
Result<void> write_new_file(const std::string& path, const std::string& content, mode_t mode) {
  // O_EXCL makes the check for an existing file and its creation one step. Passing the mode here
  // means a secret key is never readable by others, even before the fchmod below.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("cannot create " + path + ": " + std::strerror(errno));
  if (auto written = write_all(fd, content); !written) {
    close(fd);
    // A partial file left behind would make the next attempt fail at O_EXCL.
    unlink(path.c_str());
    return fail("cannot write " + path + ": " + written.error());
  }
  // The mode asked for, whatever the umask let through.
  const bool good = fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Taken before close, so that a failed fchmod or fsync is reported with its own reason.
  const int err = errno;
  // close stands first in the condition so that it runs even when an earlier step failed.
  if (close(fd) != 0 || !good) {
    unlink(path.c_str());
    return fail("cannot write " + path + ": " + std::strerror(err));
  }
  return {};
}

// Replaces an existing file, unlike write_new_file: a signature can be made again, a lost key
// cannot. The single check after close covers opening, writing and the final flush.
Result<void> write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) return fail("cannot write " + path);
  return {};
}

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Uses the updater's own parser, so the tool and its clients agree on what a version is. `what` is
// the option's name for the message.
Result<void> check_version(const std::string& v, const std::string& what) {
  if (auto ok = updater::parse_manifest_version(v); !ok)
    return fail(what + " \"" + v + "\" is not a semantic version: " + ok.error());
  return {};
}

// Looks for a version field among fields split at spaces and tabs. A leading v is ignored on both
// sides: "timestamp:1\tfile:a.tar.gz\tversion:v2.5.0" matches "2.5.0". Otherwise the texts must be
// equal; versions are not compared by order.
bool signed_for(const std::string& trusted_comment, const std::string& version) {
  auto strip = [](std::string v) { return !v.empty() && v[0] == 'v' ? v.substr(1) : v; };
  std::size_t at = 0;
  for (;;) {
    const auto end = trusted_comment.find_first_of(" \t", at);
    // For the last field `end` is npos, which substr takes as the rest of the text; otherwise the
    // length is end - at. Two separators in a row give an empty field, which matches nothing.
    const auto field = trusted_comment.substr(at, end == std::string::npos ? end : end - at);
    // 8 is the length of "version:".
    if (field.rfind("version:", 0) == 0 && strip(field.substr(8)) == strip(version)) return true;
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

Result<ms::SecretKey> load_secret_key(const std::string& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  auto encrypted = ms::secret_key_is_encrypted(*text);
  if (!encrypted) return fail(path + ": " + encrypted.error());
  std::optional<std::string> password;
  // The password is asked for only when the file says it is encrypted, so a key made with
  // --no-password works without a terminal or the environment variable.
  if (*encrypted) {
    auto typed = read_password("Password for " + path + ": ", false);
    if (!typed) return fail(typed.error());
    password = std::move(*typed);
  }
  auto key = ms::parse_secret_key(*text, password);
  if (!key) return fail(path + ": " + key.error());
  return key;
}

// Leaves either both files or, when a step fails, neither. The setting is printed last, once both
// are on disk.
Result<void> keygen(const Args& args, std::ostream& out) {
  const auto& pub_path = args.need("--public-key");
  const auto& sec_path = args.need("--secret-key");
  // Both paths are checked before the password is asked for, so a clash costs no typing and writes
  // nothing. write_new_file still refuses a file that appears after this check.
  for (const auto* path : {&pub_path, &sec_path})
    if (exists(*path)) return fail(*path + " already exists; it is never overwritten");
  std::optional<std::string> password;
  if (!args.has("--no-password")) {
    auto typed = read_password("Password for the new secret key: ", true);
    if (!typed) return fail(typed.error());
    password = std::move(*typed);
  }
  const auto pair = ms::generate_key_pair();
  auto secret = ms::secret_key_file(pair.secret_key, password);
  if (!secret) return fail(secret.error());
  // The secret key goes first; if the public key then cannot be written, the secret one is removed
  // again so no half pair remains.
  if (auto ok = write_new_file(sec_path, *secret, 0600); !ok) return ok;
  if (auto ok = write_new_file(pub_path, ms::public_key_file(pair.public_key), 0644); !ok) {
    unlink(sec_path.c_str());
    return ok;
  }
  out << ms::public_key_setting(pair.public_key) << "\n";
  return {};
}

// The version and the archive's name are checked before the key is loaded, so a bad value is
// reported without asking for a password.
Result<void> sign(const Args& args, std::ostream& out) {
  const auto& version = args.need("--version");
  const auto& file = args.need("--file");
  if (auto ok = check_version(version, "--version"); !ok) return ok;
  const auto name = base_name(file);
  // Tabs separate the fields of the trusted comment, and that comment is a single line in the
  // signature file.
  if (name.find_first_of("\t\n\r") != std::string::npos)
    return fail("the archive's name must not contain tabs or line breaks");
  auto key = load_secret_key(args.need("--secret-key"));
  if (!key) return fail(key.error());
  auto data = read_file(file);
  if (!data) return fail(data.error());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // For example "timestamp:1700000000\tfile:a.tar.gz\tversion:2.5.0". signed_for depends on the
  // "version:" prefix and on the separators, so a change here must be made there as well.
  const std::string trusted =
      "timestamp:" + std::to_string(now) + "\tfile:" + name + "\tversion:" + version;
  // The last argument asks for a signature over a hash of the data; --legacy turns it off and
  // signs the data itself.
  auto sig =
      ms::sign(*key, std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()),
               trusted, !args.has("--legacy"));
  if (!sig) return fail(sig.error());
  const auto output = args.get("--output").value_or(file + ".minisig");
  const auto text = ms::signature_file(*sig);
  // With "-" the signature itself goes to `out`; otherwise `out` gets the path of the file
  // written.
  if (output == "-") {
    out << text;
    return {};
  }
  if (auto ok = write_file(output, text); !ok) return ok;
  out << output << "\n";
  return {};
}

Result<void> verify(const Args& args, std::ostream& out) {
  const auto& file = args.need("--file");
  auto key_text = read_file(args.need("--public-key"));
  if (!key_text) return fail(key_text.error());
  auto key = ms::parse_public_key(*key_text);
  if (!key) return fail(key.error());
  auto sig_text = read_file(args.get("--signature").value_or(file + ".minisig"));
  if (!sig_text) return fail(sig_text.error());
  auto sig = ms::parse_signature(*sig_text);
  if (!sig) return fail(sig.error());
  auto data = read_file(file);
  if (!data) return fail(data.error());
  auto trusted = ms::verify(
      *key, *sig, std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
  if (!trusted) return fail(trusted.error());
  // Uses the comment returned by ms::verify, not the one parsed from the file, so the version is
  // looked at only after the signature has held.
  if (const auto version = args.get("--version"); version && !signed_for(*trusted, *version))
    return fail("the signature is not for version " + *version);
  out << "signature good; trusted comment: " << *trusted << "\n";
  return {};
}

// Uses UTC, as the fixed Z at the end requires. The text has 20 characters, so it fits the buffer
// with its terminator.
std::string now_rfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// Works from the signature file and the options alone. It does not open the archive, so the size
// and URL are taken as given, and checking the signature against the data is left to verify.
Result<void> manifest(const Args& args, std::ostream& out) {
  const auto& version = args.need("--version");
  if (auto ok = check_version(version, "--version"); !ok) return ok;
  const auto minimum = args.get("--minimum-version");
  if (minimum)
    if (auto ok = check_version(*minimum, "--minimum-version"); !ok) return ok;
  const auto& url = args.need("--url");
  if (auto ok = updater::parse_fetch_url(url); !ok) return fail("--url: " + ok.error());
  const auto& size_text = args.need("--size");
  // Digits only, since stoull would accept "-1" and wrap it round. At most 19 digits, because even
  // 9999999999999999999 is below the 64-bit limit of 18446744073709551615, so the conversion
  // cannot overflow.
  if (size_text.empty() || size_text.find_first_not_of("0123456789") != std::string::npos ||
      size_text.size() > 19)
    return fail("--size must be a byte count");
  const std::uint64_t size = std::stoull(size_text);
  const auto date = args.get("--date").value_or(now_rfc3339());
  // Checks the shape of the text: "2026-12-01T10:00:00.5+02:00" matches, "yesterday" does not.
  // Being static, the pattern is compiled once.
  static const std::regex rfc3339(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
  if (!std::regex_match(date, rfc3339)) return fail("--date must be an RFC 3339 time");
  const auto& sig_path = args.need("--signature");
  auto sig_text = read_file(sig_path);
  if (!sig_text) return fail(sig_text.error());
  auto sig = ms::parse_signature(*sig_text);
  if (!sig) return fail(sig_path + ": " + sig.error());
  // A manifest whose signature names another version would be refused by every client.
  if (!signed_for(sig->trusted_comment, version))
    return fail(sig_path + " was not signed for version " + version);

  // The ordered type prints the keys in the order they are set here.
  nlohmann::ordered_json doc;
  doc["version"] = version;
  doc["notes"] = args.get("--notes").value_or("");
  doc["pub_date"] = date;
  // Left out altogether when not given, rather than written as null or empty.
  if (minimum) doc["minimum_version"] = *minimum;
  const auto target = args.get("--target").value_or(updater::current_target());
  // A list made only of pairs that begin with a string becomes a JSON object; an entry of another
  // shape would turn the whole into an array. The signature is the Base64 of the entire signature
  // file, comments included, not of the parsed value.
  doc["platforms"][target] = {
      {"url", url},
      {"signature",
       ms::base64_encode(
           std::span(reinterpret_cast<const std::uint8_t*>(sig_text->data()), sig_text->size()))},
      {"size", size}};
  // dump throws on text that is not valid UTF-8, such as broken notes; run reports that with exit
  // code 1.
  out << doc.dump(2) << "\n";
  return {};
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Asking for help is a success and prints to `out`; giving no arguments is misuse, so the same
  // text goes to `err` with code 2.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  const auto& command = args[0];
  try {
    Result<void> done;
    if (command == "keygen") {
      done = keygen(Args(args, 1, {"--public-key", "--secret-key"}, {"--no-password"}), out);
    } else if (command == "sign") {
      done = sign(Args(args, 1, {"--secret-key", "--version", "--file", "--output"}, {"--legacy"}),
                  out);
    } else if (command == "verify") {
      done = verify(Args(args, 1, {"--public-key", "--file", "--signature", "--version"}, {}), out);
    } else if (command == "manifest") {
      done = manifest(Args(args, 1,
                           {"--version", "--notes", "--url", "--signature", "--size",
                            "--minimum-version", "--target", "--date"},
                           {}),
                      out);
    } else if (command == "target") {
      // Built only for its checks: any further argument throws. `done` keeps its default value,
      // which means success.
      Args(args, 1, {}, {});
      out << updater::current_target() << "\n";
    } else {
      throw UsageError{"unknown command " + command};
    }
    if (!done) {
      err << "perlune-release: " << done.error() << "\n";
      return 1;
    }
    return 0;
  } catch (const UsageError& e) {
    err << "perlune-release: " << e.message << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    // Other exceptions count as a failed run, not as misuse, so the usage text is not shown.
    err << "perlune-release: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace perlune::release

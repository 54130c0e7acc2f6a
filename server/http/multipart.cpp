/*
 * Splits a multipart/form-data body, held whole in memory, into its parts. The boundary comes
 * first, from the Content-Type header, and parse_multipart then walks the body from one delimiter
 * to the next, reading each part's headers and copying its data. Both steps read quoted or bare
 * parameters through header_param. A malformed body gives nullopt as a whole, never the parts read
 * so far.
 */
#include "server/http/multipart.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"

namespace perlune::server::http {

namespace {

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Value of a parameter (name="value" or name=value) in a header value.
std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t semi = value.find(';', pos);
    // The text before the first semicolon is the main value and is skipped: in form-data; name="a"
    // the search starts at name. Running out of semicolons means the parameter is absent.
    if (semi == std::string_view::npos) return std::nullopt;
    std::size_t start = semi + 1;
    std::size_t eq = value.find('=', start);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = ascii_lower(trim_view(value.substr(start, eq - start)));
    std::size_t vstart = eq + 1;
    while (vstart < value.size() && value[vstart] == ' ') ++vstart;
    std::string result;
    std::size_t next;
    if (vstart < value.size() && value[vstart] == '"') {
      std::size_t i = vstart + 1;
      while (i < value.size() && value[i] != '"') {
        // A backslash keeps the next character literally, so "a\"b" yields a"b and the inner quote
        // does not end the value.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        result += value[i++];
      }
      // The closing quote is missing.
      if (i >= value.size()) return std::nullopt;
      // Continues after the closing quote, so a semicolon inside a quoted value, as in
      // filename="a;b", does not split it.
      next = i + 1;
    } else {
      std::size_t end = value.find(';', vstart);
      if (end == std::string_view::npos) end = value.size();
      result = std::string(trim_view(value.substr(vstart, end - vstart)));
      next = end;
    }
    if (key == name) return result;
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto semi = content_type.find(';');
  // Without a semicolon, semi is npos and substr takes the whole value.
  if (ascii_lower(trim_view(content_type.substr(0, semi))) != "multipart/form-data")
    return std::nullopt;
  auto b = header_param(content_type, "boundary");
  // 70 characters is the longest boundary the multipart standard allows.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body,
                                                     std::string_view boundary) {
  const std::string delim = "--" + std::string(boundary);
  std::vector<FormPart> parts;
  // Text before the first delimiter is ignored.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delim.size();
  for (;;) {
    // pos stands just past a delimiter here. Two dashes end the body and whatever follows is
    // ignored; otherwise a line break must lead into the next part's headers.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    bool has_disposition = false;
    std::string_view headers = body.substr(pos, headers_end - pos);
    std::size_t hpos = 0;
    while (hpos <= headers.size()) {
      std::size_t eol = headers.find("\r\n", hpos);
      // The last header line has no line break of its own, since headers_end points at the one
      // that begins the blank line. With 20 bytes of headers, eol becomes 20 and hpos then 22,
      // which ends the loop.
      if (eol == std::string_view::npos) eol = headers.size();
      std::string_view line = headers.substr(hpos, eol - hpos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string key = ascii_lower(trim_view(line.substr(0, colon)));
        std::string_view value = trim_view(line.substr(colon + 1));
        if (key == "content-disposition") {
          auto semi = value.find(';');
          if (ascii_lower(trim_view(value.substr(0, semi))) != "form-data") return std::nullopt;
          auto name = header_param(value, "name");
          if (!name) return std::nullopt;
          part.name = *name;
          // Stays nullopt when no filename was sent, which tells a plain field from a file.
          part.filename = header_param(value, "filename");
          has_disposition = true;
        } else if (key == "content-type") {
          part.content_type = std::string(value);
        }
      }
      hpos = eol + 2;
    }
    // A part without a form-data disposition has no name, so the body is rejected.
    if (!has_disposition) return std::nullopt;
    std::size_t data_start = headers_end + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the data,
    // while line breaks within the content are kept.
    std::size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    // Steps over the line break and the delimiter: with boundary X the delimiter is --X, so pos
    // lands 5 bytes past next.
    pos = next + 2 + delim.size();
  }
}

}  // namespace perlune::server::http

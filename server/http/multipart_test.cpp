/*
 * Checks the multipart form parser: boundary extraction from a Content-Type value, then a whole
 * body split into named parts with optional file name and type, and last the bodies that must be
 * refused.
 */
#include "server/http/multipart.hpp"

#include <gtest/gtest.h>

namespace perlune::server::http {
namespace {

TEST(Multipart, BoundaryFromContentType) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; boundary=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("application/json"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
}

TEST(Multipart, ParsesFieldsAndBinaryFiles) {
  // The explicit length is needed because the data starts with a NUL, where a plain C string would
  // end; the CR LF and dashes inside it must not be taken for the XyZ delimiter.
  std::string audio("\x00\x01\r\n--notboundary\xff", 17);
  std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"kind\"\r\n\r\n"
      "answer\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"audio.webm\"\r\n"
      "Content-Type: audio/webm\r\n\r\n" +
      audio + "\r\n--XyZ--\r\n";
  auto parts = parse_multipart(body, "XyZ");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "kind");
  EXPECT_EQ((*parts)[0].data, "answer");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "audio.webm");
  EXPECT_EQ((*parts)[1].content_type, "audio/webm");
  EXPECT_EQ((*parts)[1].data, audio);
}

TEST(Multipart, RefusesMalformedBodies) {
  // In order: nothing at all, no closing delimiter, no disposition header, a disposition other
  // than form-data, and headers that never reach their blank line.
  const char* bad[] = {
      "",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno closing delimiter",
      "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_multipart(b, "XyZ")) << b;
}

}  // namespace
}  // namespace perlune::server::http

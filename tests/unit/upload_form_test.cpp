// The upload form takes the request's body: its largest part keeps the
// body's bytes instead of a copy, and every part reads as the copying
// parser reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/project_data_form.hpp"

using namespace qm::http;

namespace {

Request form_request(std::string body) {
  Request req;
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=XyZ"});
  req.body = std::move(body);
  return req;
}

struct Expected {
  std::string name;
  std::optional<std::string> filename;
  std::string data;
};

TEST(UploadForm, TakingTheBodyReadsThePartsAsCopyingDoes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<Expected> parts;
  };
  const std::vector<Case> cases = {
      {"a field, then the file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"skiprows\"\r\n\r\n2\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"d.csv\"\r\n"
       "Content-Type: text/csv\r\n\r\na,b\r\n1,2\r\n--XyZ--\r\n",
       {{"skiprows", std::nullopt, "2"}, {"file", "d.csv", "a,b\r\n1,2"}}},
      {"the file, then a field",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"d.csv\"\r\n\r\n"
       "x--XyZ\r\n--Xy\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"sheet_name\"\r\n\r\nS\r\n--XyZ--",
       {{"file", "d.csv", "x--XyZ\r\n--Xy\r\n"}, {"sheet_name", std::nullopt, "S"}}},
      {"an empty file between two fields",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"e.csv\"\r\n\r\n\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n3\r\n--XyZ--\r\n",
       {{"a", std::nullopt, "12"}, {"file", "e.csv", ""}, {"b", std::nullopt, "3"}}},
      {"no part at all", "--XyZ--\r\n", {}},
      // Browsers keep a backslash of a name as it is and write a quote as
      // %22; a backslash before a quote (as some clients send it) escapes it.
      {"a Windows path as the file name",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\exports\\new\\Q.tb0\"\r\n\r\n"
       "x\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"say "
       "\\\"hi\\\".csv\"\r\n\r\ny\r\n--XyZ--\r\n",
       {{"file", "C:\\exports\\new\\Q.tb0", "x"}, {"a", "say \"hi\".csv", "y"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Request copied = form_request(k.body);
    const std::vector<FormPart> reference = parse_multipart(copied);
    Request taken = form_request(k.body);
    const std::vector<FormPart> parts = take_multipart(taken);
    EXPECT_TRUE(taken.body.empty());
    ASSERT_EQ(parts.size(), k.parts.size());
    ASSERT_EQ(reference.size(), k.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, k.parts[i].name);
      EXPECT_EQ(parts[i].filename, k.parts[i].filename);
      EXPECT_EQ(parts[i].data, k.parts[i].data);
      EXPECT_EQ(reference[i].data, k.parts[i].data);
      EXPECT_EQ(parts[i].content_type, reference[i].content_type);
    }
  }
}

// A body that is no form is refused as the copying parser refuses it, and
// is left as it was.
TEST(UploadForm, ARefusedBodyIsLeftAsItWas) {
  for (const std::string body : {std::string("no delimiter here"),
                                 std::string("--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nends early"),
                                 std::string("--XyZ\r\nno blank line after the headers")}) {
    SCOPED_TRACE(body);
    Request req = form_request(body);
    EXPECT_THROW(take_multipart(req), std::runtime_error);
    EXPECT_EQ(req.body, body);
  }
}

}  // namespace

// The built library, loaded the way the viewer's web server loads it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/isapi_host.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the built library from outside, as a host would: each request-serving test first asserts
// that the load succeeded, then sends a GET or POST and compares status, headers and body.
// Expected page text is read from the template files in the library's folder, so tests and library
// must see the same files. The last test looks only at the two result templates and sends no
// request.
class ExtensionTest : public ::testing::Test {
 protected:
  // The library removes its engine work folder in the temporary folder when it unloads.
  testhost::TempDir temp;
  // Declared after temp, so it is destroyed first and the folder is still there while the library
  // unloads.
  testhost::Extension extension{KAVRA_SEARCH_LIBRARY};
};

TEST_F(ExtensionTest, LoadsAndExportsTheTwoEntryPoints) {
  ASSERT_TRUE(extension.ok()) << extension.error();
  EXPECT_EQ(extension.version().dwExtensionVersion, DWORD{HSE_VERSION});
}

TEST_F(ExtensionTest, ABareRequestGetsTheFormPage) {
  ASSERT_TRUE(extension.ok()) << extension.error();
  std::string form = testhost::ReadFile(KAVRA_LIBRARY_FOLDER "/form.htm");
  ASSERT_FALSE(form.empty());
  testhost::Response response = extension.Get("");
  EXPECT_EQ(response.status, 200);
  // Searching backwards from position 0 can match only at the very start, so this also requires
  // Content-Type to be the first header.
  EXPECT_EQ(response.headers.rfind("Content-Type: text/html\r\n", 0), 0u);
  EXPECT_EQ(response.body, form);
  // CR LF goes out as LF, so the body equals the file only while the template has no such pairs.
  EXPECT_EQ(form.find('\r'), std::string::npos);
}

TEST_F(ExtensionTest, ACommandWithoutParametersIsNotImplemented) {
  ASSERT_TRUE(extension.ok()) << extension.error();
  EXPECT_EQ(extension.Get("SearchEx").status, 501);
  EXPECT_EQ(extension.Post("SearchEx", "").status, 501);
  // The '&' cuts the value while its quote is still open, which is a parse error (500), not a
  // missing parameter list (501).
  EXPECT_EQ(extension.Get("SearchEx?q='x&y'").status, 500);
}

TEST_F(ExtensionTest, TheTemplatesOpenAndCloseOnePage) {
  std::string head = testhost::ReadFile(KAVRA_LIBRARY_FOLDER "/result1.htm");
  std::string tail = testhost::ReadFile(KAVRA_LIBRARY_FOLDER "/result2.htm");
  EXPECT_NE(head.find("<title>%%Title%%</title>"), std::string::npos);
  EXPECT_NE(head.find("action=\"search.dll?SearchEx\""), std::string::npos);
  for (const char* field : {"name=\"q\"", "name=\"natural\"", "name=\"num\"", "name=\"pos\""}) {
    SCOPED_TRACE(field);
    EXPECT_NE(head.find(field), std::string::npos);
  }
  EXPECT_EQ(head.find("</html>"), std::string::npos);
  EXPECT_NE(tail.find("</html>"), std::string::npos);
}

}  // namespace

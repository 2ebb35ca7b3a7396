// The document table shared by the extension's thread and the viewer window's: each thread
// keeps its own current document however the other selects.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/thread_document_info.h"
#include "tests/viewer/viewer_test_support.h"

namespace viewer {
namespace {

TEST(ThreadDocumentInfoTest, EachThreadReadsTheDocumentItSelected) {
  std::string json = R"({"home": 1, "documents": [)";
  for (int n = 1; n <= 50; ++n)
    json += std::string(n > 1 ? "," : "") + R"({"number": )" + std::to_string(n) + R"(, "url": "/docs/kvr00000/kvr)" +
            std::to_string(n) + R"(.htm", "title": "Title )" + std::to_string(n) + R"("})";
  json += "]}";
  const std::string path = viewer_test::TempFolder() + "/threads-site.json";
  viewer_test::WriteFile(path, json);
  SiteDocuments table("/site/");
  ASSERT_EQ(table.Load(path), "");
  ThreadDocumentInfo shared(&table);

  EXPECT_EQ(shared.GetNumber(), -1) << "nothing selected on this thread";
  EXPECT_STREQ(shared.GetUrl(), "");
  ASSERT_TRUE(shared.SelectDocument(7));
  std::atomic<int> mismatches{0};
  auto reader = [&](int first) {
    for (int round = 0; round < 2000; ++round) {
      const int number = first + round % 20;
      if (!shared.SelectDocument(number)) ++mismatches;
      if (shared.GetNumber() != number || std::string(shared.GetTitle()) != "Title " + std::to_string(number) ||
          std::string(shared.GetUrl()) != "/docs/kvr00000/kvr" + std::to_string(number) + ".htm")
        ++mismatches;
    }
  };
  std::thread server(reader, 1), window(reader, 25);
  server.join();
  window.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(shared.GetNumber(), 7) << "this thread's document stayed selected";
  EXPECT_STREQ(shared.GetTitle(), "Title 7");
  EXPECT_FALSE(shared.SelectDocument(99));
  EXPECT_EQ(shared.GetNumber(), 7) << "a failed selection keeps it";
  ASSERT_TRUE(shared.SelectByUrl("/docs/kvr00000/kvr12.htm"));
  EXPECT_EQ(shared.GetNumber(), 12);
  EXPECT_EQ(shared.GetHomeNumber(), 1);
  EXPECT_EQ(shared.GetDocumentCount(), 50);
}

}  // namespace
}  // namespace viewer

// The document table shared by the extension's thread and the viewer window's: each thread
// keeps its own current document however the other selects, and a re-published site's
// table takes over between their calls, also while kavra-viewer serves with a window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hosts/viewer/server.h"
#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/thread_document_info.h"
#include "tests/viewer/test_window_module.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace viewer {
namespace {

// Lays SITE out as kavra-publish does: the publish's own folder whole, then one rename of
// kavra-current makes it the site's, and the publish before the last goes. Its table has
// the given numbers, each titled "Gen GEN doc N".
void Publish(const std::string& site, int gen, const std::vector<int>& numbers) {
  const std::string name = "kavra-generations/" + std::to_string(gen);
  fs::create_directories(site + "/" + name + "/docs");
  std::string json = R"({"home": 1, "documents": [)";
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string n = std::to_string(numbers[i]);
    json += std::string(i ? "," : "") + R"({"number": )" + n + R"(, "url": "/docs/kvr)" + n +
            R"(.htm", "title": "Gen )" + std::to_string(gen) + " doc " + n + R"("})";
  }
  viewer_test::WriteFile(site + "/" + name + "/kavra-site.json", json + "]}");
  fs::create_directory_symlink(name, site + "/kavra-current.new");
  fs::rename(site + "/kavra-current.new", site + "/kavra-current");
  for (const char* entry : {"kavra-site.json", "docs"})
    if (!fs::is_symlink(site + "/" + entry)) fs::create_symlink(std::string("kavra-current/") + entry, site + "/" + entry);
  fs::remove_all(site + "/kavra-generations/" + std::to_string(gen - 2));
}

// 1..12 in every publish; 13..40 come and go; 100 + GEN only in publish GEN.
std::vector<int> NumbersOf(int gen) {
  std::vector<int> numbers;
  for (int n = 1; n <= 40; ++n)
    if (n <= 12 || (n + gen) % 3 != 0) numbers.push_back(n);
  numbers.push_back(100 + gen);
  return numbers;
}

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

// After a reload each thread still has the document of its number, or none when the new
// publish has no such number.
TEST(ThreadDocumentInfoTest, AReloadKeepsEachThreadsDocumentByItsNumber) {
  const std::string site = viewer_test::TempFolder() + "/reselected";
  Publish(site, 1, {1, 2, 3});
  SiteDocuments table(site + "/");
  ASSERT_EQ(table.Load(site + "/kavra-site.json"), "");
  ThreadDocumentInfo shared(&table);
  EXPECT_EQ(shared.Follow(), "") << "nothing new";
  ASSERT_TRUE(shared.SelectDocument(2));

  std::promise<void> selected, followed;
  std::string other_before, other_after;
  int32_t other_number = 0;
  std::thread other([&] {
    shared.SelectDocument(3);
    other_before = shared.GetTitle();
    selected.set_value();
    followed.get_future().wait();
    other_number = shared.GetNumber();
    other_after = shared.GetTitle();
  });
  selected.get_future().wait();
  Publish(site, 2, {1, 2, 4});
  EXPECT_EQ(shared.Follow(), "");
  followed.set_value();
  other.join();

  EXPECT_EQ(shared.GetNumber(), 2);
  EXPECT_STREQ(shared.GetTitle(), "Gen 2 doc 2");
  EXPECT_EQ(other_before, "Gen 1 doc 3");
  EXPECT_EQ(other_number, -1) << "document 3 is gone";
  EXPECT_EQ(other_after, "");
  EXPECT_EQ(shared.GetDocumentCount(), 3);
  EXPECT_TRUE(shared.SelectDocument(4));
}

// kavra-viewer with a window: the server's thread reloads the table before each call of
// the extension while the window's thread reads it and follows it too. Under ThreadSanitizer
// this is the race of the two; here, every answer is the new publish's at once and no read
// describes another document than the one selected.
TEST(ThreadDocumentInfoTest, TheServerReloadsWhileTheWindowReads) {
  const std::string site = viewer_test::TempFolder() + "/republished";
  Publish(site, 1, NumbersOf(1));
  std::vector<std::string> failures;
  long described_at_end = 0;
  ViewerOptions options;
  options.site = site;
  options.port = 0;
  options.threads = 2;
  options.extension_path = viewer_test::TestExtension();
  options.no_filter = true;
  options.window = true;
  options.window_module_path = KAVRA_TEST_WINDOW_MODULE;
  options.on_window_shown = [&](void* window, const std::string& server_url) {
    auto* reads = static_cast<TestWindowReads*>(window);
    const int port = std::stoi(server_url.substr(server_url.rfind(':') + 1));
    auto ask = [&](int number) {
      auto answer = viewer_test::Get(port, "/search.dll?docinfo=" + std::to_string(number));
      return answer && answer->status == 200 ? answer->body : std::string("no answer");
    };
    for (int gen = 2; gen <= 40 && failures.size() < 5; ++gen) {
      // First the server alone reloads, then the window's thread too.
      reads->follow = gen > 20;
      Publish(site, gen, NumbersOf(gen));
      const std::string first = ask(1), added = ask(100 + gen), removed = ask(100 + gen - 1);
      const std::string in = "in publish " + std::to_string(gen) + ": ";
      if (first.find("title=Gen " + std::to_string(gen) + " doc 1\n") == std::string::npos) failures.push_back(in + first);
      if (added.find("selected=1") == std::string::npos) failures.push_back(in + added);
      if (removed.find("selected=0") == std::string::npos) failures.push_back(in + removed);
      // The window's thread reads across each reload.
      const long before = reads->described;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (reads->described < before + 50 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    described_at_end = reads->described;
  };
  EXPECT_EQ(RunViewer(options), 0) << "reads on the window's thread that described another document";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(described_at_end, 39 * 50);
}

}  // namespace
}  // namespace viewer

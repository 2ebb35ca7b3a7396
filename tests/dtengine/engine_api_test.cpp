// The C interface around the searches and runs: start and stop, options, result handles,
// text extraction and the record checks.
#include <gtest/gtest.h>

#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/result_store.h"
#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

class EngineApiTest : public EngineTest {};

TEST_F(EngineApiTest, StartsAndStopsOncePerStart) {
  // This start comes on top of the fixture's own and names no folder, so the work folder must stay
  // as it was.
  EngineStartInfo second{};
  second.structSize = sizeof second;
  int16_t status = -1;
  EngineStart(&second, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dtengine::engineWorkFolder(), path("work").string());  // a start without a folder keeps it
  EngineStop(&status);
  EXPECT_EQ(status, 0);
  // The fixture's start is still in effect; its stop happens in TearDown.
  second.structSize = 8;
  EngineStart(&second, &status);
  EXPECT_EQ(status, -1);
}

TEST_F(EngineApiTest, KeepsOptionsForLaterRuns) {
  EngineOptions options{};
  options.structSize = sizeof options;
  int16_t status = -1;
  EngineGetOptions(&options, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(options.indexNumbers, 1);
  options.indexNumbers = 0;
  EngineSetOptions(&options, &status);
  ASSERT_EQ(status, 0);
  std::string folder = path("index").string();
  // The index is built while numbers are switched off, which is why the search for 66 finds
  // nothing.
  ASSERT_EQ(index(folder, {write("a.txt", "route 66 kiwi")}, nullptr, true), 0);
  EXPECT_EQ(search(folder, "66").total, 0);
  // A number still takes its position: kiwi is the third word.
  EXPECT_EQ(search(folder, "kiwi").describe(), "a.txt:3");
  // The engine keeps the options beyond this call, so the setting is put back to the 1 it was
  // found with.
  options.indexNumbers = 1;
  EngineSetOptions(&options, &status);
  options.structSize = 4;
  EngineGetOptions(&options, &status);
  EXPECT_EQ(status, -1);
}

TEST_F(EngineApiTest, ResultHandlesKeepWhatTheSearchRetrieved) {
  std::string folder = path("index").string();
  ASSERT_EQ(index(folder, {write("a.txt", "kiwi and kiwi"), write("b.txt", "kiwi and other words")}, nullptr, true), 0);
  int32_t handle = EngineNewResults(2048, 0);
  ASSERT_GT(handle, 0);
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = "kiwi";
  job.indexFolder = folder.c_str();
  job.resultsHandle = handle;
  // The limit applies to what is stored, not to what is counted: totalFound is still 2, while the
  // handle holds item 0 and no item 1.
  job.maxFiles = 1;
  int16_t status = -1;
  EngineSearch(&job, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(job.totalFound, 2);
  auto item = dtengine::storedResult(handle, 0);
  ASSERT_TRUE(item);
  EXPECT_EQ(fs::path(item->path).filename(), "a.txt");
  // Hits are word positions counted from 1. In "kiwi and kiwi" the middle word takes position 2,
  // which leaves 1 and 3.
  EXPECT_EQ(item->hits, (std::vector<int32_t>{1, 3}));
  EXPECT_FALSE(dtengine::storedResult(handle, 1));
  EngineFreeResults(handle);
  EXPECT_FALSE(dtengine::storedResult(handle, 0));
  // A request for room for no results yields 0, which is not a handle; the real one above is
  // greater than 0.
  EXPECT_EQ(EngineNewResults(0, 0), 0);
  // The handle was freed above, so highlighting through it fails with -1.
  EXPECT_EQ(EnginePdfHighlight(handle, 0, 0), -1);
}

TEST_F(EngineApiTest, ExtractsTextCutToTheBuffer) {
  fs::path file = write("a.txt", "caf\xC3\xA9 au lait");
  char buffer[6];
  EngineExtractJob job{};
  job.structSize = sizeof job;
  // The job holds only a pointer to the path, so the string needs a name that lives as long as the
  // job is used.
  std::string name = file.string();
  job.path = name.c_str();
  job.buffer = buffer;
  job.bufferSize = sizeof buffer;
  job.outputFormat = ENGINE_OUTPUT_TEXT;
  int16_t status = -1;
  EngineExtractText(&job, &status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(buffer, "caf\xC3\xA9");  // five bytes and the NUL
  // Five bytes leave room for four and the NUL. The fourth would be the first half of the two-byte
  // character, so the cut falls back to three.
  job.bufferSize = 5;
  EngineExtractText(&job, &status);
  EXPECT_STREQ(buffer, "caf");  // never half a character
  // Plain text is the output this call accepts; asking for HTML is an error even though the file
  // is readable.
  job.outputFormat = ENGINE_OUTPUT_HTML;
  EngineExtractText(&job, &status);
  EXPECT_EQ(status, -1);
  job.outputFormat = ENGINE_OUTPUT_TEXT;
  std::string missing = path("missing.txt").string();
  job.path = missing.c_str();
  EngineExtractText(&job, &status);
  EXPECT_EQ(status, -1);
  job.structSize = 8;
  EngineExtractText(&job, &status);
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace dtengine_test

// The viewer's messages over the socket: what a datagram carries, who may send and listen,
// and that nothing happens without a listener.
#include "platform/shell/viewer_messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Sender and receiver run in one process and on one thread, joined by a socket file in a folder
// made for each test. Messages wait in the socket until they are read, so a test calls Listen,
// posts, and only then collects what arrived. Sender and receiver share no object, only the path
// derived from the environment, which is why the tests also check who owns that path. The parser
// test at the end needs no socket.
class ViewerMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; a folder left over under the same name is
    // cleared below.
    folder_ = fs::path(::testing::TempDir()) / ("messages-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The socket path is derived from this variable, so it must be set before a test posts or
    // listens.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Flattens each message to "number|payload", for example "1027|42", in order of arrival. Reading
  // empties the queue, so a second call shows only what came since.
  std::vector<std::string> Received(shell::ViewerMessageReceiver& receiver) {
    std::vector<std::string> texts;
    for (const shell::ViewerMessage& m : receiver.ReceiveAll()) texts.push_back(std::to_string(m.message) + "|" + m.payload);
    return texts;
  }

  fs::path folder_;
};

TEST_F(ViewerMessagesTest, DatagramsCarryTheNumberAndThePayload) {
  EXPECT_EQ(shell::ViewerSocketPath(), (folder_ / "Kavra_Viewer19").string());
  shell::ViewerMessageReceiver receiver;
  std::string error;
  ASSERT_TRUE(receiver.Listen(&error)) << error;
  struct stat info{};
  ASSERT_EQ(::lstat(receiver.path().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_TRUE(shell::PostViewerMessage(shell::kViewerOpenDocument, "0"));
  // 2147483648 is 2^31, one more than a signed 32-bit number holds; the payload travels as text
  // and arrives unchanged.
  EXPECT_TRUE(shell::PostViewerMessage(shell::kViewerOpenDocument, "2147483648"));
  EXPECT_TRUE(shell::PostViewerMessage(shell::kViewerOpenAddress, "/program/search/win32/hint19.htm"));
  EXPECT_EQ(Received(receiver), (std::vector<std::string>{"1027|0", "1027|2147483648",
                                                         "1026|/program/search/win32/hint19.htm"}));
  EXPECT_TRUE(Received(receiver).empty()) << "never waits for more";
}

TEST_F(ViewerMessagesTest, NothingHappensWithoutAListener) {
  EXPECT_FALSE(shell::PostViewerMessage(shell::kViewerOpenDocument, "42"));
  EXPECT_FALSE(fs::exists(folder_ / "Kavra_Viewer19"));
  {
    // The inner scope ends the receiver's life, and its destructor must take the socket file away.
    shell::ViewerMessageReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Listen(&error));
  }
  EXPECT_FALSE(fs::exists(folder_ / "Kavra_Viewer19")) << "the socket goes with its viewer";
  // A file that is not a socket is no viewer: nothing is sent, nobody listens over it.
  std::ofstream(folder_ / "Kavra_Viewer19") << "not a socket";
  EXPECT_FALSE(shell::PostViewerMessage(shell::kViewerOpenDocument, "42"));
  shell::ViewerMessageReceiver receiver;
  std::string error;
  // Listen replaces an older socket but must refuse to remove an ordinary file, and the error says
  // so.
  EXPECT_FALSE(receiver.Listen(&error));
  EXPECT_NE(error.find("in the way"), std::string::npos) << error;
}

TEST_F(ViewerMessagesTest, TheNewestViewerTakesThePathOverAndKeepsIt) {
  // Held by pointer so that it can be destroyed while the second is still listening.
  auto first = std::make_unique<shell::ViewerMessageReceiver>();
  shell::ViewerMessageReceiver second;
  std::string error;
  ASSERT_TRUE(first->Listen(&error));
  ASSERT_TRUE(second.Listen(&error));
  EXPECT_TRUE(shell::PostViewerMessage(shell::kViewerOpenDocument, "7"));
  EXPECT_TRUE(Received(*first).empty());
  EXPECT_EQ(Received(second), (std::vector<std::string>{"1027|7"}));
  // By now the path belongs to the second receiver, so the first one's destructor must not delete
  // by name alone.
  first.reset();
  EXPECT_TRUE(fs::exists(folder_ / "Kavra_Viewer19")) << "the older one leaves the newer one's socket";
}

// The first space ends the number and later spaces belong to the payload. That space is required
// even when the payload is empty: "1027 " is valid, "1027" is not. The number must be digits from
// the first character on and fit 32 bits, so 4294967296, which is 2^32, is refused instead of
// wrapping to 0.
TEST(ViewerMessageParseTest, NumberSpacePayload) {
  struct Case {
    const char* datagram;
    bool valid;
    uint32_t message;
    const char* payload;
  } cases[] = {
      {"1027 42", true, 1027, "42"},
      {"1026 http://127.0.0.1:8080/a b", true, 1026, "http://127.0.0.1:8080/a b"},
      {"1027 ", true, 1027, ""},
      {"1027", false, 0, ""},
      {" 1027 42", false, 0, ""},
      {"10x7 42", false, 0, ""},
      {"4294967296 1", false, 0, ""},
      {"99999999999 1", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto parsed = shell::ParseViewerMessage(c.datagram);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.datagram;
    // A refused datagram yields no value, so there is nothing to dereference.
    if (c.valid) {
      EXPECT_EQ(parsed->message, c.message);
      EXPECT_EQ(parsed->payload, c.payload);
    }
  }
}

}  // namespace

// kavra-publish run as a real process for the tests, with its profile in a folder of the
// test's own, and searches of a published site through a running kavra-viewer.
#ifndef KAVRA_TESTS_PUBLISHER_PUBLISH_PROCESS_H
#define KAVRA_TESTS_PUBLISHER_PUBLISH_PROCESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace publish_test {

std::string PublishProgram();  // build/bin/kavra-publish
std::string DtswinProgram();   // build/bin/dtswin
std::string SampleSite();      // examples/site
// The sample site revised into folder/revised (returned): the kiwi pages retitled "...
// (2nd edition)", kiwi.html by another author (Zacharias Newman), and a new kiwi page "Kiwi
// first" whose name sorts before every other file.
std::string ReviseSample(const std::string& folder);

struct Outcome {
  int status = -1;  // the exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A kavra-publish run. configHome is where its user profile lives (XDG_CONFIG_HOME).
class PublishProcess {
 public:
  // environment: NAME=VALUE entries added to the test's own; runner: a program and its
  // arguments that run kavra-publish (prlimit, say).
  static std::unique_ptr<PublishProcess> Start(const std::vector<std::string>& arguments,
                                               const std::string& configHome,
                                               const std::vector<std::string>& environment = {},
                                               const std::vector<std::string>& runner = {});
  ~PublishProcess();

  // Waits until the program's output holds text; false when it ends or the time runs out.
  bool WaitForOutput(const std::string& text, int timeout_ms);
  void Signal(int signal_number);
  // Waits for the end (killing the program after timeout_ms).
  Outcome Finish(int timeout_ms = 300000);

 private:
  bool ReadSome(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::string err_path_;
};

Outcome RunPublish(const std::vector<std::string>& arguments, const std::string& configHome,
                   const std::vector<std::string>& environment = {}, const std::vector<std::string>& runner = {});

// The form's fields as a request body: name=value pairs, URL-encoded, joined by '&'.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

// Posts the body to search.dll?SearchEx and returns the addresses of the listed documents in
// order, without their highlighting parameters; {"no answer"} when the viewer gave none.
std::vector<std::string> SearchUrls(int port, const std::string& body);

// A listed document: its address (without highlighting parameters) and the title shown.
struct Hit {
  std::string url;
  std::string title;
  bool operator==(const Hit&) const = default;
};
// The same search, with the titles; {{"no answer", ""}} when the viewer gave none.
std::vector<Hit> SearchHits(int port, const std::string& body);
// The hits whose HTML document, fetched from the viewer, does not carry the title the result
// page gave it: a result that links to another document than the one it describes.
std::vector<std::string> LinksToOtherDocuments(int port, const std::vector<Hit>& hits);

}  // namespace publish_test

#endif  // KAVRA_TESTS_PUBLISHER_PUBLISH_PROCESS_H

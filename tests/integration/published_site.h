// A published site as the viewer serves it, for the end-to-end tests: the web-search fixture's
// documents plus a Word document, a real PDF and a page with accented words, an index built by
// the engine, the catalogue written by the publisher's writer, the search pages with hit
// highlighting enabled and the images they use. kavra-viewer runs over it with the build's
// real libsearch.so and liblumark.so.
#ifndef KAVRA_TESTS_INTEGRATION_PUBLISHED_SITE_H
#define KAVRA_TESTS_INTEGRATION_PUBLISHED_SITE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace integration {

// Document numbers of the site that the tests name.
inline constexpr int kWordDocument = 0x15;   // report.doc
inline constexpr int kPdfDocument = 0x16;    // report.pdf
inline constexpr int kAccentDocument = 0x17; // café notes

// Builds the site in folder/site and returns its path (no trailing '/').
std::string BuildPublishedSite(const std::string& folder);

// The site's URL of a document: /docs/kvrXXXXX/kvrNNNNN.ext.
std::string DocumentUrl(int number, std::string_view ext);

// Copies the build's search runtime (the libraries and the page templates) into SITE/kavra,
// as a disc carries it.
void CopySearchRuntime(const std::string& site);

// Which libraries the viewer loads: the build's, named on its command line, or those it
// finds itself (the site's kavra/ folder first).
enum class Libraries { kBuild, kFound };

// kavra-viewer with the real libraries over a site, in a temporary folder of its own (its
// TMPDIR) and with the desktop's "open" going to a recorder script; PDF results go to that
// reader unless the arguments say "--pdf browser".
class SiteViewer {
 public:
  // Null when the viewer did not start; *error says why.
  static std::unique_ptr<SiteViewer> Start(const std::string& site, const std::string& folder,
                                           std::string* error,
                                           const std::vector<std::string>& extra_arguments = {},
                                           Libraries libraries = Libraries::kBuild);

  int port() const { return process_->port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
  viewer_test::ViewerProcess& process() { return *process_; }
  // The viewer's temporary folder, and the filter's and extension's folder inside it.
  const std::string& temp_folder() const { return temp_; }
  std::string work_folder() const { return temp_ + "/dtsearch"; }
  // Files in the work folder that are capture files or marked copies (LMK*, *.lumark).
  std::vector<std::string> CaptureFiles() const;
  // The paths the desktop was asked to open so far, once there are at least count (the
  // command runs detached); what there is after ten seconds otherwise.
  std::vector<std::string> Opened(size_t count) const;

 private:
  std::unique_ptr<viewer_test::ViewerProcess> process_;
  std::string temp_;
  std::string open_log_;
};

// ---- Pages and requests ----------------------------------------------------------------------

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The fields a browser submits from a page's first form: q, the hidden inputs in page order,
// the checked radio button and the selected option; the values HTML-unescaped.
FormFields SubmittedFields(const std::string& page, const std::string& query);
// Sets (or adds) a field.
void SetField(FormFields& fields, const std::string& name, const std::string& value);
// application/x-www-form-urlencoded, as browsers write it.
std::string FormEncode(const FormFields& fields);

std::string HtmlUnescape(std::string_view text);
// A query value decoded: '+' is a space, %XX its byte.
std::string UrlDecode(std::string_view text);
// The HREFs of a page's document links (/docs/...), unescaped, in page order.
std::vector<std::string> DocumentLinks(const std::string& page);
// The first document link to the document, or "" when the page has none.
std::string LinkTo(const std::string& page, int number);
// The HREF of the previous ("Previous Results") or next ("Next Results") link, or "".
std::string PagingLink(const std::string& page, std::string_view alt);
// The value of a parameter in a URL's query, still encoded; nullopt when it is not there.
std::optional<std::string> QueryValue(std::string_view url, std::string_view name);

// An answer read up to the end of the connection; nullopt when there is no head.
std::optional<viewer_test::HttpResponse> ParseAnswer(const std::string& bytes);
// Sends one request on a new connection and reads the answer up to the end of the
// connection; nullopt when nothing whole comes back.
std::optional<viewer_test::HttpResponse> FetchToClose(int port, const std::string& request);
// A GET that asks the server to end the connection after its answer, read as above.
std::optional<viewer_test::HttpResponse> GetClosing(int port, const std::string& target);

size_t Occurrences(std::string_view text, std::string_view part);

}  // namespace integration

#endif  // KAVRA_TESTS_INTEGRATION_PUBLISHED_SITE_H

// The poppler-glib half of the PDF hit copies: the engine finds the boxes of the hit words
// (pdf_highlight.cpp), this adds one highlight annotation per mark and saves the copy.
#include <dlfcn.h>
#include <fcntl.h>
#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

namespace fs = std::filesystem;

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Takes the message out of a GError and frees it.
std::string messageOf(GError* failure, const char* otherwise) {
  if (failure == nullptr) return otherwise;
  std::string message = failure->message;
  g_error_free(failure);
  return message;
}

std::string uriOf(const fs::path& path, std::string& error) {
  GError* failure = nullptr;
  char* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &failure);
  if (uri == nullptr) {
    error = messageOf(failure, "bad path");
    return {};
  }
  std::string result(uri);
  g_free(uri);
  return result;
}

// poppler-glib up to 22.12 keeps one reference too many on every annotation it makes: its
// constructor makes the annotation (one reference) and the wrapper takes a second, of which
// unref gives back only one, so every annotation outlived its document. Once the page holds
// the annotation, this gives back the constructor's reference through the annotation's own
// release, exported by libpoppler, found below poppler-glib. Later versions are left alone:
// a leak there is better than one release too many.
void dropConstructorReference(PopplerAnnot* annot) {
  using Release = void (*)(void* annotation);
  static const Release release = []() -> Release {
    int major = 0, minor = 0;
    if (std::sscanf(poppler_get_version(), "%d.%d", &major, &minor) != 2 || major > 22 || (major == 22 && minor > 12))
      return nullptr;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&poppler_annot_text_markup_new_highlight), &info) || !info.dli_fname) return nullptr;
    void* glib = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);  // searched with what it needs
    return glib ? reinterpret_cast<Release>(dlsym(glib, "_ZN5Annot9decRefCntEv")) : nullptr;
  }();
  // A PopplerAnnot is its GObject and then the annotation it wraps.
  struct Wrapper {
    GObject object;
    void* annotation;
  };
  if (release && annot) release(reinterpret_cast<Wrapper*>(annot)->annotation);
}

// One highlight annotation for a mark. Annotation coordinates are PDF points from the
// bottom left of the page, so the top-left boxes are turned upside down.
void addHighlight(PopplerPage* page, const PdfMark& mark, PopplerDocument* doc) {
  double width = 0, height = 0;
  poppler_page_get_size(page, &width, &height);
  GArray* quads = g_array_new(FALSE, FALSE, sizeof(PopplerQuadrilateral));
  PopplerRectangle area{mark.boxes[0].x0, height - mark.boxes[0].y1, mark.boxes[0].x1, height - mark.boxes[0].y0};
  for (const PageBox& box : mark.boxes) {
    PopplerQuadrilateral quad;
    quad.p1 = {box.x0, height - box.y0};
    quad.p2 = {box.x1, height - box.y0};
    quad.p3 = {box.x0, height - box.y1};
    quad.p4 = {box.x1, height - box.y1};
    g_array_append_val(quads, quad);
    area = {std::min(area.x1, box.x0), std::min(area.y1, height - box.y1), std::max(area.x2, box.x1),
            std::max(area.y2, height - box.y0)};
  }
  GPtr<PopplerAnnot> annot(poppler_annot_text_markup_new_highlight(doc, &area, quads));
  g_array_unref(quads);
  PopplerColor yellow{65535, 65535, 0};
  poppler_annot_set_color(annot.get(), &yellow);
  poppler_page_add_annot(page, annot.get());
  dropConstructorReference(annot.get());
}

}  // namespace

PdfHighlightResult annotatePdf(const std::string& pdfPath, std::span<const PdfMark> marks,
                               const std::string& outPath) {
  PdfHighlightResult result;
  std::string inUri = uriOf(pdfPath, result.error);
  fs::path temporary = outPath + ".part";
  if (inUri.empty()) return result;
  GError* failure = nullptr;
  GPtr<PopplerDocument> doc(poppler_document_new_from_file(inUri.c_str(), nullptr, &failure));
  if (!doc) {
    result.error = messageOf(failure, "cannot open the PDF");
    return result;
  }
  for (const PdfMark& mark : marks) {
    if (mark.boxes.empty()) continue;
    GPtr<PopplerPage> page(poppler_document_get_page(doc.get(), mark.page - 1));
    if (!page) continue;
    addHighlight(page.get(), mark, doc.get());
    ++result.highlighted;
  }
  // The name is predictable: whatever a run left under it goes (a link itself, never what
  // it leads to), and the copy is made anew, for this user alone. poppler then writes into
  // that very file through its descriptor's name in /proc (its own save to a descriptor
  // leaves the bytes unwritten in a stream it never closes).
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.error = std::string("cannot make the copy: ") + std::strerror(errno);
    return result;
  }
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  std::string outUri = uriOf(::access(opened.c_str(), W_OK) == 0 ? fs::path(opened) : temporary, result.error);
  bool saved = !outUri.empty() && poppler_document_save(doc.get(), outUri.c_str(), &failure);
  ::close(fd);
  if (!saved) {
    if (!outUri.empty()) result.error = messageOf(failure, "cannot write the copy");
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return result;
  }
  std::error_code error;
  fs::rename(temporary, outPath, error);
  if (error) {
    result.error = error.message();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace dtengine::formats

#include <gsf/gsf.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Reads a stream in chunks so that a damaged container still yields the bytes before the
// damage. False when the stream could not be read whole.
bool readStream(GsfInput* input, uint64_t maxBytes, std::vector<uint8_t>& out) {
  gsf_off_t size = gsf_input_size(input);
  if (size < 0) return false;
  out.resize(static_cast<size_t>(std::min<uint64_t>(size, maxBytes)));
  constexpr size_t kChunk = 64 * 1024;
  size_t done = 0;
  while (done < out.size()) {
    size_t n = std::min(kChunk, out.size() - done);
    if (gsf_input_read(input, n, out.data() + done) == nullptr) {
      out.resize(done);
      return false;
    }
    done += n;
  }
  return out.size() == static_cast<uint64_t>(size);
}

std::string stringProperty(GsfDocMetaData* meta, const char* name) {
  GsfDocProp* prop = gsf_doc_meta_data_lookup(meta, name);
  if (prop == nullptr) return {};
  const GValue* value = gsf_doc_prop_get_val(prop);
  if (value == nullptr || !G_VALUE_HOLDS_STRING(value)) return {};
  const char* text = g_value_get_string(value);
  if (text == nullptr) return {};
  std::string result(text);
  // Property strings are stored with their terminating NUL, some writers add padding.
  while (!result.empty() && (result.back() == '\0' || result.back() == ' ')) result.pop_back();
  return result;
}

void readSummary(GsfInfile* ole, OleDocument& doc) {
  GPtr<GsfInput> stream(gsf_infile_child_by_name(ole, "\005SummaryInformation"));
  if (!stream) return;
  GPtr<GsfDocMetaData> meta(gsf_doc_meta_data_new());
  if (GError* error = gsf_doc_meta_data_read_from_msole(meta.get(), stream.get())) {
    g_error_free(error);  // the properties are a bonus: the text is still read
    return;
  }
  doc.title = stringProperty(meta.get(), GSF_META_NAME_TITLE);
  doc.author = stringProperty(meta.get(), GSF_META_NAME_CREATOR);
  doc.subject = stringProperty(meta.get(), GSF_META_NAME_SUBJECT);
  doc.keywords = stringProperty(meta.get(), GSF_META_NAME_KEYWORDS);
}

// Custom properties are a few hundred bytes; a stream this long is damage or a forgery, of
// which the first part is read.
constexpr uint64_t kMaxPropertyStreamBytes = 4ull << 20;

void readCustomProperties(GsfInfile* ole, OleDocument& doc) {
  GPtr<GsfInput> stream(gsf_infile_child_by_name(ole, "\005DocumentSummaryInformation"));
  if (!stream) return;
  std::vector<uint8_t> bytes;
  readStream(stream.get(), kMaxPropertyStreamBytes, bytes);
  // Damage costs the properties it touches; the text is still read.
  walkUserProperties(bytes, doc.customProperties);
}

}  // namespace

OleDocument readOleDocument(const std::string& path, const std::vector<std::string>& names,
                            uint64_t maxStreamBytes) {
  static std::once_flag initialized;
  std::call_once(initialized, [] {
    gsf_init();
    // libgsf registers these value types on first use through an unguarded static, the first
    // time a summary holds a date or a list; two threads reading such summaries at once then
    // register one twice and corrupt the heap. Registering them here, once, closes that race.
    gsf_timestamp_get_type();
    gsf_docprop_vector_get_type();
    // libgsf logs every inconsistency of a damaged container; the result already says it.
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"})
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });

  OleDocument doc;
  GError* error = nullptr;
  GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
  if (!input) {
    doc.error = "cannot open the file";
  } else if (GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error)); !ole) {
    doc.error = "not an OLE2 compound file, or a damaged one";
  } else {
    doc.streams.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      GPtr<GsfInput> stream(gsf_infile_child_by_name(ole.get(), names[i].c_str()));
      if (stream && !readStream(stream.get(), maxStreamBytes, doc.streams[i])) doc.truncated = true;
    }
    readSummary(ole.get(), doc);
    readCustomProperties(ole.get(), doc);
  }
  if (error != nullptr) g_error_free(error);
  return doc;
}

}  // namespace dtengine::formats

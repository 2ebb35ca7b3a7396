// Content types from the system's MIME database, as the desktop knows them: the
// shared-mime-info globs (/usr/share/mime/globs2 and the other XDG_DATA_DIRS), else
// /etc/mime.types. No table of our own to keep up to date.
#ifndef KAVRA_PLATFORM_SHELL_CONTENT_TYPES_H
#define KAVRA_PLATFORM_SHELL_CONTENT_TYPES_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kUnknownContentType = "application/octet-stream";

// The content type of a file name (a path's folders are ignored); kUnknownContentType when
// the database does not know it.
std::string ContentTypeForName(std::string_view name);

// As ContentTypeForName; a file whose name says nothing is "text/plain" when its first bytes
// are text (valid UTF-8 or Windows-1252 without a NUL byte), as the engine reads it.
std::string ContentTypeForFile(const std::string& path);

// The type and the other names the database gives it, the canonical one first
// ("application/x-javascript" and "text/javascript" are "application/javascript").
std::vector<std::string> ContentTypeNames(std::string_view type);

// Whether the first bytes of a file are text, by the rule above.
bool LooksLikeText(std::string_view head);

// Whether a browser reads a body of this type (parameters ignored) in the charset its
// Content-Type names: text/*, and the types the database makes a kind of text/plain
// (application/json, application/x-shellscript, ...); not HTML and XML, whose documents
// name their own.
bool IsTextType(std::string_view type);

// How many bytes of a file's start TextCharset needs.
inline constexpr size_t kTextCharsetHeadBytes = 64 * 1024;

// The charset label ("utf-8", "windows-1252", "utf-16le") of a text file whose first bytes
// (up to kTextCharsetHeadBytes; fewer only when the file is shorter) are head: the charset
// the engine reads it in.
std::string_view TextCharset(std::string_view head);

// The kinds of document a reader tells apart in a list of them.
enum class DocumentKind { kHtml, kPdf, kWord, kPowerPoint, kText, kOther };

// The kind of a document by its content type (any letter case) or its extension (without the
// dot): HTML pages, PDF, Word (.doc, .docx, .dot), PowerPoint (.ppt, .pptx, .pps), text (text/*
// or .txt), else kOther.
DocumentKind DocumentKindOf(std::string_view contentType, std::string_view extension);

// One loaded database; the functions above use the system's, loaded once.
class MimeDatabase {
 public:
  // shared-mime-info data folders (each holding mime/globs2, mime/aliases and
  // mime/subclasses), then the mime.types files; missing files are skipped.
  static std::unique_ptr<MimeDatabase> Load(const std::vector<std::string>& dataFolders,
                                            const std::vector<std::string>& mimeTypesFiles);
  static const MimeDatabase& System();

  ~MimeDatabase();
  std::string TypeForName(std::string_view name) const;
  std::vector<std::string> Names(std::string_view type) const;
  bool IsTextType(std::string_view type) const;

 private:
  MimeDatabase();
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

}  // namespace shell

#endif  // KAVRA_PLATFORM_SHELL_CONTENT_TYPES_H

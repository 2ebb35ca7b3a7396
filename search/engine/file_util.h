// Path and folder helpers shared by every part of the search library.
//
// Both '\' and '/' are accepted as separators; joined paths are written with '/'. '/' is a
// root, and the drive-letter forms ("C:", "C:\") and server roots ("\\server") keep their
// meaning, so paths that came from a Windows site description still split sensibly.
#ifndef KAVRA_SEARCH_ENGINE_FILE_UTIL_H
#define KAVRA_SEARCH_ENGINE_FILE_UTIL_H

#include <cstdint>
#include <string>
#include <utility>

// folder + '/' + name; no separator added when folder ends with one; name alone when folder
// is empty.
std::string JoinPath(const std::string& folder, const std::string& name);

// The extension of the last component, dot included ("report.final.htm" -> ".htm"), or "".
std::string GetExtension(const std::string& path);

// Removes one trailing separator, unless the path is shorter than 2 characters or the
// separator follows a colon ("C:\" stays).
std::string StripTrailingSlash(const std::string& path);

// The folder that holds the last component: "/site/index/" -> "/site", "/index" -> "/",
// "C:\index" -> "C:\"; a bare name is its own parent.
std::string GetParentFolder(const std::string& path);

bool FileExists(const std::string& path);    // an existing regular file
bool FolderExists(const std::string& path);  // an existing folder (trailing separator allowed)

// "" , "/", "C:", "C:\", "C:/", "\\server", "\\server\".
bool IsRootPath(const std::string& path);

// Creates the folder and its missing parents. True when the folder exists afterwards.
bool MakeFolderPath(const std::string& path);

// Deletes the folder and everything in it. Symbolic links are removed, never followed.
// Entries that cannot be deleted stay, and the folder with them.
void DeleteFolderTree(const std::string& path);

// Deletes a file, read-only or not. True when it is gone.
bool ForceDeleteFile(const std::string& path);

// Bytes of a file, or of every file below a folder (names beginning with '.' are left out);
// 0 for anything else. The sum wraps at 2^32.
uint32_t GetFolderSize(const std::string& path);

// The system temporary folder (TMPDIR honoured), with a trailing '/'.
std::string GetTempFolder();

// A private work folder in the system temporary folder, held by this process while the
// object lives: it keeps the folder's file ".lock" locked (flock), which tells a living
// owner's folder from the leftover of a process that was killed. Deleted with everything
// in it when the object goes. Movable, not copyable.
class CTempFolder {
 public:
  CTempFolder() = default;
  CTempFolder(std::string path, int lockFd) : m_strPath(std::move(path)), m_nLock(lockFd) {}
  CTempFolder(CTempFolder&& other) noexcept;
  CTempFolder& operator=(CTempFolder&& other) noexcept;
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;
  ~CTempFolder();

  // The folder, without a trailing separator; empty when none was made.
  const std::string& GetPath() const { return m_strPath; }
  bool IsEmpty() const { return m_strPath.empty(); }
  // Deletes the folder now; the object is empty afterwards.
  void Remove();

 private:
  std::string m_strPath;
  int m_nLock = -1;
};

// Makes the first of TEMP/kvrsrch0 .. TEMP/kvrsrchfe (counter in lower-case hexadecimal)
// whose name is free, with mode 0700. The name is taken by creating the folder, so two
// processes starting together never share one. First removes the folders of that family
// that belong to this user and that no living process holds. An empty object when no
// folder can be made (all 255 names held, or the temporary folder refuses).
CTempFolder MakeTempFolder();

// The same for TEMP/<prefix> plus six random characters (mkdtemp's), with the same removal
// of that prefix's leftovers.
CTempFolder MakeUniqueTempFolder(const std::string& prefix);

#endif  // KAVRA_SEARCH_ENGINE_FILE_UTIL_H

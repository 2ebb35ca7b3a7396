// libFuzzer over the three catalogue files. Input: u16 directory length, u16 pages length,
// the directory, the pages, and the rest as the postings. Every field is looked up with a
// few values, twice, so that cached pages are served as well as read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "search/engine/catalog.h"

namespace {

void Load(CCatalogFile& file, const uint8_t* data, size_t size) {
  int fd = memfd_create("catalog", MFD_CLOEXEC);
  if (fd < 0) return;
  if (size > 0 && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return;
  }
  file.Adopt(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t directory = data[0] | data[1] << 8, pages = data[2] | data[3] << 8;
  data += 4;
  size -= 4;
  directory = std::min(directory, size);
  pages = std::min(pages, size - directory);

  CCatalogFile files[3];
  Load(files[0], data, directory);
  Load(files[1], data + directory, pages);
  Load(files[2], data + directory + pages, size - directory - pages);
  CCatalog catalog(files[0], files[1], files[2]);

  const std::string kValues[] = {"", "a", "m", "smi", "zz", "\xff"};
  int fields = 0;
  for (const std::string& name : catalog.FieldNames()) {
    if (++fields > 8) break;
    for (int round = 0; round < 2; ++round)
      for (const std::string& value : kValues) {
        CDocSet set;
        catalog.Lookup(name, value, set);
        for (size_t i = 1; i < set.docs.size(); ++i)
          if (set.docs[i - 1] >= set.docs[i]) __builtin_trap();  // must stay ascending
      }
  }
  return 0;
}

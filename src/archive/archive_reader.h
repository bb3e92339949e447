// The archive library's reader as an owned value, and its error text.
#pragma once

#include <archive.h>

#include <memory>
#include <string>

namespace zyq::archive {

struct ArchiveFree {
  void operator()(::archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<::archive, ArchiveFree>;

inline std::string archive_message(::archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace zyq::archive

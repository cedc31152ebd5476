// Test support: gzip-compressed tar archives made in memory, shaped like the
// archives GitHub serves (one top folder), or hostile.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace qv::web::testing {

struct Member {
  std::string path;
  std::string content;     // regular files
  std::string link;        // symbolic links: the target
  mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
  mode_t perm = 0644;
};

inline Member dir(std::string path) { return {std::move(path), "", "", AE_IFDIR, 0755}; }
inline Member file(std::string path, std::string content, mode_t perm = 0644) {
  return {std::move(path), std::move(content), "", AE_IFREG, perm};
}
inline Member symlink(std::string path, std::string target) { return {std::move(path), "", std::move(target), AE_IFLNK, 0777}; }

inline std::string make_tar_gz(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.perm);
    archive_entry_set_uid(e, 4242);
    archive_entry_set_gid(e, 4242);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.type == AE_IFREG) archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qv::web::testing

#include "workspace/attachment_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/args.h"
#include "core/base64.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/runtime.h"

namespace qv::workspace {

namespace fs = std::filesystem;
using core::CommandErrorCode;

namespace {

std::string size_limit_text() {
  return core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "attachment exceeds the 32MB limit");
}

core::Result<std::string> decode_chunk(const std::string& b64) {
  auto bytes = core::base64_decode(b64);
  // Only the canonical form is accepted: trailing bits of the last symbol
  // must be zero, so one chunk has exactly one spelling.
  if (bytes && core::base64_encode(*bytes) != b64) bytes.reset();
  if (!bytes)
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                                       "failed to decode the attachment chunk: invalid base64 input"));
  return std::move(*bytes);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

core::Result<fs::path> ensure_attachments_dir() {
  if (auto home = core::ensure_app_home_dir(); !home) return core::err(std::move(home).error());
  auto dir = core::attachments_dir();
  if (!dir) return core::err(std::move(dir).error());
  if (auto made = core::ensure_private_dir(*dir); !made) return core::err(std::move(made).error());
  return *dir;
}

core::Status write_new(const fs::path& path, std::string_view bytes, bool append) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return core::err(core::io_error_text(errno));
  bool ok = core::write_all_fd(fd, bytes);
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return core::err(core::io_error_text(e));
  return core::ok_status();
}

std::string lower_hex(const unsigned char* d, std::size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kHex[d[i] >> 4]);
    s.push_back(kHex[d[i] & 15]);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct EvpCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~EvpCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<UploadPiece> parse_upload_piece(std::string_view name, std::uint64_t size, const fs::path& dir,
                                              std::string_view prefix) {
  constexpr std::string_view kSuffix = ".part";
  if (name.size() <= prefix.size() + kSuffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  std::string_view num = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return UploadPiece{v, size, dir / std::string(name)};
}

core::json::value commit_result_json(const AttachmentCommitResult& r) {
  core::json::object o;
  if (r.path) o["path"] = *r.path;
  else o["path"] = nullptr;
  core::json::array missing;
  for (auto [a, b] : r.missing) missing.push_back(core::json::array{a, b});
  o["missing"] = std::move(missing);
  return o;
}

core::Result<fs::path> move_without_replacing(const fs::path& from, const fs::path& dir, const std::string& name) {
  const fs::path base(name);
  const std::string stem = base.stem().string(), ext = base.extension().string();
  for (int n = 1; n < 10000; ++n) {
    fs::path to = dir / (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return core::err(core::io_error_text(errno));
    // File systems without the no-replace flag: a hard link refuses to
    // replace just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return to;
    }
    if (errno != EEXIST) return core::err(core::io_error_text(errno));
  }
  return core::err(core::io_error_text(EEXIST));
}

core::Result<std::uint64_t> put_attachment_blocking(const std::string& upload_id, std::uint64_t offset,
                                                    const std::string& data_b64) {
  auto id = core::is_valid_slug(upload_id);
  if (!id) return core::err(std::move(id).error());
  auto data = decode_chunk(data_b64);
  if (!data) return core::err(std::move(data).error());
  if (saturating_add(offset, data->size()) > kAttachmentLimit) return core::err(size_limit_text());
  auto dir = ensure_attachments_dir();
  if (!dir) return core::err(std::move(dir).error());
  const fs::path piece = *dir / (".upload-" + *id + "." + std::to_string(offset) + ".part");
  const fs::path tmp = piece.string() + ".tmp";
  if (auto w = write_new(tmp, *data, false); !w) return core::err(std::move(w).error());
  if (::rename(tmp.c_str(), piece.c_str()) != 0) return core::err(core::io_error_text(errno));
  return static_cast<std::uint64_t>(data->size());
}

core::Result<AttachmentCommitResult> commit_attachment_blocking(const std::string& upload_id,
                                                                const std::string& filename, std::uint64_t total,
                                                                const std::string& sha256) {
  auto name = core::is_valid_file_name(filename);
  if (!name) return core::err(std::move(name).error());
  auto id = core::is_valid_slug(upload_id);
  if (!id) return core::err(std::move(id).error());
  if (total > kAttachmentLimit) return core::err(size_limit_text());
  auto dir_r = ensure_attachments_dir();
  if (!dir_r) return core::err(std::move(dir_r).error());
  const fs::path dir = *dir_r;
  core::purge_older_than_days(dir, 30);
  core::purge_older_than(dir, std::chrono::hours(24), ".upload-");

  const std::string prefix = ".upload-" + *id + ".";
  std::vector<UploadPiece> pieces;
  {
    core::UniqueDir d(::opendir(dir.c_str()));
    if (!d) return core::err(core::io_error_text(errno));
    while (dirent* e = ::readdir(d.get())) {
      struct stat st;
      std::uint64_t size = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                               ? static_cast<std::uint64_t>(st.st_size)
                               : 0;
      if (auto p = parse_upload_piece(e->d_name, size, dir, prefix)) pieces.push_back(std::move(*p));
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });

  AttachmentCommitResult result;
  std::uint64_t covered = 0;
  for (const auto& p : pieces) {
    if (covered >= total) break;
    if (p.offset > covered) result.missing.emplace_back(covered, std::min(p.offset, total));
    covered = std::max(covered, saturating_add(p.offset, p.size));
  }
  if (covered < total) result.missing.emplace_back(covered, total);
  if (!result.missing.empty()) return result;

  const fs::path assembled = dir / (".upload-" + *id + ".assembled");
  int out = ::open(assembled.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return core::err(core::io_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
  } out_closer{out};
  EvpCtx md;
  EVP_DigestInit_ex(md.ctx, EVP_sha256(), nullptr);
  std::uint64_t position = 0;
  for (const auto& p : pieces) {
    if (position >= total) break;
    if (saturating_add(p.offset, p.size) <= position) continue;
    auto bytes = core::read_whole_file(p.path.string());
    if (!bytes) return core::err(std::move(bytes).error());
    const std::uint64_t from = position - p.offset;
    const std::uint64_t to = std::min(total - p.offset, p.size);
    if (bytes->size() < to)
      return core::err("attachment piece at offset " + std::to_string(p.offset) +
                       " changed while it was assembled; upload it again");
    std::string_view part(bytes->data() + from, static_cast<std::size_t>(to - from));
    if (!core::write_all_fd(out, part)) return core::err(core::io_error_text(errno));
    EVP_DigestUpdate(md.ctx, part.data(), part.size());
    position = p.offset + to;
  }
  out_closer.fd = -1;
  if (::close(out) != 0) return core::err(core::io_error_text(errno));
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.ctx, digest, &len);
  const std::string hex = lower_hex(digest, len);
  auto remove_pieces = [&] {
    for (const auto& p : pieces) ::unlink(p.path.c_str());
  };
  if (ascii_lower(core::trim_unicode_white_space(sha256)) != hex) {
    remove_pieces();
    ::unlink(assembled.c_str());
    return core::err("attachment checksum mismatch (got " + hex + "); upload it again");
  }
  auto stored = move_without_replacing(assembled, dir, *name);
  if (!stored) return core::err(std::move(stored).error());
  remove_pieces();
  result.path = core::display_path(*stored);
  return result;
}

core::Result<std::optional<std::string>> write_attachment_chunk(const std::string& upload_id,
                                                                const std::string& filename, std::uint64_t offset,
                                                                const std::string& data_b64, bool is_final) {
  auto name = core::is_valid_file_name(filename);
  if (!name) return core::err(std::move(name).error());
  auto id = core::is_valid_slug(upload_id);
  if (!id) return core::err(std::move(id).error());
  auto data = decode_chunk(data_b64);
  if (!data) return core::err(std::move(data).error());
  if (saturating_add(offset, data->size()) > kAttachmentLimit) return core::err(size_limit_text());
  auto dir = ensure_attachments_dir();
  if (!dir) return core::err(std::move(dir).error());
  const fs::path part = *dir / (".upload-" + *id + ".part");
  if (offset == 0) {
    core::purge_older_than_days(*dir, 30);
    if (auto w = write_new(part, *data, false); !w) return core::err(std::move(w).error());
  } else {
    struct stat st;
    std::uint64_t have = ::stat(part.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (have != offset) {
      ::unlink(part.c_str());
      return core::err("attachment chunk out of order (expected offset " + std::to_string(have) + ", got " +
                       std::to_string(offset) + "); retry the upload");
    }
    if (auto w = write_new(part, *data, true); !w) return core::err(std::move(w).error());
  }
  if (!is_final) return std::optional<std::string>();
  auto stored = move_without_replacing(part, *dir, *name);
  if (!stored) return core::err(std::move(stored).error());
  return std::optional<std::string>(core::display_path(*stored));
}

}  // namespace qv::workspace

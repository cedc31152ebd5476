// The attachments folder: ranged uploads (`attachment_put` pieces assembled
// by `attachment_commit` with a SHA-256 check) and the single-stream upload
// (`attachment_write_chunk`). Stored files never replace one another: a name
// already taken gets a " (n)" suffix before its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_router.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

inline constexpr std::uint64_t kAttachmentLimit = 33554432;  // 32 MiB

struct UploadPiece {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// A piece of the upload whose prefix is ".upload-<id>.", from its entry name.
std::optional<UploadPiece> parse_upload_piece(std::string_view name, std::uint64_t size,
                                              const std::filesystem::path& dir, std::string_view prefix);

struct AttachmentCommitResult {
  std::optional<std::string> path;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;
};
core::json::value commit_result_json(const AttachmentCommitResult& r);

core::Result<std::uint64_t> put_attachment_blocking(const std::string& upload_id, std::uint64_t offset,
                                                    const std::string& data_b64);
core::Result<AttachmentCommitResult> commit_attachment_blocking(const std::string& upload_id,
                                                                const std::string& filename, std::uint64_t total,
                                                                const std::string& sha256);
core::Result<std::optional<std::string>> write_attachment_chunk(const std::string& upload_id,
                                                                const std::string& filename, std::uint64_t offset,
                                                                const std::string& data_b64, bool is_final);

// Moves `from` into `dir` under `name`, or under "stem (n).ext" when taken;
// answers the path it got.
core::Result<std::filesystem::path> move_without_replacing(const std::filesystem::path& from,
                                                           const std::filesystem::path& dir,
                                                           const std::string& name);

// `attachment_put`, `attachment_commit` and `attachment_write_chunk`.
void register_attachment_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace

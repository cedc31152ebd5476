#include "core/args.h"
#include "workspace/attachment_store.h"
#include "workspace/file_blocking.h"

namespace qv::workspace {

using core::CommandCall;
using core::json::value;

void register_attachment_commands(core::CommandBodies& bodies) {
  bodies.add("attachment_put", [](CommandCall call) {
    auto id = core::arg_string(call, "uploadId");
    if (!id) return call.reply.reject(std::move(id).error());
    auto offset = core::arg_u64(call, "offset");
    if (!offset) return call.reply.reject(std::move(offset).error());
    auto data = core::arg_string(call, "dataB64");
    if (!data) return call.reply.reject(std::move(data).error());
    run_fs_blocking(std::move(call), [id = std::move(*id), offset = *offset, data = std::move(*data)]() -> core::Result<value> {
      auto r = put_attachment_blocking(id, offset, data);
      if (!r) return core::err(std::move(r).error());
      return value(*r);
    });
  });

  bodies.add("attachment_commit", [](CommandCall call) {
    auto id = core::arg_string(call, "uploadId");
    if (!id) return call.reply.reject(std::move(id).error());
    auto filename = core::arg_string(call, "filename");
    if (!filename) return call.reply.reject(std::move(filename).error());
    auto total = core::arg_u64(call, "total");
    if (!total) return call.reply.reject(std::move(total).error());
    auto sha = core::arg_string(call, "sha256");
    if (!sha) return call.reply.reject(std::move(sha).error());
    run_fs_blocking(std::move(call), [id = std::move(*id), filename = std::move(*filename), total = *total,
                                      sha = std::move(*sha)]() -> core::Result<value> {
      auto r = commit_attachment_blocking(id, filename, total, sha);
      if (!r) return core::err(std::move(r).error());
      return commit_result_json(*r);
    });
  });

  bodies.add("attachment_write_chunk", [](CommandCall call) {
    auto id = core::arg_string(call, "uploadId");
    if (!id) return call.reply.reject(std::move(id).error());
    auto filename = core::arg_string(call, "filename");
    if (!filename) return call.reply.reject(std::move(filename).error());
    auto offset = core::arg_u64(call, "offset");
    if (!offset) return call.reply.reject(std::move(offset).error());
    auto data = core::arg_string(call, "dataB64");
    if (!data) return call.reply.reject(std::move(data).error());
    auto is_final = core::arg_bool(call, "isFinal");
    if (!is_final) return call.reply.reject(std::move(is_final).error());
    auto r = write_attachment_chunk(*id, *filename, *offset, *data, *is_final);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(*r ? value(**r) : value(nullptr));
  });
}

}  // namespace qv::workspace

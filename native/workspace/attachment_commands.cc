#include "core/args.h"
#include "workspace/attachment_store.h"
#include "workspace/file_blocking.h"

namespace qv::workspace {

using core::CommandCall;
using core::json::value;

namespace {

// The keys of the attachment commands; each reads its own, in order.
struct AttachmentArgs {
  std::string upload_id;
  std::string filename;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::string data;
  std::string sha256;
  bool is_final = false;
};
using A = AttachmentArgs;

}  // namespace

void register_attachment_commands(core::CommandBodies& bodies) {
  bodies.add("attachment_put", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("uploadId", &A::upload_id),
                                          core::arg_field("offset", &A::offset), core::arg_field("dataB64", &A::data)});
    if (!args) return call.reply.reject(std::move(args).error());
    run_fs_blocking(std::move(call), [a = std::move(*args)]() -> core::Result<value> {
      auto r = put_attachment_blocking(a.upload_id, a.offset, a.data);
      if (!r) return core::err(std::move(r).error());
      return value(*r);
    });
  });

  bodies.add("attachment_commit", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("uploadId", &A::upload_id),
                                          core::arg_field("filename", &A::filename), core::arg_field("total", &A::total),
                                          core::arg_field("sha256", &A::sha256)});
    if (!args) return call.reply.reject(std::move(args).error());
    run_fs_blocking(std::move(call), [a = std::move(*args)]() -> core::Result<value> {
      auto r = commit_attachment_blocking(a.upload_id, a.filename, a.total, a.sha256);
      if (!r) return core::err(std::move(r).error());
      return commit_result_json(*r);
    });
  });

  bodies.add("attachment_write_chunk", [](CommandCall call) {
    auto args = core::read_args<A>(
        call, {core::arg_field("uploadId", &A::upload_id), core::arg_field("filename", &A::filename),
               core::arg_field("offset", &A::offset), core::arg_field("dataB64", &A::data),
               core::arg_field("isFinal", &A::is_final)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto r = write_attachment_chunk(args->upload_id, args->filename, args->offset, args->data, args->is_final);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(*r ? value(**r) : value(nullptr));
  });
}

}  // namespace qv::workspace

#include "preview/preview_commands.h"

#include "core/args.h"
#include "core/command_error.h"
#include "core/utf8.h"
#include "preview/preview_assets.h"
#include "preview/preview_store.h"

namespace qv::preview {
namespace {

using core::CommandCall;

struct PreviewArgs {
  std::string id;
  std::string html;
  std::string name;
};
using A = PreviewArgs;

}  // namespace

void register_preview_commands(core::CommandBodies& bodies) {
  // All three answer at once on the ordered lane: map work under one lock.
  bodies.add("preview_put", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("id", &A::id), core::arg_field("html", &A::html)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto stored = preview_store().put(std::move(args->id), std::move(args->html));
    if (!stored) return call.reply.reject(std::move(stored).error());
    call.reply.resolve(nullptr);
  });
  bodies.add("preview_drop", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("id", &A::id)});
    if (!args) return call.reply.reject(std::move(args).error());
    preview_store().drop(args->id);
    call.reply.resolve(nullptr);
  });
  bodies.add("preview_kit_bundle", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("name", &A::name)});
    if (!args) return call.reply.reject(std::move(args).error());
    const std::string file = args->name + ".js";
    bool known = false;
    for (std::string_view f : kUiKitFiles) known = known || f == file;
    if (!known) {
      return call.reply.reject(
          core::coded_error(core::CommandErrorCode::NOT_FOUND, "no UI kit bundle named " + args->name));
    }
    const std::string* text = embedded_preview_assets().kit(file);
    if (!text) {
      return call.reply.reject(core::coded_error(core::CommandErrorCode::UNAVAILABLE,
                                                 "UI kit bundle " + file + " is not part of this build"));
    }
    if (!core::utf8_valid(*text)) {
      return call.reply.reject(core::coded_error(core::CommandErrorCode::INTERNAL,
                                                 "UI kit bundle is not UTF-8: invalid byte at offset " +
                                                     std::to_string(core::utf8_valid_prefix(*text))));
    }
    call.reply.resolve(core::json::string(*text));
  });
}

}  // namespace qv::preview

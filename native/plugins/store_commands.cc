#include <memory>

#include "core/app_host.h"
#include "core/args.h"
#include "core/data_dirs.h"
#include "plugins/store_documents.h"

namespace qv::plugins {
namespace {

namespace json = boost::json;
using core::CommandCall;

// The documents of this process, in the data folder of the HOME it runs under.
core::Result<StoreDocuments*> documents() {
  // The mutex covers only the creation of the object, and callers use the pointer after it is
  // released. The pointer stays valid because docs is never reset once set.
  static std::mutex mu;
  static std::unique_ptr<StoreDocuments> docs;
  std::lock_guard lock(mu);
  if (!docs) {
    auto dir = core::ensure_app_data_dir();
    // docs is still empty here, so the next command tries the folder again.
    if (!dir) return core::err(dir.error());
    docs = std::make_unique<StoreDocuments>(*dir);
  }
  return docs.get();
}

// Sends one change to the application's listeners, with the resource id so they can tell the
// documents apart. A call without an app skips the event, and the command still gets its reply.
void announce(const CommandCall& call, const StoreChange& c) {
  if (!call.app) return;
  json::object p;
  p["resourceId"] = c.rid;
  p["key"] = c.key;
  p["value"] = c.value;
  p["exists"] = c.exists;
  call.app->emit("store://change", std::move(p));
}

using Op = std::function<void(CommandCall&, StoreDocuments&, std::uint64_t rid)>;

// Registers a command whose body runs only when the documents and a valid "rid" are at hand;
// otherwise the call is rejected here. The body must answer the call itself on every path.
void add_rid_op(core::CommandBodies& b, const char* op, Op body) {
  b.add_extra(std::string("plugin:store|") + op, core::CommandKind::Synchronous, [body](CommandCall call) {
    auto docs = documents();
    if (!docs) return call.reply.reject(docs.error());
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    body(call, **docs, *rid);
  });
}

// Returns true after having rejected the call, so the caller must then return without replying
// again.
template <class T>
bool failed(CommandCall& call, const core::Result<T>& r) {
  if (r) return false;
  call.reply.reject(r.error());
  return true;
}

}  // namespace

void register_store_commands(core::CommandBodies& b) {
  b.add_extra("plugin:store|load", core::CommandKind::Synchronous, [](CommandCall call) {
    auto docs = documents();
    if (!docs) return call.reply.reject(docs.error());
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(path.error());
    auto options = core::arg_optional_value(call, "options");
    if (!options) return call.reply.reject(options.error());
    // Options are read leniently: a missing or wrongly typed "autoSave" leaves saving on, and
    // "defaults" that is not an object counts as absent.
    bool auto_save = true;
    std::optional<json::object> defaults;
    if (options->has_value() && (*options)->is_object()) {
      const auto& o = (*options)->get_object();
      if (const json::value* a = o.if_contains("autoSave"); a && a->is_bool()) auto_save = a->get_bool();
      if (const json::value* d = o.if_contains("defaults"); d && d->is_object()) defaults = d->get_object();
    }
    auto rid = (*docs)->load(*path, auto_save, std::move(defaults));
    if (!rid) return call.reply.reject(rid.error());
    call.reply.resolve(*rid);
  });
  b.add_extra("plugin:store|get_store", core::CommandKind::Synchronous, [](CommandCall call) {
    auto docs = documents();
    if (!docs) return call.reply.reject(docs.error());
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(path.error());
    auto rid = (*docs)->find(*path);
    // A path that is not found is a normal answer, null, and not a rejection.
    call.reply.resolve(rid ? json::value(*rid) : json::value(nullptr));
  });
  add_rid_op(b, "get", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto key = core::arg_string(c, "key");
    if (failed(c, key)) return;
    auto r = d.get(rid, *key);
    if (!failed(c, r)) c.reply.resolve(*r);
  });
  add_rid_op(b, "set", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto key = core::arg_string(c, "key");
    if (failed(c, key)) return;
    auto value = core::arg_optional_value(c, "value");
    if (failed(c, value)) return;
    // An omitted "value" is stored as JSON null.
    auto r = d.set(rid, *key, value->value_or(nullptr));
    if (failed(c, r)) return;
    announce(c, *r);
    c.reply.resolve(nullptr);
  });
  add_rid_op(b, "has", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto key = core::arg_string(c, "key");
    if (failed(c, key)) return;
    auto r = d.has(rid, *key);
    if (!failed(c, r)) c.reply.resolve(*r);
  });
  add_rid_op(b, "delete", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto key = core::arg_string(c, "key");
    if (failed(c, key)) return;
    auto r = d.remove(rid, *key);
    if (failed(c, r)) return;
    // The result holds an optional change inside it. When it is empty, no event goes out and the
    // command answers false, yet the call succeeds.
    if (*r) announce(c, **r);
    c.reply.resolve(r->has_value());
  });
  // Builds a body from a StoreDocuments member function that takes the id and returns a list of
  // changes. On failure nothing is announced; on success each change gets its own event, so an
  // empty list emits none and still resolves with null.
  auto changes_op = [](auto method) {
    return [method](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
      auto r = (d.*method)(rid);
      if (failed(c, r)) return;
      for (const auto& ch : *r) announce(c, ch);
      c.reply.resolve(nullptr);
    };
  };
  add_rid_op(b, "clear", changes_op(&StoreDocuments::clear));
  add_rid_op(b, "reset", changes_op(&StoreDocuments::reset));
  // Builds a read-only body: it fetches the document for the id and replies with whatever f
  // computes from it. An unsuccessful fetch is rejected before f is called.
  auto doc_op = [](std::function<json::value(const json::object&)> f) {
    return [f](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
      auto r = d.document(rid);
      if (!failed(c, r)) c.reply.resolve(f(*r));
    };
  };
  add_rid_op(b, "keys", doc_op([](const json::object& o) {
    json::array a;
    for (const auto& kv : o) a.emplace_back(kv.key());
    return json::value(a);
  }));
  add_rid_op(b, "values", doc_op([](const json::object& o) {
    json::array a;
    for (const auto& kv : o) a.push_back(kv.value());
    return json::value(a);
  }));
  // Pairs each key with its value, so {"a": 1, "b": 2} gives [["a", 1], ["b", 2]].
  add_rid_op(b, "entries", doc_op([](const json::object& o) {
    json::array a;
    for (const auto& kv : o) a.push_back(json::array{json::value(kv.key()), kv.value()});
    return json::value(a);
  }));
  add_rid_op(b, "length", doc_op([](const json::object& o) { return json::value(o.size()); }));
  add_rid_op(b, "reload", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto options = core::arg_optional_value(c, "options");
    if (failed(c, options)) return;
    // Stays false unless the options object carries a real boolean, so a string such as "true" has
    // no effect.
    bool ignore = false;
    if (options->has_value() && (*options)->is_object()) {
      if (const json::value* v = (*options)->get_object().if_contains("ignoreDefaults"); v && v->is_bool()) ignore = v->get_bool();
    }
    // Unlike clear and reset, this emits no change events from here; the reply only tells whether
    // the reload worked.
    auto st = d.reload(rid, ignore);
    if (!failed(c, st)) c.reply.resolve(nullptr);
  });
  // Replies after save has returned, so its error reaches the caller as a rejection.
  add_rid_op(b, "save", [](CommandCall& c, StoreDocuments& d, std::uint64_t rid) {
    auto st = d.save(rid);
    if (!failed(c, st)) c.reply.resolve(nullptr);
  });
}

}  // namespace qv::plugins

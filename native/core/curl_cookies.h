// A cookie jar for HTTP requests: libcurl's own cookie engine (so domain,
// path, expiry and secure rules are libcurl's), shared by every request that
// carries the jar and persisted as one secret-store entry, never a plain file.
//
// The stream gives each hop's handle the jar before it runs and hands the
// handle back after a hop that set cookies; saving happens on a thread of its
// own, so a slow or prompting keyring never stalls the transfer thread.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/curl_handles.h"
#include "core/secret_store.h"

namespace qv::core {

class HttpCookieJar {
 public:
  // `store` is asked at first use; nothing means cookies live in memory
  // only. `key` names the entry the jar is kept in.
  HttpCookieJar(std::function<std::shared_ptr<SecretStore>()> store, std::string key);
  ~HttpCookieJar();
  HttpCookieJar(const HttpCookieJar&) = delete;
  HttpCookieJar& operator=(const HttpCookieJar&) = delete;

  // Reads the saved jar once; blocking, so callers run it off the transfer
  // thread before their first request (attach does it otherwise).
  void load();
  // Gives `easy` the shared cookie engine.
  void attach(CURL* easy);
  // Queues a save when the engine's cookies differ from what was saved;
  // `easy` must be attached.
  void hop_done(CURL* easy);
  // Blocks until every queued save was written (or failed).
  void wait_saved();

 private:
  void save_pending();
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::function<std::shared_ptr<SecretStore>()> store_source_;
  const std::string key_;
  CurlShare share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex state_mu_;  // the fields below
  std::condition_variable saved_cv_;
  bool loaded_ = false;
  // False when the saved jar could not be read: saving then would replace
  // cookies this run never saw.
  bool persist_ = false;
  std::shared_ptr<SecretStore> store_;
  std::string queued_;                  // the last text handed to the saver
  std::optional<std::string> pending_;  // waiting for the saver
  bool saving_ = false;
};

}  // namespace qv::core

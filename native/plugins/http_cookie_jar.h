// The HTTP plugin's cookie jar: libcurl's cookie engine shared by every
// request of the plugin, persisted as one secret-store entry (never a plain
// file). Loaded at first use, saved after a response changed it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/curl_handles.h"
#include "core/secret_store.h"

namespace qv::plugins {

class HttpCookieJar {
 public:
  // The entry the jar lives in; the page's secret commands refuse its prefix.
  static constexpr std::string_view kSecretKey = "http-cookies.jar";

  // `store` is asked at first use; nothing means cookies live in memory only.
  explicit HttpCookieJar(std::function<std::shared_ptr<core::SecretStore>()> store);
  ~HttpCookieJar();
  HttpCookieJar(const HttpCookieJar&) = delete;
  HttpCookieJar& operator=(const HttpCookieJar&) = delete;

  // Gives `easy` the shared cookie engine, loading the saved jar first.
  void attach(CURL* easy);
  // Saves the jar when it differs from what was saved last; `easy` must be
  // attached.
  void save_if_changed(CURL* easy);

 private:
  void load_once();
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::function<std::shared_ptr<core::SecretStore>()> store_source_;
  core::CurlShare share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex state_mu_;  // the fields below
  bool loaded_ = false;
  // False when the saved jar could not be read: saving then would replace
  // cookies this run never saw.
  bool persist_ = false;
  std::shared_ptr<core::SecretStore> store_;
  std::string saved_;
};

}  // namespace qv::plugins

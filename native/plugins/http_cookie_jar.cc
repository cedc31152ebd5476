/*
 * Keeps one libcurl cookie store alive across transfers through a share handle and mirrors it into
 * a secret store as text. attach() runs the one-time load and then joins a transfer to the share;
 * save_if_changed() dumps the engine and writes only when the text differs from the last one
 * stored. libcurl calls back into lock() and unlock() around its use of the shared cookies, while
 * state_mu_ covers the load flag, the store and the baseline.
 */
#include "plugins/http_cookie_jar.h"

#include <cstdio>

namespace qv::plugins {
namespace {

// The engine's cookies as Netscape lines, one per cookie, in its order.
std::string cookie_lines(CURL* easy) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return {};
  // libcurl leaves freeing this list to the caller, so it gets an owner before anything below can
  // throw.
  core::CurlSlist owned(list);
  std::string out;
  for (curl_slist* l = list; l; l = l->next) {
    out += l->data;
    out += '\n';
  }
  return out;
}

}  // namespace

HttpCookieJar::HttpCookieJar(std::function<std::shared_ptr<core::SecretStore>()> store)
    : store_source_(std::move(store)) {
  core::ensure_curl_global();
  share_.reset(curl_share_init());
  if (!share_) return;
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &HttpCookieJar::lock);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &HttpCookieJar::unlock);
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

HttpCookieJar::~HttpCookieJar() = default;

void HttpCookieJar::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // One mutex for each kind of shared data, indexed by libcurl's own enum; the check keeps the
  // index inside locks_.
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HttpCookieJar*>(self)->locks_[data].lock();
}
void HttpCookieJar::unlock(CURL*, curl_lock_data data, void* self) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HttpCookieJar*>(self)->locks_[data].unlock();
}

void HttpCookieJar::load_once() {
  std::lock_guard lock(state_mu_);
  if (loaded_) return;
  // Set before the attempt, so a failed load is not retried and persist_ stays false for the life
  // of the jar.
  loaded_ = true;
  store_ = store_source_ ? store_source_() : nullptr;
  if (!store_ || !share_) return;
  auto saved = store_->get(kSecretKey);
  if (!saved) {
    std::fprintf(stderr, "[http] cookie jar not loaded: %s\n", saved.error().c_str());
    return;
  }
  // The read worked, even if it found no entry, so a first save may create one.
  persist_ = true;
  if (!saved->has_value()) return;
  core::CurlEasy easy(curl_easy_init());
  if (!easy) return;
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
  const std::string& text = **saved;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Netscape lines only: a "Set-Cookie:" line here would bypass the
    // engine's checks of the domain that set it.
    if (!line.empty() && line.find('\t') != std::string::npos) {
      curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
    }
    start = end + 1;
  }
  // Expired cookies were dropped while loading; what is left is the baseline.
  saved_ = cookie_lines(easy.get());
}

void HttpCookieJar::attach(CURL* easy) {
  load_once();
  if (!share_) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine, no file
}

void HttpCookieJar::save_if_changed(CURL* easy) {
  std::string now = cookie_lines(easy);
  std::lock_guard lock(state_mu_);
  if (!persist_ || !store_ || now == saved_) return;
  if (auto st = store_->set(kSecretKey, now); !st) {
    std::fprintf(stderr, "[http] cookie jar not saved: %s\n", st.error().c_str());
    return;
  }
  // Moved forward only after a successful write; after a failed one the next call still sees a
  // difference and tries again.
  saved_ = std::move(now);
}

}  // namespace qv::plugins

#include "core/curl_cookies.h"

#include <cstdio>

#include "core/runtime.h"
#include "core/thread_name.h"

namespace qv::core {
namespace {

// The engine's cookies as Netscape lines, one per cookie, in its order.
std::string cookie_lines(CURL* easy) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return {};
  CurlSlist owned(list);
  std::string out;
  for (curl_slist* l = list; l; l = l->next) {
    out += l->data;
    out += '\n';
  }
  return out;
}

}  // namespace

HttpCookieJar::HttpCookieJar(std::function<std::shared_ptr<SecretStore>()> store, std::string key)
    : store_source_(std::move(store)), key_(std::move(key)) {
  ensure_curl_global();
  share_.reset(curl_share_init());
  if (!share_) return;
  // Locked: the transfer thread and a loading thread may use it at once.
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &HttpCookieJar::lock);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &HttpCookieJar::unlock);
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

HttpCookieJar::~HttpCookieJar() { wait_saved(); }

void HttpCookieJar::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HttpCookieJar*>(self)->locks_[data].lock();
}
void HttpCookieJar::unlock(CURL*, curl_lock_data data, void* self) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HttpCookieJar*>(self)->locks_[data].unlock();
}

void HttpCookieJar::load() {
  std::lock_guard lock(state_mu_);
  if (loaded_) return;
  loaded_ = true;
  store_ = store_source_ ? store_source_() : nullptr;
  if (!store_ || !share_) return;
  auto saved = store_->get(key_);
  if (!saved) {
    std::fprintf(stderr, "[http] cookie jar not loaded: %s\n", saved.error().c_str());
    return;
  }
  persist_ = true;
  if (!saved->has_value()) return;
  CurlEasy easy(curl_easy_init());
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
  queued_ = cookie_lines(easy.get());
}

void HttpCookieJar::attach(CURL* easy) {
  load();
  if (!share_) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine, no file
}

void HttpCookieJar::hop_done(CURL* easy) {
  std::string now = cookie_lines(easy);
  std::lock_guard lock(state_mu_);
  if (!persist_ || !store_ || now == queued_) return;
  queued_ = now;
  pending_ = std::move(now);
  if (saving_) return;  // the running saver takes the newest text
  saving_ = true;
  auto work = [this] { save_pending(); };
  if (Runtime* rt = Runtime::current()) rt->spawn_blocking(std::move(work));
  else spawn_named_thread("http-cookies", std::move(work)).detach();
}

void HttpCookieJar::save_pending() {
  std::unique_lock lock(state_mu_);
  while (pending_) {
    std::string text = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    if (auto st = store_->set(key_, text); !st) std::fprintf(stderr, "[http] cookie jar not saved: %s\n", st.error().c_str());
    lock.lock();
  }
  saving_ = false;
  saved_cv_.notify_all();
}

void HttpCookieJar::wait_saved() {
  std::unique_lock lock(state_mu_);
  saved_cv_.wait(lock, [this] { return !saving_; });
}

}  // namespace qv::core

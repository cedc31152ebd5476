#include "core/curl_tunnel.h"

namespace qv::core {


Result<std::unique_ptr<ProxyTunnel>> ProxyTunnel::open(const std::string& proxy, const std::string& host,
                                                       std::uint16_t port, std::chrono::milliseconds connect_timeout) {
  ensure_curl_global();
  auto t = std::unique_ptr<ProxyTunnel>(new ProxyTunnel());
  t->easy_.reset(curl_easy_init());
  CURL* e = t->easy_.get();
  if (!e) return err("out of memory");
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // The environment never adds exceptions; every host goes through `proxy`.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    return err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) {
    return err("the proxy tunnel has no socket");
  }
  t->fd_ = static_cast<int>(s);
  return t;
}

long ProxyTunnel::send(std::string_view bytes) {
  size_t n = 0;
  const CURLcode rc = curl_easy_send(easy_.get(), bytes.data(), bytes.size(), &n);
  if (rc == CURLE_AGAIN) return -1;
  if (rc != CURLE_OK) return -2;
  return static_cast<long>(n);
}

long ProxyTunnel::recv(char* buf, std::size_t size) {
  size_t n = 0;
  const CURLcode rc = curl_easy_recv(easy_.get(), buf, size, &n);
  if (rc == CURLE_AGAIN) return -1;
  if (rc != CURLE_OK) return -2;
  return static_cast<long>(n);
}

}  // namespace qv::core

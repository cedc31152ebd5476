// Working with the user's own browser: adopting it as the browser in use
// (through the Connector extension, else through its remote-debugging
// port), and copying one site's sign-in from it into the browser in use.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::browser {

// Makes the user's browser the one in use and opens a blank tab for the
// agent there; answers the status record. A session that already is the
// user's browser is kept as it is.
boost::asio::awaitable<core::Result<boost::json::object>> attach_user_browser(std::shared_ptr<core::AppHost> app);

// The host part of a site address: the text after the first "://" up to the
// next "://", cut before its first "/", "?" or "#"; case and port kept.
// None when there is no "://" or the host is empty.
std::optional<std::string> login_host(std::string_view url);

// Copies the cookies the user's browser holds for the site (read through
// the Connector extension) into the browser in use, starting the managed
// browser when none is; answers {host, cookies}.
boost::asio::awaitable<core::Result<boost::json::object>> import_login(std::shared_ptr<core::AppHost> app,
                                                                      std::string url);

}  // namespace qv::browser

// The standard reason phrase of an HTTP status code; "" for codes without
// one. The phrase a server sends is never used.
#pragma once

#include <string_view>

namespace qv::model {

std::string_view status_text(long status);

}  // namespace qv::model

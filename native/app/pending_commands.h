#pragma once

#include <span>
#include <string_view>

namespace qv::app {

std::span<const std::string_view> commands_not_yet_built();

}  // namespace qv::app

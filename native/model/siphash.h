// SipHash-1-3 with a 128-bit key (one compression round, three finalisation
// rounds), as the machine identifier needs it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::model {

std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace qv::model

#include "core/path_warmup.h"

namespace qv::core {

void warm_path_env() {}

}  // namespace qv::core

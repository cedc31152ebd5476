// The fixed page scripts the browser commands evaluate, kept as .js files in
// native/browser/scripts and linked into the program.
#pragma once

#include <string_view>

namespace qv::browser {

// The text of scripts/<name>.js; aborts on an unknown name (a build fault).
std::string_view page_script(std::string_view name);

}  // namespace qv::browser

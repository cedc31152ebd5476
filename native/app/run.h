#pragma once

namespace qv::app {

// The start-up spine of the program; answers the process exit code.
int run(int argc, char** argv);

}  // namespace qv::app

#pragma once

namespace qv::app {

// The start-up spine of the program; answers the process exit code.
int run(int argc, char** argv);

// Creates ~/.quorvik/logs (0700) and points the panic report at panic.log there.
void prepare_log_folder();

}  // namespace qv::app

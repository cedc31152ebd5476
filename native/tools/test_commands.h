// Commands that only the test host has, for testing ordering and
// cancellation before real commands exist.
#pragma once

#include "core/command_router.h"

namespace qv::tools {

// __test_sleep {ms, cancelId?}   asynchronous; null, or "cancelled"
// __test_block {ms}              synchronous; holds the ordered lane
// __test_cancel_registry_size    the number of cancel registry entries
// __test_emit {event, payload}   sends an event through the app host
// __test_throw {on, message, key?}
//                                throws std::runtime_error(message) from a
//                                task on one executor: "lane" (the body
//                                itself), "async", "blocking", or "ordered"
//                                (under `key`, default "__test")
// __test_spawn {program, args, detach?}
//                                starts a child through core/process and
//                                answers its pid; kept running (or detached)
// __test_resolver {name, answers?}
//                                scripts what the web commands' resolver
//                                answers for `name`: a list of answers, each
//                                a list of addresses or an error text; the
//                                last repeats. Answers {lookups} made so far
//                                (before a new script resets the count)
// __test_ca {file}               the certificate authority every HTTP client
//                                built afterwards trusts
// __test_window_ops              the main-window operations recorded since
//                                the last call ("show", "focus", "icon 32x32
//                                <checksum>", ...), then forgets them
void register_test_commands(qv::core::CommandBodies& bodies, qv::core::Runtime& rt);

}  // namespace qv::tools

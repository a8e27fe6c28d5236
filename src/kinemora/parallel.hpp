#pragma once
// The one way the library runs a loop over independent items (parts, links,
// joints) on several threads.
//
// parallel_for_index(n, body) calls body(i) once for every i in [0, n), on up
// to thread_limit() threads; each call must write only its own slot (a
// pre-sized output indexed by i), so results are the same for any thread
// count and any schedule. When calls throw, the loop still finishes and the
// exception of the lowest index is rethrown: the same one a serial loop
// would have thrown first.
//
// thread_limit(): KINEMORA_THREADS when it is set (a whole number >= 1; 1
// runs every loop on the caller's thread), else the machine's hardware
// threads. A value that is not a whole number >= 1 is a ConfigurationError
// naming the variable. Read at each call, so a test or a caller can change it.
#include <cstddef>
#include <functional>

namespace kinemora {

inline constexpr const char* kThreadsEnv = "KINEMORA_THREADS";

int thread_limit();

void parallel_for_index(std::size_t n, const std::function<void(std::size_t)>& body);

}  // namespace kinemora

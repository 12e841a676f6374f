// Spreading independent pieces of work (reading many run folders, say) over
// the blocking pool. Kept apart from runtime.hpp so that services need not
// include Asio.
#pragma once

#include <cstddef>
#include <functional>

namespace qm::rt {

// Calls fn(i) for every i in [0, n), on the calling thread and on up to
// `helpers` threads of the blocking pool, and returns once every call has
// ended. The calling thread takes indices itself, so this never waits on
// work that no thread has started: it is safe on a pool thread, even with
// every other pool thread busy. The first exception thrown is rethrown once
// every call has ended.
void for_each_index(std::size_t n, std::size_t helpers, const std::function<void(std::size_t)>& fn);

// Helpers worth asking for on this computer: one fewer than its cores.
std::size_t spare_cores();

}  // namespace qm::rt

// How many times the test program has called operator new so far: the tests
// compare the work of an operation at two sizes by the allocations it makes,
// which a busy machine does not change as it does times.
#pragma once

#include <cstddef>

namespace quarnell::testing {

std::size_t AllocationsSoFar();

}  // namespace quarnell::testing

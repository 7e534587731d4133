// Work done by several processes at once, as several stations on one store are: each child
// forked runs its share, and every failure comes back to the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Forks `children` processes at once, each running `work(index)` (0 .. children - 1) and
// ending without running the parent's exit handlers; waits for all of them. Returns one line
// per child that failed ("child 3: <what the exception said>", or how it ended), none when
// every child finished its work.
std::vector<std::string> run_in_children(int children, const std::function<void(int)>& work);

} // namespace test_support

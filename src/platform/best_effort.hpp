#pragma once
// A step whose failure changes nothing for its caller, as the caller's comment says: its result
// is taken and let go by name, so that a discarded failure is always a decision one can find.
#include <expected>
#include <string>

namespace corvane {

template <typename T, typename E>
void best_effort(const std::expected<T, E>&) {}

inline void best_effort(bool /*succeeded*/) {}

}  // namespace corvane

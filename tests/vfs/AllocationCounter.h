#pragma once
// Measures what a piece of code allocates through operator new: the test
// executable replaces the global operator new and delete, and counts while a
// Scope lives on any thread.
//
//   AllocationCounter::Scope scope;
//   parse(container);
//   EXPECT_LT(scope.peakBytes(), 16 * containerSize);

#include <cstdint>

namespace AllocationCounter {

class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The most bytes held at once since the scope began, above what was held
    // when it began.
    int64_t peakBytes() const;
};

} // namespace AllocationCounter

// The program's allocation count (allocations.cpp replaces the global operator new). One thread.
#pragma once

namespace bench {

// Allocations counted so far; counting is off until countAllocations(true).
long allocationsSoFar() noexcept;
void countAllocations(bool on) noexcept;

// Counts the allocations of what runs during its lifetime.
class AllocationCount {
public:
    AllocationCount() noexcept : start_(allocationsSoFar()) { countAllocations(true); }
    ~AllocationCount() { countAllocations(false); }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    long counted() const noexcept { return allocationsSoFar() - start_; }

private:
    long start_;
};

}  // namespace bench

#pragma once
// What this process holds in memory, for the benchmarks' targets and leak checks.

namespace orvex::testing {

// Resident set size in kB (VmRSS); -1 when the system does not say.
long resident_kb();

}  // namespace orvex::testing

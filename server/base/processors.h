#pragma once
// How many processors this process may run on: its affinity (as `taskset` or
// a container's CPU set narrows it), not the machine's count; at least 1.
namespace utoserver {

unsigned usable_processors();

}  // namespace utoserver

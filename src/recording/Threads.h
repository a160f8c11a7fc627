#pragma once
// How many threads one operation of the core may keep busy: the machine's cores, or fewer
// when the environment says so through OMP_NUM_THREADS, the variable numeric libraries
// share for this. Dask starts its worker processes with it set to 1: a campaign's
// parallelism is its workers, and tasks that each spread over every core would only fight
// over them.
//
// Read on every call (a getenv and a parse: call it once per operation, not per mark).
// Thread-safe as long as nobody changes the environment meanwhile.

namespace tiprex::recording {

// At least 1, at most the machine's cores.
unsigned ThreadBudget() noexcept;

}  // namespace tiprex::recording

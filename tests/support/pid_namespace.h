// Runs a test program inside namespaces of its own, so that the processes
// it lists and kills can only be its own, whatever runs beside it.
//
// enter_test_namespaces() re-executes the program under
// `unshare --user --map-root-user --pid --fork --mount-proc --net`. Inside,
// the first process becomes a small init: it brings the loopback interface
// up, covers /opt with an empty tmpfs, forks the real work and reaps every
// orphan until that work ends. The call returns in the forked process (pid
// 2), which goes on with the program; no other process of the machine is
// visible there, and ports are private to the namespace.
#pragma once

namespace zyq::test {

// Returns in the process that does the work; never returns on failure
// (it prints why and exits with 1).
void enter_test_namespaces(int argc, char** argv);

}  // namespace zyq::test

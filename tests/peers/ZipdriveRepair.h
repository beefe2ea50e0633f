#pragma once
// zipdrive repair DAMAGED OUT: the damaged archive rebuilt from its local
// headers into OUT.
namespace zipdrive {

// argv as zipdrive's main has it (argv[1] is "repair"); the exit status.
int runRepair(int argc, char** argv);

}  // namespace zipdrive

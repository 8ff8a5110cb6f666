// Compiled as part of the index library, this include must fail: the index sits far below the
// desktop command table, and its include path does not reach it.
#include "desktop/command_table.hpp"

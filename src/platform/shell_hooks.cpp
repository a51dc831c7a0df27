#include "app/shell_hooks.h"

ShellHooks shellHooks;

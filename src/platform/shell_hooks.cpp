/*
 * Defines the one shared table of slots, all empty at start.
 */
#include "platform/shell_hooks.h"

ShellHooks shellHooks;

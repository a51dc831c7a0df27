/*
 * Defines the one shared hook table, its slots initially null.
 */
#include "platform/file_dialog_hooks.h"

FileDialogHooks fileDialogHooks;

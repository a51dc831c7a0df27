/*
 * Defines the process-wide export state and the identity-field switch, on by default.
 */
#include "export/export_state.h"

ExportState exportState;
bool writeIdentityFields = true;

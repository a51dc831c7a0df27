/*
 * Keeps one process-wide summary; a reset replaces it whole, leaving no stale field.
 */
#include "export/export_summary.h"

ExportSummary exportSummary;

void ResetExportSummary() { exportSummary = ExportSummary(); }

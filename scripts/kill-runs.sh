#!/usr/bin/env bash
# By hand: the kill runs at scale. Each scenario's by-hand test kills its writer at random moments,
# lets the next start recover, and checks that nothing of the user's was replaced, dropped or said
# to be saved by mistake; each prints its figures.
#   scripts/kill-runs.sh [build folder]      (ZK_EXPORT_KILLS=180 ZK_OTHER_KILLS=40 ZK_KILL_SEED=85)
# Saves run at least the 200 kills of their own test. Needs the test programs of the build:
#   zk_test_export zk_test_ledger zk_test_model zk_test_library zk_project_save_child zk_ledger_record_child
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
services=$root/scripts/with-test-services.sh
exports=${ZK_EXPORT_KILLS:-180}
others=${ZK_OTHER_KILLS:-40}
export ZK_KILL_SEED=${ZK_KILL_SEED:-85}
rc=0
run() {
  local kills=$1 program=$2 filter=$3
  ZK_KILL_RUNS=$kills "$services" "$build/bin/$program" --gtest_filter="$filter" >"$log/$program.log" 2>&1 || rc=1
  grep -a -E '^(export|ledger append|auto-save|save|index write) kills:|^  run ' "$log/$program.log"
}
log=$(mktemp -d)
echo "kill-runs: logs in $log"
run "$exports" zk_test_export 'ExportJob.ExportsKilledAtRandomMomentsLoseNothing'
run "$others" zk_test_ledger 'LedgerRecording.RecordersKilledAtRandomMomentsLeaveEveryRecordIndexed'
run "$others" zk_test_model 'AutoSaveTest.AutoSavesKilledAtRandomMomentsKeepEveryBackupWhole:ProjectCrashSafety.*'
run "$others" zk_test_library 'LibraryIndexKills.*'
exit $rc

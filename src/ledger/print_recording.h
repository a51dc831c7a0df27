#pragma once
// Recording delivered files in the ledger: one record file per print, then one index row and
// its source rows appended under the index lock. Recording never fails a delivery; every
// failure is logged and the delivered files stay as they are.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/print_identity.h"
#include "ledger/print_record.h"

// One file an export wrote, handed to the ledger after the export.
struct Project;

struct ExportedFile {
    std::string path;
    std::string printId, printRef, printToken;
    std::string kind;  // "mixdown", "stem", "track", "clip", "reverb" or "aaf"
    std::string channelLayout;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitDepth = 24;
    double durationSec = 0.0;
    double startSec = 0.0;
    int32_t index = -1;
    // The PCM hash taken by the writer right after it wrote the file; known only while the file
    // stands as written (its kind committed).
    uint64_t pcmHash = 0;
    bool pcmHashKnown = false;
};

// Records one print per written file (operation prefix + "_" + kind) and, when the user asked
// for it and delivery is not confidential, writes the sidecar beside the delivery. Returns the
// number of prints recorded. Export thread.
int32_t RecordExportPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, const std::string& sessionName);

// The same, kind by kind: each kind's record files are written just before the kind commits and
// their index rows appended as soon as it has, so that a kill at any point leaves no delivered
// file without its record (a record without its row is listed again by the next lookup).
struct PreparedPrints;
struct ExportPrintsProgress {
    size_t recordedUpTo = 0;  // the files before it are recorded (or their records written)
    int32_t recorded = 0;
    std::vector<std::string> shareables;  // for the sidecar
    std::string aafFolder;
    const Project* project = nullptr;  // what the prints describe (the export's copy); the open project when null
    std::shared_ptr<PreparedPrints> prepared;  // records written, rows not yet appended
};
// Writes the record files of the files added since the last call, their files final under their
// names (called just before their kind commits).
void PrepareCommittedPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                            const std::string& outputFolder, ExportPrintsProgress& progress);
// Records the prints of the files added since the last call: the rows of the records prepared,
// and both halves for the files not prepared.
void RecordCommittedPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, ExportPrintsProgress& progress);
// Records the rest and writes the sidecar of them all; the number of prints recorded in all.
int32_t FinishExportPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, const std::string& sessionName,
                           ExportPrintsProgress& progress);
// A bounce ("bounce") or a variation take ("variation").
// Its two halves, as an export records each kind: PrepareBouncePrint writes the record file (the
// file final under its name, just before its writer commits) and keeps what the print describes;
// FinishBouncePrint appends the rows after the commit and returns the printId, or empty text when
// nothing was prepared.
struct PreparedBouncePrint;
std::shared_ptr<PreparedBouncePrint> PrepareBouncePrint(const PrintIdentity& identity, const std::string& path,
                                                        const std::string& operation, const std::vector<Event>* events,
                                                        const std::vector<Layer>* layers, int32_t sampleRate,
                                                        int32_t channels, int32_t bitDepth, double durationSec,
                                                        const std::string& parentPrintId);
std::string FinishBouncePrint(const std::shared_ptr<PreparedBouncePrint>& prepared);
// Writes the record and appends its rows. Returns the printId once the record is written (a
// failed append does not change that), else empty text. shareable, when given, receives the
// record's shareable form.
std::string RecordPrint(const PrintIdentity& identity, const PrintFile& file, std::string* shareable = nullptr);
// Called at two steps of recording a print: "record written" (its record file is in place) and
// "index locked" (its rows are about to be appended). Null in the program; the kill tests stop a
// child process there.
extern void (*PrintRecordingStepHook)(const char* step);
// The project fields of a print from the application state.
void FillPrintProjectPath(PrintFile& file);
void FillPrintProjectPath(PrintFile& file, const Project& project);

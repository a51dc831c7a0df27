#include "interchange/reconform_job.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/job_step.h"
#include "model/busy_work.h"
#include "base/paths.h"
#include "interchange/aaf_reader.h"
#include "interchange/reconform_apply.h"
#include "interchange/reconform_builder.h"
#include "interchange/session_text.h"
#include "picture/video_player.h"

AafImportSession reconformSession;
ReconformPlan reconformPlan;
std::atomic<bool> reconformReady{false};

namespace {

bool StartsWithCompoundFileSignature(const std::string& path)
{
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, 8, f);
    std::fclose(f);
    return got == 8 && std::memcmp(head, kSignature, 8) == 0;
}

}  // namespace

bool ReadOriginalAAF(const std::string& mediaRoot, const std::string& path, AafImportSession& session)
{
    return ReadAAFSession(path, mediaRoot + "/Original", session);
}

void StartAAFReconform(const std::string& path)
{
    if (path.empty() || IsBusy() || traceRunning.load()) return;
    ReconformJob job;
    job.path = path;
    const std::string stem = std::filesystem::path(path).stem().string();
    // Media is not settings: it goes under the data folder, which can hold gigabytes.
    std::string base = ReconformMediaFolder();
    if (base.empty()) {
        std::error_code ec;
        base = (std::filesystem::temp_directory_path(ec) / "Reconform Media").string();
    }
    job.mediaRoot = base + "/" + stem;
    reconformReady.store(false);
    // A returned file is tried as a session text first (one with a session name is a session text,
    // whether or not its clips could be placed); anything else goes to the AAF reader.
    // A compound file (an AAF) goes to the AAF reader straight away: the text probe would read a
    // large AAF line by line here on the main thread.
    if (!StartsWithCompoundFileSignature(path)) {
        AafImportSession probe;
        job.isText = ReadSessionInfoText(path, probe);
    }
    StartBusyWork(job.isText ? "Reading session info\xE2\x80\xA6" : "Reading AAF\xE2\x80\xA6",
                  [job] { RunReconformImport(job); }, false, -1.0f);
}

void RunReconformImport(const ReconformJob& job)
{
    reconformSession = AafImportSession();
    reconformPlan = ReconformPlan();
    JobStep(JobKind::Reconform);
    const bool read = job.isText ? ReadSessionInfoText(job.path, reconformSession)
                                 : ReadAAFSession(job.path, job.mediaRoot, reconformSession);
    JobStep(JobKind::Reconform);
    if (read) {
        const std::string mediaRoot = job.mediaRoot;
        reconformPlan = BuildReconformPlan(
            reconformSession,
            [mediaRoot](const std::string& p, AafImportSession& s) { return ReadOriginalAAF(mediaRoot, p, s); },
            !job.isText);
    }
    reconformReady.store(true, std::memory_order_release);
}

void PollReconformReady()
{
    if (reconformReady.load(std::memory_order_acquire) && !IsBusy()) ApplyReconformPlan();
}

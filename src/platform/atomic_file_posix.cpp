// The POSIX side of base/atomic_file.h: temporaries committed with fsync and rename, and the
// plain file functions beside them.
#include "base/atomic_file.h"
#include "base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <thread>

//-----------------------------------------------------------------------------
// Temporary names
//-----------------------------------------------------------------------------

static constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
static constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Low 16 bits of the FNV-1a hash of the thread id's four bytes, least significant first.
static unsigned ThreadNumber()
{
    uint32_t tid = uint32_t(syscall(SYS_gettid));
    uint64_t h = kFnvOffset;
    for (int i = 0; i < 4; ++i) h = (h ^ ((tid >> (8 * i)) & 0xFF)) * kFnvPrime;
    return unsigned(h & 0xFFFF);
}

std::string MakeTempPath(const std::string& targetPath)
{
    static std::atomic<uint32_t> counter{0};
    uint32_t n = counter.fetch_add(1);
    return targetPath + ".tmp" + std::to_string(ThreadNumber()) + "_" + std::to_string(n);
}

//-----------------------------------------------------------------------------
// Commit
//-----------------------------------------------------------------------------

// Flushes the file's data to the disk. A file that cannot be opened is left to the rename (the
// caller gave a path it could not have written); a failed flush is a failed save.
static bool SyncFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Makes the rename itself durable.
static void SyncFolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

static bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies src to dst (created or truncated) and flushes dst to the disk.
static bool CopyFileContents(const std::string& src, const std::string& dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    for (;;) {
        ssize_t n = read(in, buf.get(), 1 << 16);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buf.get(), size_t(n))) {
            ok = false;
            break;
        }
    }
    if (ok && fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    close(in);
    return ok;
}

// rename(2) over the target; across file systems the temporary is first copied beside the
// target so that the final step is still a rename within one folder.
static bool MoveReplacing(const std::string& tempPath, const std::string& targetPath, bool syncFolder = true)
{
    if (rename(tempPath.c_str(), targetPath.c_str()) == 0) {
        if (syncFolder) SyncFolderOf(targetPath);
        return true;
    }
    if (errno != EXDEV) return false;
    std::string near = MakeTempPath(targetPath);
    if (!CopyFileContents(tempPath, near) || rename(near.c_str(), targetPath.c_str()) != 0) {
        unlink(near.c_str());
        return false;
    }
    unlink(tempPath.c_str());
    SyncFolderOf(targetPath);
    return true;
}

// A target held open or briefly blocked by another program gets about one second.
static bool MoveWithRetries(const std::string& tempPath, const std::string& targetPath, bool syncFolder = true)
{
    for (int attempt = 0; attempt < 21; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (MoveReplacing(tempPath, targetPath, syncFolder)) return true;
    }
    return false;
}

void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool CommitTempFile(const std::string& tempPath, const std::string& targetPath)
{
    if (SyncFile(tempPath) && MoveWithRetries(tempPath, targetPath)) return true;
    unlink(tempPath.c_str());
    return false;
}

//-----------------------------------------------------------------------------
// Locked temporaries
//-----------------------------------------------------------------------------

// A temporary younger than this may not be locked yet by the save that made it.
static constexpr int kFreshTempSeconds = 2;

// "<target>.tmp<digits>_<digits>": the names MakeTempPath gives.
static bool IsTempNameOf(const std::string& name, const std::string& targetName)
{
    if (name.size() <= targetName.size() + 4 || name.compare(0, targetName.size(), targetName) != 0 ||
        name.compare(targetName.size(), 4, ".tmp") != 0)
        return false;
    size_t i = targetName.size() + 4;
    size_t digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    if (digits == 0 || i >= name.size() || name[i] != '_') return false;
    ++i;
    digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    return digits > 0 && i == name.size();
}

void RemoveStaleTempFiles(const std::string& targetPath)
{
    const size_t slash = targetPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : targetPath.substr(0, slash);
    const std::string targetName = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTempNameOf(name, targetName)) continue;
        const std::string path = folder + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st = {};
        // Ours only: a regular file of this user, not brand new, that no save holds.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime >= kFreshTempSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named = {};
            // Still the file under that name (not replaced meanwhile): delete it while holding it.
            if (lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev)
                unlink(path.c_str());
        }
        close(fd);
    }
    closedir(dir);
}

// A new, empty, locked temporary for the target under a name no other file has.
static bool CreateFreshTempFile(const std::string& targetPath, TempFile& temp)
{
    // Another process may have made the same name (thread numbers are 16 bits): take the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = MakeTempPath(targetPath);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        flock(fd, LOCK_EX);
        temp.path = std::move(path);
        temp.fd = fd;
        return true;
    }
    return false;
}

bool CreateTempFile(const std::string& targetPath, TempFile& temp)
{
    RemoveStaleTempFiles(targetPath);
    return CreateFreshTempFile(targetPath, temp);
}

bool WriteTempFile(TempFile& temp, const void* data, size_t size)
{
    return temp.fd >= 0 && WriteAll(temp.fd, static_cast<const char*>(data), size);
}

void DiscardTempFile(TempFile& temp)
{
    if (temp.fd < 0) return;
    unlink(temp.path.c_str());
    close(temp.fd);
    temp.fd = -1;
}

bool CommitTempFile(TempFile& temp, const std::string& targetPath)
{
    if (temp.fd < 0) return false;
    // The lock is held through the rename, so no cleanup can take the file in between.
    if (fsync(temp.fd) != 0 || !MoveWithRetries(temp.path, targetPath)) {
        DiscardTempFile(temp);
        return false;
    }
    close(temp.fd);
    temp.fd = -1;
    return true;
}

//-----------------------------------------------------------------------------
// Text files
//-----------------------------------------------------------------------------

// Copies n bytes to out with each LF written as CR LF; out has room for them (n plus the LFs).
static char* CopyCrLf(char* out, const char* p, size_t n)
{
    const char* end = p + n;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const size_t run = size_t((lf ? lf : end) - p);
        std::memcpy(out, p, run);
        out += run;
        p += run;
        if (!lf) break;
        *out++ = '\r';
        *out++ = '\n';
        ++p;
    }
    return out;
}

static std::string ToCrLf(const std::string& text, const char* tail = "")
{
    const size_t tailSize = std::strlen(tail);
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + size_t(std::count(tail, tail + tailSize, '\n'));
    std::string out(text.size() + tailSize + lines, '\0');
    char* o = CopyCrLf(out.data(), text.data(), text.size());
    CopyCrLf(o, tail, tailSize);
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    TempFile temp;
    if (!CreateTempFile(path, temp)) return false;
    const std::string data = ToCrLf(text);
    if (!WriteTempFile(temp, data.data(), data.size())) {
        DiscardTempFile(temp);
        return false;
    }
    return CommitTempFile(temp, path);
}

bool WriteNewFileAtomically(const std::string& path, const std::string& text)
{
    TempFile temp;
    if (!CreateFreshTempFile(path, temp)) return false;
    const std::string data = ToCrLf(text);
    if (!WriteTempFile(temp, data.data(), data.size()) || fsync(temp.fd) != 0 ||
        !MoveWithRetries(temp.path, path, false)) {
        DiscardTempFile(temp);
        return false;
    }
    close(temp.fd);
    temp.fd = -1;
    return true;
}

bool AppendLineToFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::string data = ToCrLf(text, "\n");
    bool ok = WriteAll(fd, data.data(), data.size());
    if (close(fd) != 0) ok = false;
    return ok;
}

// Opens a regular file of at most maxBytes for reading: Ok with fd and st set, or why not.
static FileReadStatus OpenForReading(const std::string& path, uint64_t maxBytes, int& fd, struct stat& st)
{
    // Non-blocking open: opening a pipe for reading would otherwise wait for a writer.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileReadStatus::CannotOpen;
    FileReadStatus status = FileReadStatus::Ok;
    if (fstat(fd, &st) != 0) status = FileReadStatus::ReadError;
    else if (!S_ISREG(st.st_mode)) status = FileReadStatus::NotRegular;
    else if (uint64_t(st.st_size) > maxBytes) status = FileReadStatus::TooLarge;
    if (status != FileReadStatus::Ok) {
        close(fd);
        fd = -1;
    }
    return status;
}

FileReadStatus ReadFileInParts(const std::string& path, uint64_t maxBytes, size_t partBytes,
                               const std::function<bool(std::string_view)>& part)
{
    int fd = -1;
    struct stat st = {};
    FileReadStatus status = OpenForReading(path, maxBytes, fd, st);
    if (status != FileReadStatus::Ok) return status;
    try {
        std::string buffer(std::max<size_t>(partBytes, 1), '\0');
        uint64_t total = 0;
        for (;;) {
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = FileReadStatus::ReadError;
                break;
            }
            if (n == 0) break;
            total += uint64_t(n);
            if (total > maxBytes) {
                status = FileReadStatus::TooLarge;
                break;
            }
            if (!part(std::string_view(buffer.data(), size_t(n)))) break;
        }
    }
    catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    close(fd);
    return status;
}

FileReadStatus ReadFileBytes(const std::string& path, std::string& out, uint64_t maxBytes)
{
    out.clear();
    int fd = -1;
    struct stat st = {};
    FileReadStatus status = OpenForReading(path, maxBytes, fd, st);
    if (status != FileReadStatus::Ok) return status;
    try {
        // One byte more than the size, so that a file that grew is noticed without a second pass.
        out.resize(size_t(st.st_size) + 1);
        size_t used = 0;
        for (;;) {
            if (used == out.size()) {
                if (used > maxBytes) {
                    status = FileReadStatus::TooLarge;
                    break;
                }
                out.resize(std::min<uint64_t>(maxBytes + 1, uint64_t(out.size()) * 2 + 65536));
            }
            ssize_t n = read(fd, out.data() + used, out.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = FileReadStatus::ReadError;
                break;
            }
            if (n == 0) break;
            used += size_t(n);
        }
        if (status == FileReadStatus::Ok && used > maxBytes) status = FileReadStatus::TooLarge;
        out.resize(status == FileReadStatus::Ok ? used : 0);
    }
    catch (const std::bad_alloc&) {
        status = FileReadStatus::ReadError;
        out = std::string();
    }
    close(fd);
    return status;
}

std::string ReadTextFile(const std::string& path)
{
    std::string raw;
    // A read error or a file that grew while reading: half a file is no file.
    if (ReadFileBytes(path, raw) != FileReadStatus::Ok) return {};
    // CR LF -> LF, in place.
    size_t w = 0;
    for (size_t r = 0; r < raw.size(); ++r) {
        if (raw[r] == '\r' && r + 1 < raw.size() && raw[r + 1] == '\n') continue;
        raw[w++] = raw[r];
    }
    raw.resize(w);
    return raw;
}

FILE* OpenFileUtf8(const std::string& path, const char* mode)
{
    if (!mode) return nullptr;
    std::string m = mode;
    if (m.find('e') == std::string::npos) m += 'e';  // O_CLOEXEC
    return fopen(path.c_str(), m.c_str());
}

//-----------------------------------------------------------------------------
// Fingerprint
//-----------------------------------------------------------------------------

static inline uint64_t FoldBytes(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

static bool ReadExactly(int fd, uint8_t* buf, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buf + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// FoldBytes of n bytes into four hashes at once, each chain in a register of its own, so the four
// multiplications of a step run together.
static void FoldFour(uint64_t* h, const uint8_t* const* p, size_t n)
{
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3];
    const uint8_t *pa = p[0], *pb = p[1], *pc = p[2], *pd = p[3];
    for (size_t i = 0; i < n; ++i) {
        a = (a ^ pa[i]) * kFnvPrime;
        b = (b ^ pb[i]) * kFnvPrime;
        c = (c ^ pc[i]) * kFnvPrime;
        d = (d ^ pd[i]) * kFnvPrime;
    }
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
}

// Folds n[k] bytes of p[k] into *h[k] for count (at most 4) files: the length they share side by
// side (lanes beyond count fold the first file's bytes into a hash that is dropped), the rest of
// each alone.
static void FoldFiles(uint64_t* const* h, const uint8_t* const* p, const size_t* n, size_t count)
{
    if (count == 0) return;
    size_t shared = n[0];
    for (size_t k = 1; k < count; ++k) shared = std::min(shared, n[k]);
    uint64_t lanes[4];
    const uint8_t* bytes[4];
    for (size_t k = 0; k < 4; ++k) {
        lanes[k] = k < count ? *h[k] : 0;
        bytes[k] = k < count ? p[k] : p[0];
    }
    FoldFour(lanes, bytes, shared);
    for (size_t k = 0; k < count; ++k) *h[k] = FoldBytes(lanes[k], p[k] + shared, n[k] - shared);
}

FingerprintedFile::FingerprintedFile(FingerprintedFile&& other) noexcept
    : fd(other.fd), ok(other.ok), fingerprint(other.fingerprint), size(other.size), modified(other.modified),
      head(std::move(other.head)), tail(std::move(other.tail))
{
    other.fd = -1;
    other.ok = false;
}

FingerprintedFile& FingerprintedFile::operator=(FingerprintedFile&& other) noexcept
{
    if (this == &other) return *this;
    Close();
    fd = other.fd;
    ok = other.ok;
    fingerprint = other.fingerprint;
    size = other.size;
    modified = other.modified;
    head = std::move(other.head);
    tail = std::move(other.tail);
    other.fd = -1;
    other.ok = false;
    return *this;
}

FingerprintedFile::~FingerprintedFile() { Close(); }

void FingerprintedFile::Close()
{
    if (fd >= 0) close(fd);
    fd = -1;
}

void FingerprintFilesKeptOpen(const std::string* paths, size_t count, FingerprintedFile* files)
{
    constexpr size_t kSide = 4;
    for (size_t first = 0; first < count; first += kSide) {
        const size_t group = std::min(kSide, count - first);
        uint64_t hashes[kSide];
        for (size_t k = 0; k < group; ++k) {
            FingerprintedFile& file = files[first + k];
            file.Close();
            file.ok = false;
            file.fingerprint = file.size = 0;
            file.modified = 0;
            hashes[k] = kFingerprintSeed;
            file.fd = open(paths[first + k].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (file.fd >= 0 && RegularFileSizeAndTime(file.fd, file.size, file.modified)) {
                file.ok = true;
            } else {
                file.Close();
                file.size = 0;
                file.modified = 0;
            }
        }
        // The heads, then the tails of the files larger than one chunk.
        for (int pass = 0; pass < 2; ++pass) {
            uint64_t* h[kSide];
            const uint8_t* p[kSide];
            size_t n[kSide], used = 0;
            for (size_t k = 0; k < group; ++k) {
                FingerprintedFile& file = files[first + k];
                if (!file.ok) continue;
                std::vector<uint8_t>& bytes = pass == 0 ? file.head : file.tail;
                if (pass == 1 && file.size <= kFingerprintChunk) {
                    bytes.clear();
                    continue;
                }
                const size_t length = file.size < kFingerprintChunk ? size_t(file.size) : kFingerprintChunk;
                bytes.resize(length);
                if (!ReadExactly(file.fd, bytes.data(), length, pass == 0 ? 0 : file.size - kFingerprintChunk)) {
                    file.ok = false;
                    file.Close();
                    continue;
                }
                h[used] = &hashes[k];
                p[used] = bytes.data();
                n[used++] = length;
            }
            FoldFiles(h, p, n, used);
        }
        for (size_t k = 0; k < group; ++k) {
            FingerprintedFile& file = files[first + k];
            if (!file.ok) continue;
            uint64_t h = hashes[k];
            for (int i = 0; i < 8; ++i) h = (h ^ ((file.size >> (8 * i)) & 0xFF)) * kFnvPrime;
            file.fingerprint = h == 0 ? 1 : h;
        }
    }
}

void FileFingerprints(const std::string* paths, size_t count, FileFingerprintResult* results)
{
    constexpr size_t kSide = 4;
    thread_local FingerprintedFile files[kSide];
    for (size_t first = 0; first < count; first += kSide) {
        const size_t group = std::min(kSide, count - first);
        FingerprintFilesKeptOpen(paths + first, group, files);
        for (size_t k = 0; k < group; ++k) {
            files[k].Close();
            results[first + k] = files[k].ok ? FileFingerprintResult{true, files[k].fingerprint, files[k].size} : FileFingerprintResult{};
        }
    }
}

bool FileFingerprint(const std::string& path, uint64_t* outFingerprint, uint64_t* outSize)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    // One buffer per thread, made on its first call: the scan workers fingerprint in parallel.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer.reset(new uint8_t[kFingerprintChunk]);
    uint8_t* buf = buffer.get();

    uint64_t h = kFingerprintSeed;
    size_t head = size < kFingerprintChunk ? size_t(size) : kFingerprintChunk;
    bool ok = ReadExactly(fd, buf, head, 0);
    if (ok) h = FoldBytes(h, buf, head);
    if (ok && size > kFingerprintChunk) {
        ok = ReadExactly(fd, buf, kFingerprintChunk, size - kFingerprintChunk);
        if (ok) h = FoldBytes(h, buf, kFingerprintChunk);
    }
    close(fd);
    if (!ok) return false;
    for (int i = 0; i < 8; ++i) h = (h ^ ((size >> (8 * i)) & 0xFF)) * kFnvPrime;
    if (h == 0) h = 1;
    if (outFingerprint) *outFingerprint = h;
    if (outSize) *outSize = size;
    return true;
}

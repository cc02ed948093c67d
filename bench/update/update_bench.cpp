// Two figures of the updater:
//  - verification: MB/s of the streaming minisign check over a buffer,
//    against libsodium's BLAKE2b-512 over the same bytes in one call
//    (goal: within 10 %);
//  - memory: peak resident size of a process that downloads, verifies,
//    extracts and swaps in a 200 MB archive, against the same process idle
//    (goal: a few MB above idle).
// The archive is generated in a temporary folder at run time and served by
// a local HTTP server; nothing large is kept in the repository.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aktualisierung/installation.hpp"
#include "aktualisierung/minisign.hpp"
#include "aktualisierung/tausch.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Encodes bytes as standard base64 with padding. sodium_base64_ENCODED_LEN counts the terminating
// NUL that sodium_bin2base64 writes, and the resize drops it so the string holds only the text: 3
// bytes give a length of 5, four characters plus the NUL, trimmed to 4.
std::string b64(const unsigned char* data, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
// Treats the string's characters as raw bytes, so text and binary blobs go through the same
// encoder.
std::string b64(const std::string& s) { return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// A key pair and minisign files made with libsodium directly.
struct Keys {
    // Each Keys object makes a fresh key pair, so its signatures only check against the
    // public_file of that same object.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // The same 8-byte key id goes into both the public key and the signature, so the verifier sees
    // that they belong together.
    unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Keys() { crypto_sign_keypair(pk, sk); }
    std::string public_file() const {
        // Public key line: "Ed", the key id and the raw public key, base64-encoded under an
        // untrusted comment line. The whole file text is then base64-encoded again, so the result
        // has no newlines and fits in one argv entry.
        std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                          std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return b64("untrusted comment: bench key\n" + b64(raw) + "\n");
    }
    // Signs the 64-byte BLAKE2b-512 digest rather than the data, which minisign marks with "ED".
    // The global signature covers the signature bytes followed by the trusted comment, so the
    // comment is bound to the signature.
    std::string sign_digest(const unsigned char digest[64]) const {
        unsigned char sig[64], global[64];
        crypto_sign_detached(sig, nullptr, digest, 64, sk);
        std::string comment = "timestamp:0\tfile:bench";
        std::string signed_comment = std::string(reinterpret_cast<const char*>(sig), 64) + comment;
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                             signed_comment.size(), sk);
        std::string line = "ED" + std::string(reinterpret_cast<const char*>(id), 8) +
                           std::string(reinterpret_cast<const char*>(sig), 64);
        // Signature file: untrusted comment, signature line, trusted comment, global signature,
        // each on its own line. The whole text is encoded once more, as in public_file.
        return b64("untrusted comment: bench\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
                   b64(global, 64) + "\n");
    }
};

// ru_maxrss is in kilobytes on Linux and is the peak over the whole life of the process, so it can
// only grow.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The second field of statm is the resident page count. With 4096-byte pages each page is 4 KB, so
// 2500 pages give 10000 KB.
long current_rss_kb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void verification(size_t megabytes) {
    // Sizes are in MiB: 200 gives 209715200 random bytes.
    std::vector<unsigned char> data(megabytes << 20);
    randombytes_buf(data.data(), data.size());
    Keys keys;
    unsigned char digest[64];
    // Hashes once so that there is a digest to sign. time_raw later overwrites the same buffer,
    // which is harmless because the signature already exists.
    crypto_generichash(digest, 64, data.data(), data.size(), nullptr, 0);
    const std::string pub = keys.public_file(), sig = keys.sign_digest(digest);

    // The two alternate which goes first from round to round, so that
    // neither always meets the caches and the clock speed the other left;
    // each side's figure is its median over the rounds.
    constexpr int rounds = 7;
    std::vector<double> raw_s, verify_s;
    auto time_raw = [&] {
        auto t0 = Clock::now();
        crypto_generichash(digest, 64, data.data(), data.size(), nullptr, 0);
        raw_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto time_verify = [&] {
        auto t0 = Clock::now();
        // The verifier is built inside the timed span, so parsing the key and the signature counts
        // against it.
        auto p = morvane::MinisignPruefer::erstellen(pub, sig);
        // The download hands the verifier pieces of the size curl delivers.
        for (size_t off = 0; off < data.size(); off += 16384)
            p->hinzufuegen(data.data() + off, std::min<size_t>(16384, data.size() - off));
        // A failed check ends the program, so no throughput is printed for a verify that did not
        // succeed.
        if (!p->abschliessen()) {
            std::fprintf(stderr, "verification failed\n");
            std::exit(1);
        }
        verify_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            time_raw();
            time_verify();
        } else {
            time_verify();
            time_raw();
        }
    }
    if (raw_s.size() != rounds || verify_s.size() != rounds) {
        std::fprintf(stderr, "a side was timed %zu and %zu times, not %d\n", raw_s.size(), verify_s.size(), rounds);
        std::exit(1);
    }
    // Takes the vector by value, so sorting does not reorder the recorded rounds. With 7 rounds
    // the median is v[3].
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double raw = median(raw_s), verify = median(verify_s);
    // Converts MiB to decimal MB, so 200 becomes 209.7 MB. The ratio raw/verify equals verify
    // throughput over raw throughput: 0.20 s raw against 0.22 s verify gives 0.909.
    const double mb = static_cast<double>(megabytes) * 1048576.0 / 1e6;
    std::printf("verification: %.0f MB/s; raw BLAKE2b-512: %.0f MB/s; ratio %.3f, median of %d alternating rounds "
                "(goal: ratio >= 0.90, within 10 %% of raw BLAKE2b)\n",
                mb / verify, mb / raw, raw / verify, rounds);
}

// Child process: installs the offer and reports idle and peak memory.
int install_child(int argc, char** argv) {
    // Expects exactly program, "--install", url, public key, signature, installed folder and temp
    // folder. Any other count returns 2.
    if (argc != 7) return 2;
    // The child is a freshly executed process, so it initialises libsodium itself.
    if (sodium_init() < 0) return 2;
    morvane::Angebot a;
    a.url = argv[2];
    a.oeffentlicher_schluessel = argv[3];
    a.signatur = argv[4];
    a.installierter_ordner = argv[5];
    a.programm = "morvane";
    auto u = morvane::standard_umgebung();
    u.temp = argv[6];
    // The idle readings are taken before installieren, so the difference isolates the install. The
    // "above idle" figure subtracts the current resident size, not the earlier peak.
    const long idle = current_rss_kb();
    const long idle_peak = peak_rss_kb();
    auto t0 = Clock::now();
    auto r = morvane::installieren(a, u);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "install failed: %s\n", r.error().c_str());
        return 1;
    }
    std::printf("install of the archive: %.1f s; resident before %.1f MB (peak %.1f MB), peak during install %.1f MB "
                "(%.1f MB above idle; goal: a few MB above idle)\n",
                secs, idle / 1024.0, idle_peak / 1024.0, peak_rss_kb() / 1024.0, (peak_rss_kb() - idle) / 1024.0);
    return 0;
}

void memory(size_t megabytes) {
    // The folder carries the pid so concurrent runs do not collide, and remove_all clears any
    // leftover from a run with the same pid.
    fs::path dir = fs::temp_directory_path() / ("mv-update-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "serve");
    fs::create_directories(dir / "lib/morvane");
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "lib/morvane/morvane") << "old";

    // Incompressible contents, so the archive itself is about the size asked.
    fs::path archive_path = dir / "serve/update.tar.gz";
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, archive_path.c_str());
    // The program and the helpers a release holds beside it.
    for (const char* program : {"Morvane/morvane", "Morvane/morvane-updater", "Morvane/morvane-swap-helper"}) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, program);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0755);
        // The declared size must equal the 3 bytes written below, or the entry is short.
        archive_entry_set_size(e, 3);
        archive_write_header(a, e);
        archive_write_data(a, "new", 3);
        archive_entry_free(e);
    }
    std::vector<unsigned char> chunk(1 << 20);
    // The payload is split over 8 files: 200 MiB gives 26214400 bytes each, or 25 chunks of 1 MiB.
    // The min clamps the last chunk when per_file is not a multiple of the chunk size.
    const size_t files = 8, per_file = (megabytes << 20) / files;
    for (size_t f = 0; f < files; ++f) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, ("Morvane/data" + std::to_string(f)).c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(per_file));
        archive_write_header(a, e);
        for (size_t done = 0; done < per_file; done += chunk.size()) {
            // Fresh random bytes for every chunk, so gzip finds no repeats to compress.
            randombytes_buf(chunk.data(), chunk.size());
            archive_write_data(a, chunk.data(), std::min(chunk.size(), per_file - done));
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);

    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 64);
    std::ifstream in(archive_path, std::ios::binary);
    std::vector<char> buf(1 << 16);
    // Hashes the archive in 64 KiB reads so this process never holds it whole. The last read is
    // short, and gcount gives the bytes it actually got.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        crypto_generichash_update(&st, reinterpret_cast<unsigned char*>(buf.data()), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[64];
    crypto_generichash_final(&st, digest, 64);
    Keys keys;
    const std::string pub = keys.public_file(), sig = keys.sign_digest(digest);
    std::printf("archive: %.1f MB\n", static_cast<double>(fs::file_size(archive_path)) / 1e6);

    // A static file server in its own process, so its memory is not counted.
    const int port = 20000 + getpid() % 20000;
    // Flushes before fork so that buffered output is not printed a second time by the child.
    std::fflush(stdout);
    pid_t server = fork();
    if (server == 0) {
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port).c_str(),
               "--directory", (dir / "serve").c_str(), static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit skips the parent's atexit handlers and stdio
        // flushing.
        _exit(127);
    }
    // Wait until the server accepts connections.
    for (int i = 0; i < 200; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update.tar.gz";
    pid_t child = fork();
    if (child == 0) {
        // Re-executes this same binary with --install, so the child's peak resident size excludes
        // the buffers used to build and hash the archive here.
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        execl(exe.c_str(), exe.c_str(), "--install", url.c_str(), pub.c_str(), sig.c_str(), (dir / "lib/morvane").c_str(),
              (dir / "tmp").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The server is stopped and the folder removed before the status is judged, so cleanup also
    // happens when the install failed.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "install child failed\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The child path is taken before sodium_init because install_child initialises libsodium on
    // its own.
    if (argc > 1 && std::string(argv[1]) == "--install") return install_child(argc, argv);
    if (sodium_init() < 0) return 1;
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    verification(mb);
    // Flushes so the verification line is written before the install child's output on the shared
    // stdout.
    std::fflush(stdout);
    memory(mb);
    return 0;
}

// The network file: write-then-read-back, every kind of damaged content, the
// decompression bound, the candidate directories, the export messages and
// the export's replacement of the file it writes.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nnue/network_file.h"
#include "nnue/network_writer.h"
#include "nnue/random_network.h"
#include "support/nnue_test_support.h"
#include "support/temp_dir.h"

namespace QV_NS::Eval::NNUE {
namespace {

using namespace Testing;

uint32_t get_u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The decompressed content of a zstd file (empty when it is none).
std::vector<uint8_t> decompressed_file(const std::string& path) {
    ZstdFileSource source(path);
    std::vector<uint8_t> content;
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t n; (n = source.produce(chunk.data(), chunk.size())) > 0;)
        content.insert(content.end(), chunk.begin(), chunk.begin() + n);
    return content;
}

TEST(NetworkFile, ExportReloadReproducesTheBlock) {
    const Network& net = shared_random_network();
    TestSupport::TempDir dir;
    const NetworkFileInfo source = {"random.nnue", random_network_description(TEST_NETWORK_SEED)};
    const ExportResult saved = save_network(net, source, dir.file("export.nnue"));
    ASSERT_EQ(saved.outcome, ExportOutcome::Saved);
    EXPECT_EQ(saved.message, "Network saved successfully to " + dir.file("export.nnue"));
    // A zstd stream of the file content, the same whatever the in-memory
    // layout of the copy.
    const std::vector<uint8_t> content = serialise(net, source.description);
    EXPECT_EQ(decompressed_file(dir.file("export.nnue")), content);
    ASSERT_TRUE(write_file(dir.file("export.raw"), content));

    NetworkPtr loaded = allocate_network();
    NetworkFileInfo info;
    // Only the compressed form loads.
    Network::load_file(*loaded, dir.path(), "export.raw", info);
    EXPECT_EQ(loaded->loaded, 1);
    EXPECT_FALSE(info.current_file);
    EXPECT_TRUE(all_weights_zero(*loaded));
    Network::load_file(*loaded, dir.path(), "export.nnue", info);
    ASSERT_TRUE(info.current_file);
    EXPECT_EQ(*info.current_file, "export.nnue");
    EXPECT_EQ(info.description, source.description);
    EXPECT_TRUE(same_weights(*loaded, net));
}

// A fresh block is parsed into in place: a bad file part-way through leaves
// it exactly as the scratch-block load would (zero weights, loaded byte
// set, record kept), and a good file after it fills it the same way.
TEST(NetworkFile, FreshBlockLoadMatchesTheProtectedLoad) {
    const Network& net = shared_random_network();
    TestSupport::TempDir dir;
    const std::vector<uint8_t> raw = serialise(net, "random");
    std::vector<uint8_t> truncated(raw.begin(), raw.end() - 100);
    ASSERT_TRUE(write_file(dir.file("good.nnue"), zstd_compress(raw)));
    ASSERT_TRUE(write_file(dir.file("truncated.nnue"), zstd_compress(truncated)));

    for (LoadTarget target : {LoadTarget::KEEP_ON_FAILURE, LoadTarget::FRESH_BLOCK}) {
        NetworkPtr block = allocate_network();
        NetworkFileInfo info = {"previous.nnue", "previous"};
        Network::load_file(*block, dir.path(), "truncated.nnue", info, target);
        EXPECT_EQ(block->loaded, 1);
        EXPECT_EQ(*info.current_file, "previous.nnue");
        EXPECT_TRUE(all_weights_zero(*block)) << int(target);
        Network::load_file(*block, dir.path(), "good.nnue", info, target);
        EXPECT_EQ(*info.current_file, "good.nnue");
        EXPECT_EQ(info.description, "random");
        EXPECT_TRUE(same_weights(*block, net)) << int(target);
    }
}

TEST(NetworkFile, DamagedContentFailsAndLeavesTheTargetUntouched) {
    const std::string description = "damage test";
    std::vector<uint8_t> content = serialise(shared_random_network(), description);
    const size_t n = description.size();
    const size_t bias_count_at = 16 + n + LEB128_MAGIC_SIZE;
    const size_t threat_psqt_at = bias_count_at + 4 + get_u32(content, bias_count_at)
                                  + size_t(THREAT_FEATURE_COUNT) * TRANSFORMED_LANES;
    const size_t threat_psqt_count_at = threat_psqt_at + LEB128_MAGIC_SIZE;
    const size_t size = content.size();
    const size_t stack7_at = size - (LAYER_STACK_COUNT - 7) * LAYER_STACK_FILE_SIZE;
    ASSERT_EQ(get_u32(content, stack7_at), LAYER_STACK_HASH);
    content.push_back(0);  // room for the one-extra-byte case

    NetworkPtr target = allocate_network();
    struct Case {
        const char* name;
        size_t at;         // byte to change, or SIZE_MAX
        uint32_t u32;      // new uint32 value at `at` (when `set32`)
        bool set32;
        uint8_t byte;      // else new byte value at `at`
        size_t size;       // content size handed to the parser
    };
    const uint32_t count = get_u32(content, threat_psqt_count_at);
    const Case cases[] = {
        {"truncated by one byte", SIZE_MAX, 0, false, 0, size - 1},
        {"truncated in the transformer", SIZE_MAX, 0, false, 0, size / 2},
        {"truncated inside the header", SIZE_MAX, 0, false, 0, 10},
        {"empty", SIZE_MAX, 0, false, 0, 0},
        {"one extra byte", SIZE_MAX, 0, false, 0, size + 1},
        {"LEB128 count one too large", threat_psqt_count_at, count + 1, true, 0, size},
        {"LEB128 count one too small", threat_psqt_count_at, count - 1, true, 0, size},
        {"wrong tag", threat_psqt_at + 16, 0, false, '7', size},
        {"wrong tag of the biases", 16 + n, 0, false, 'c', size},
        {"wrong version", 0, NETWORK_FILE_VERSION + 1, true, 0, size},
        {"wrong network hash", 4, NETWORK_FILE_HASH ^ 0x100, true, 0, size},
        {"wrong transformer hash", 12 + n, TRANSFORMER_HASH - 1, true, 0, size},
        {"wrong stack hash", stack7_at, LAYER_STACK_HASH ^ 1, true, 0, size},
        {"description length one longer", 8, uint32_t(n + 1), true, 0, size},
        {"huge description length", 8, 0xFFFFFFF0u, true, 0, size},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> saved;
        if (c.at != SIZE_MAX) {
            saved.assign(content.begin() + c.at, content.begin() + c.at + 4);
            if (c.set32)
                put_u32(content, c.at, c.u32);
            else
                content[c.at] = c.byte;
        }
        std::string text = "previous";
        EXPECT_FALSE(read_network(content.data(), c.size, *target, text)) << c.name;
        EXPECT_EQ(text, "previous") << c.name;
        if (c.at != SIZE_MAX)
            std::memcpy(content.data() + c.at, saved.data(), 4);
    }
    EXPECT_TRUE(all_weights_zero(*target));
    // The undamaged content parses.
    std::string text;
    ASSERT_TRUE(read_network(content.data(), size, *target, text));
    EXPECT_EQ(text, description);
    EXPECT_TRUE(same_weights(*target, shared_random_network()));
}

// A network of zeros compresses to almost nothing: cheap files for the
// file-level cases.
std::vector<uint8_t> small_network_file(const std::string& description) {
    return zstd_compress(serialise(*zero_network(), description));
}

TEST(NetworkFile, BadFilesFailAndKeepTheRecord) {
    TestSupport::TempDir dir;
    const std::vector<uint8_t> good = small_network_file("good");
    std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> garbage = good;
    garbage[garbage.size() / 2] ^= 0x55;
    ASSERT_TRUE(write_file(dir.file("half.nnue"), half));
    ASSERT_TRUE(write_file(dir.file("garbage.nnue"), garbage));
    // The start of an uncompressed network file: not a zstd stream.
    std::vector<uint8_t> plain = serialise(*zero_network(), "plain");
    plain.resize(1 << 20);
    ASSERT_TRUE(write_file(dir.file("plain.nnue"), plain));
    // A valid network followed by 70 MB of zeros: trailing data, found by
    // the streaming parse without holding the content.
    std::vector<uint8_t> padded = serialise(*zero_network(), "bomb");
    padded.resize(padded.size() + (size_t(70) << 20));
    ASSERT_TRUE(write_file(dir.file("bomb.nnue"), zstd_compress(padded)));

    NetworkPtr net = allocate_network();
    // Previous weights: the random network's layer stack 0 bias as a marker.
    net->stacks[0].l1_biases[0] = 12345;
    NetworkFileInfo info = {"previous.nnue", "previous"};
    for (const char* name : {"missing.nnue", "half.nnue", "garbage.nnue", "plain.nnue", "bomb.nnue"}) {
        net->loaded = 0;
        Network::load_file(*net, dir.path(), name, info);
        EXPECT_EQ(net->loaded, 1) << name;
        EXPECT_EQ(*info.current_file, "previous.nnue") << name;
        EXPECT_EQ(info.description, "previous") << name;
        EXPECT_EQ(net->stacks[0].l1_biases[0], 12345) << name;
    }
}

// The streaming reader over a zstd file delivers exactly the bytes that the
// in-memory reader delivers, whatever the mix of reads and views, and stops
// cleanly at a truncated or non-zstd file.
TEST(NetworkFile, StreamingReaderMatchesTheContent) {
    TestSupport::TempDir dir;
    TestRng rng(31);
    std::vector<uint8_t> content(size_t(3) << 20);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i % 251 < 40 ? rng.next() : i / 4096);
    const std::vector<uint8_t> packed = zstd_compress(content);
    ASSERT_TRUE(write_file(dir.file("c.zst"), packed));
    ASSERT_TRUE(write_file(dir.file("half.zst"), std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)));
    ASSERT_TRUE(write_file(dir.file("plain"), content));

    ZstdFileSource source(dir.file("c.zst"));
    ASSERT_TRUE(source.opened());
    ByteReader in(source);
    std::vector<uint8_t> got(content.size() + 1);
    size_t at = 0;
    for (int step = 0; at < content.size(); ++step) {
        // Small and large reads (beyond the window), views up to the window.
        const size_t want = std::min(content.size() - at, step % 7 == 0 ? size_t(rng.range(1, 400000))
                                                                         : size_t(rng.range(1, 40000)));
        if (step % 3 == 0 && want <= ByteReader::STREAM_WINDOW) {
            const uint8_t* p = in.view(want);
            ASSERT_NE(p, nullptr) << at;
            std::memcpy(got.data() + at, p, want);
        } else {
            ASSERT_EQ(in.read(got.data() + at, want), want) << at;
        }
        at += want;
    }
    got.resize(content.size());
    EXPECT_TRUE(got == content);
    EXPECT_TRUE(in.at_end());
    EXPECT_TRUE(in.good());
    uint8_t extra;
    EXPECT_EQ(in.read(&extra, 1), 0u);
    EXPECT_FALSE(in.good());

    // A truncated stream gives a prefix of the content, then the end.
    ZstdFileSource half(dir.file("half.zst"));
    std::vector<uint8_t> prefix(content.size());
    const size_t n = half.produce(prefix.data(), prefix.size());
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, content.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.begin() + long(n), content.begin()));
    EXPECT_EQ(half.produce(prefix.data(), prefix.size()), 0u);
    // Data that is not zstd gives nothing; a missing file does not open.
    ZstdFileSource plain(dir.file("plain"));
    EXPECT_EQ(plain.produce(prefix.data(), prefix.size()), 0u);
    EXPECT_FALSE(ZstdFileSource(dir.file("missing")).opened());
}

TEST(NetworkFile, CandidatePaths) {
    struct Case { const char* dir; const char* name; const char* path; };
    const Case cases[] = {{"", "a.nnue", "a.nnue"},           {".", "a.nnue", "./a.nnue"},
                          {"/opt/q", "a.nnue", "/opt/q/a.nnue"}, {"/opt/q/", "a.nnue", "/opt/q/a.nnue"},
                          {"/opt/q", "/x/a.nnue", "/x/a.nnue"},  {"", "/x/a.nnue", "/x/a.nnue"},
                          {"bin", "sub/a.nnue", "bin/sub/a.nnue"}};
    for (const Case& c : cases)
        EXPECT_EQ(join_network_path(c.dir, c.name), c.path) << c.dir << " " << c.name;
}

TEST(NetworkFile, WorkingDirectoryFirstExecutableDirectorySecond) {
    TestSupport::TempDir work, exe;
    ASSERT_TRUE(write_file(work.file("net.nnue"), small_network_file("from work")));
    ASSERT_TRUE(write_file(exe.file("net.nnue"), small_network_file("from exe")));
    ASSERT_TRUE(write_file(exe.file("quoravel.nnue"), small_network_file("default from exe")));
    WorkingDir cd(work.path());
    NetworkPtr net = allocate_network();

    NetworkFileInfo info;
    std::string name = "net.nnue";
    Network::load(*net, exe.path(), name, info);
    EXPECT_EQ(info.description, "from work");
    EXPECT_EQ(*info.current_file, "net.nnue");

    // Only when the working directory fails does the executable directory count.
    std::remove(work.file("net.nnue").c_str());
    info = {};
    Network::load(*net, exe.path(), name, info);
    EXPECT_EQ(info.description, "from exe");
    EXPECT_EQ(*info.current_file, "net.nnue");

    // An empty name is the default name, also for the caller.
    info = {};
    name.clear();
    Network::load(*net, exe.path(), name, info);
    EXPECT_EQ(name, "quoravel.nnue");
    EXPECT_EQ(info.description, "default from exe");
    EXPECT_EQ(*info.current_file, "quoravel.nnue");

    // An absolute name ignores both directories.
    info = {};
    name = exe.file("net.nnue");
    Network::load(*net, work.path(), name, info);
    EXPECT_EQ(info.description, "from exe");
    EXPECT_EQ(*info.current_file, exe.file("net.nnue"));

    // With an empty executable directory both candidates are the bare name.
    info = {};
    name = "net.nnue";
    Network::load(*net, "", name, info);
    EXPECT_FALSE(info.current_file);
    ASSERT_TRUE(write_file(work.file("net.nnue"), small_network_file("from work again")));
    Network::load(*net, "", name, info);
    EXPECT_EQ(info.description, "from work again");
}

TEST(NetworkFile, TheRecordedNameReadsNothing) {
    TestSupport::TempDir work;
    ASSERT_TRUE(write_file(work.file("net.nnue"), small_network_file("on disk")));
    WorkingDir cd(work.path());
    NetworkPtr net = allocate_network();
    net->stacks[3].out_bias = 77;
    NetworkFileInfo info = {"net.nnue", "in memory"};
    std::string name = "net.nnue";
    Network::load(*net, work.path(), name, info);
    EXPECT_EQ(net->loaded, 0);  // no load_file call at all
    EXPECT_EQ(info.description, "in memory");
    EXPECT_EQ(net->stacks[3].out_bias, 77);
}

TEST(NetworkFile, ExportMessages) {
    TestSupport::TempDir work;
    WorkingDir cd(work.path());
    NetworkPtr net = allocate_network();
    const ExportResult none = save_network(*net, NetworkFileInfo{}, std::nullopt);
    EXPECT_EQ(none.outcome, ExportOutcome::NoNetworkLoaded);
    EXPECT_EQ(none.message,
              "Failed to export a net. No network file is currently loaded. Please load a network file first.");
    const NetworkFileInfo other = {"other.nnue", "d"};
    const ExportResult unnamed = save_network(*net, other, std::nullopt);
    EXPECT_EQ(unnamed.outcome, ExportOutcome::NameRequired);
    EXPECT_EQ(unnamed.message,
              "Failed to export a net. A non-embedded net can only be saved if the filename is specified");
    EXPECT_TRUE(read_file(work.file("quoravel.nnue")).empty());
    const ExportResult unwritable = save_network(*net, other, work.file("no/such/dir/x.nnue"));
    EXPECT_EQ(unwritable.outcome, ExportOutcome::WriteFailed);
    EXPECT_EQ(unwritable.message, "Failed to export a net");
    // A write that runs out of space is a failure, not a success.
    const ExportResult full = save_network(*net, other, "/dev/full");
    EXPECT_EQ(full.outcome, ExportOutcome::WriteFailed);

    const NetworkFileInfo def = {"quoravel.nnue", "default"};
    const ExportResult saved = save_network(*net, def, std::nullopt);
    EXPECT_EQ(saved.outcome, ExportOutcome::Saved);
    EXPECT_EQ(saved.message, "Network saved successfully to quoravel.nnue");
    EXPECT_EQ(decompressed_file(work.file("quoravel.nnue")), serialise(*net, "default"));
}

// Caps the size of the files this process writes while it lives, as a full
// disk would: a write past the cap fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved_;
    void (*handler_)(int);
};

std::vector<std::string> leftover_temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : TestSupport::directory_entries(dir))
        if (name.rfind(".quoravel-export-", 0) == 0)
            found.push_back(name);
    return found;
}

// Whatever stops the export, the file at the target is as it was, nothing is
// left beside it and the failure is reported.
TEST(NetworkFile, AFailedExportLeavesTheTargetAsItWas) {
    const Network& net = shared_random_network();  // compresses to far more than the cap below
    TestSupport::TempDir dir;
    const std::vector<uint8_t> old = small_network_file("old");
    ASSERT_TRUE(write_file(dir.file("net.nnue"), old));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    const NetworkFileInfo info = {"net.nnue", "new"};
    struct Case {
        const char* name;
        std::string target;
        bool disk_full;
    };
    const Case cases[] = {
        {"disk full part-way", dir.file("net.nnue"), true},
        {"a directory at the target", dir.file("sub"), false},
        {"a directory that is missing", dir.file("missing/net.nnue"), false},
        {"a file where a directory should be", dir.file("net.nnue/x.nnue"), false},
        {"a device", "/dev/full", false},
    };
    for (const Case& c : cases) {
        ExportResult result;
        {
            std::optional<FileSizeCap> cap;
            if (c.disk_full)
                cap.emplace(1 << 20);
            result = save_network(net, info, c.target);
        }
        EXPECT_EQ(result.outcome, ExportOutcome::WriteFailed) << c.name;
        EXPECT_EQ(result.message, "Failed to export a net") << c.name;
        EXPECT_EQ(read_file(dir.file("net.nnue")), old) << c.name;
        EXPECT_EQ(TestSupport::directory_entries(dir.path()), (std::vector<std::string>{"net.nnue", "sub"})) << c.name;
        EXPECT_TRUE(TestSupport::directory_entries(dir.file("sub")).empty()) << c.name;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(leftover_temporaries("/dev").empty());
}

// A successful export replaces the file whole: a link at the target stays a
// link to the rewritten file, and the file keeps its permissions.
TEST(NetworkFile, ExportReplacesTheFileALinkNamesAndKeepsItsPermissions) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(write_file(dir.file("real.nnue"), small_network_file("old")));
    ASSERT_EQ(chmod(dir.file("real.nnue").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.nnue", dir.file("link.nnue").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(dir.file("real.nnue").c_str(), &before), 0);

    NetworkPtr net = zero_network();
    net->stacks[5].out_bias = -321;
    const ExportResult saved = save_network(*net, {"link.nnue", "new"}, dir.file("link.nnue"));
    EXPECT_EQ(saved.outcome, ExportOutcome::Saved);
    EXPECT_EQ(saved.message, "Network saved successfully to " + dir.file("link.nnue"));
    struct stat link, after;
    ASSERT_EQ(lstat(dir.file("link.nnue").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat(dir.file("real.nnue").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed into place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(TestSupport::directory_entries(dir.path()), (std::vector<std::string>{"link.nnue", "real.nnue"}));

    NetworkPtr loaded = allocate_network();
    NetworkFileInfo info;
    Network::load_file(*loaded, dir.path(), "real.nnue", info);
    EXPECT_EQ(info.description, "new");
    EXPECT_TRUE(same_weights(*loaded, *net));
}

// A user who may not write the file at the target cannot have it replaced
// either (a rename needs only the directory's permission): the export is
// refused and the file stays as it was. The export runs in a child process
// as an unprivileged user (uid and gid 65534 when the test runs as root).
TEST(NetworkFile, AnExportDoesNotReplaceAFileTheUserMayNotWrite) {
    TestSupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::vector<uint8_t> old = small_network_file("old");
    ASSERT_TRUE(write_file(dir.file("ro.nnue"), old));
    ASSERT_EQ(chmod(dir.file("ro.nnue").c_str(), 0444), 0);
    ASSERT_EQ(symlink("ro.nnue", dir.file("link.nnue").c_str()), 0);
    NetworkPtr net = zero_network();
    for (const std::string name : {"ro.nnue", "link.nnue"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            const ExportResult result = save_network(*net, {"x.nnue", "new"}, dir.file(name));
            _exit(result.outcome == ExportOutcome::WriteFailed && result.message == "Failed to export a net" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
        EXPECT_EQ(read_file(dir.file("ro.nnue")), old) << name;
        struct stat st;
        ASSERT_EQ(stat(dir.file("ro.nnue").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
        EXPECT_EQ(TestSupport::directory_entries(dir.path()), (std::vector<std::string>{"link.nnue", "ro.nnue"}))
            << name;
    }
}

// An export clears the temporary files that exports of processes no longer
// running left beside its target (killed between creating one and renaming
// it; one named after this process is from an earlier process of the same
// id), and nothing else: not those of live processes, not names that only
// look alike, not what is not a regular file, not other directories.
TEST(NetworkFile, AnExportClearsTheTemporaryFilesOfProcessesThatAreGone) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), self = std::to_string(getpid());
    const std::string live = std::to_string(getppid());
    const std::string p = ".quoravel-export-";

    TestSupport::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    const std::vector<std::string> cleared = {
        p + dead + "-0.tmp", p + dead + "-17.tmp", p + self + "-0.tmp", p + self + "-3.tmp",
    };
    const std::vector<std::string> kept_files = {
        p + live + "-0.tmp",          // a live process's
        p + "1-0.tmp",                // init's
        p + dead + "-0.tmp.part",     p + dead + "-0.tmpx",      "x" + p + dead + "-0.tmp",
        p + dead + ".tmp",            p + dead + "-0-1.tmp",     p + dead + "-.tmp",
        p + "-0.tmp",                 p + "0" + dead + "-0.tmp", p + dead + "-00.tmp",
        p + "+" + dead + "-0.tmp",    p + dead + "-+0.tmp",      p + dead + "x-0.tmp",
        p + "99999999999999999999-0.tmp",
        "sub/" + p + dead + "-0.tmp",  // another directory
    };
    const std::vector<uint8_t> content = {1, 2, 3};
    for (const std::string& name : cleared)
        ASSERT_TRUE(write_file(dir.file(name), content));
    for (const std::string& name : kept_files)
        ASSERT_TRUE(write_file(dir.file(name), content));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(p + dead + "-1.tmp")));
    ASSERT_EQ(symlink("sub", dir.file(p + dead + "-2.tmp").c_str()), 0);

    std::vector<std::string> expected = {"net.nnue", p + dead + "-1.tmp", p + dead + "-2.tmp", "sub"};
    for (const std::string& name : kept_files)
        if (name.find('/') == std::string::npos)
            expected.push_back(name);
    std::sort(expected.begin(), expected.end());

    NetworkPtr net = zero_network();
    const ExportResult saved = save_network(*net, {"net.nnue", "new"}, dir.file("net.nnue"));
    EXPECT_EQ(saved.outcome, ExportOutcome::Saved);
    EXPECT_EQ(TestSupport::directory_entries(dir.path()), expected);
    EXPECT_EQ(TestSupport::directory_entries(dir.file("sub")), std::vector<std::string>{p + dead + "-0.tmp"});
    EXPECT_EQ(decompressed_file(dir.file("net.nnue")), serialise(*net, "new"));
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE

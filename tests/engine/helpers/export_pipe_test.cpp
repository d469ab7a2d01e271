// "export_net" through the built program: what it writes, with or without a
// name, loads again and evaluates and searches exactly as the network it
// came from; a write that cannot be completed, is not allowed or is killed
// part-way leaves what was there, and nothing beside it for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "pipe_test_support.h"
#include "support/temp_dir.h"

namespace QV_NS {
namespace {

using namespace PipeTest;

const std::string NETGEN = std::string(QV_BUILD_DIR) + "/netgen";
const std::string DEFAULT_NETWORK = std::string(QV_BUILD_DIR) + "/quoravel.nnue";
const std::string SYSCALL_FAULTS = std::string(QV_BUILD_DIR) + "/syscall_faults";

// The evaluation of an unbalanced position and a bench: what a network's
// weights decide, read through the engine with "EvalFile" set to `network`.
constexpr const char READING_SCRIPT[] =
    "position startpos moves h2e2 h9g7 h0g2 c6c5 b2b6\neval\nbench 16 1 6 default depth\n";

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in `dir` of the temporary files exports write before renaming.
std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : TestSupport::directory_entries(dir))
        if (starts_with(name, ".quoravel-export-"))
            found.push_back(name);
    return found;
}

// The engine's program and default network copied into a scratch directory
// that is also the working directory: the way the README runs the engine.
class ExportPipe : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(ENGINE, dir.file("quoravel"));
        std::filesystem::permissions(dir.file("quoravel"), std::filesystem::perms::owner_all);
        std::filesystem::copy_file(DEFAULT_NETWORK, dir.file("quoravel.nnue"));
    }

    ScriptResult run(const std::string& script) { return run_script(dir.file("quoravel"), script, {}, dir.path()); }

    // What READING_SCRIPT prints: the "eval" reply and each bench search's
    // bestmove (not the network check's lines nor the timed "info depth"
    // lines), and the bench's node total.
    struct Reading {
        Lines lines;
        std::string bench_nodes;
        bool operator==(const Reading&) const = default;
    };
    static Reading reading_of(const ScriptResult& r) {
        Reading reading;
        for (size_t i = 1; i < r.lines.size(); ++i)  // after the banner
            if (!starts_with(r.lines[i], "info ") && !starts_with(r.lines[i], "Network saved")
                && !starts_with(r.lines[i], "Failed to export"))
                reading.lines.push_back(r.lines[i]);
        EXPECT_EQ(count_prefix(reading.lines, "NNUE evaluation "), 2u);
        EXPECT_EQ(count_prefix(reading.lines, "bestmove "), 49u);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.error_output, m, std::regex("\nNodes searched  : ([0-9]+)\n")));
        reading.bench_nodes = m.empty() ? "" : m[1].str();
        return reading;
    }
    Reading read_network(const std::string& network) {
        const ScriptResult r = run("setoption name EvalFile value " + network + "\n" + READING_SCRIPT);
        EXPECT_EQ(r.status.code, 0) << network << "\n" << r.error_output;
        EXPECT_EQ(count_prefix(r.lines, "info string ERROR"), 0u) << network;
        EXPECT_GE(count_prefix(r.lines, "info string NNUE evaluation using " + network + " "), 1u) << network;
        return reading_of(r);
    }

    std::string random_network(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(std::system((NETGEN + " random --seed 7 --output " + path + " > /dev/null").c_str()), 0);
        return path;
    }

    TestSupport::TempDir dir{"quoravel-export"};
};

// Run from the program's folder, the export without a name rewrites the
// default network in place, and the next start searches with it.
TEST_F(ExportPipe, WithoutANameTheDefaultNetworkIsRewrittenAndLoadsAgain) {
    const Reading before = read_network("quoravel.nnue");
    const ino_t old_file = inode(dir.file("quoravel.nnue"));
    const ScriptResult r = run("export_net\n");
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(count_line(r.lines, "Network saved successfully to quoravel.nnue"), 1u);
    EXPECT_NE(inode(dir.file("quoravel.nnue")), old_file);  // written anew
    EXPECT_EQ(TestSupport::directory_entries(dir.path()), (std::vector<std::string>{"quoravel", "quoravel.nnue"}));
    EXPECT_EQ(read_network("quoravel.nnue"), before);
}

// A loaded network exported under a relative or an absolute name carries
// the same weights: identical evaluation and bench.
TEST_F(ExportPipe, ANamedExportLoadsWithTheSameWeights) {
    const std::string source = random_network("random.nnue");
    const Reading original = read_network(source);
    for (const std::string& name : {std::string("copy.nnue"), dir.file("absolute.nnue")}) {
        const ScriptResult r = run("setoption name EvalFile value " + source + "\nexport_net " + name + "\n");
        EXPECT_EQ(r.status.code, 0);
        EXPECT_EQ(count_line(r.lines, "Network saved successfully to " + name), 1u) << name;
        EXPECT_EQ(read_network(name), original) << name;
    }
}

// A write that fails (the file size capped as on a full disk, a directory
// at the target, a missing directory, a device) reports the failure, leaves
// the old file byte for byte and nothing beside it, and the engine goes on
// with the network it had.
TEST_F(ExportPipe, AFailedWriteReportsItAndLeavesTheOldFile) {
    const std::string source = random_network("random.nnue");
    std::filesystem::create_directory(dir.file("sub"));
    const std::vector<uint8_t> old = file_bytes(source);
    const Reading original = read_network(source);
    struct Case {
        const char* name;
        std::string target;
        bool capped;  // file sizes capped at 128 KiB, far below the export's size
    };
    const Case cases[] = {
        {"disk full", source, true},
        {"directory at the target", "sub", false},
        {"missing directory", "missing/random.nnue", false},
        {"device", "/dev/full", false},
    };
    const std::vector<std::string> listing = TestSupport::directory_entries(dir.path());
    for (const Case& c : cases) {
        const std::string script = "setoption name EvalFile value " + source + "\nexport_net " + c.target + "\n"
                                   + READING_SCRIPT;
        // The shell ignores SIGXFSZ, so a write past the cap fails instead of
        // killing the engine, which inherits both.
        const ScriptResult r =
            c.capped ? run_script("/bin/sh", script, {"-c", "trap '' XFSZ; ulimit -f 256; exec \"$0\"", dir.file("quoravel")},
                                  dir.path())
                     : run(script);
        EXPECT_EQ(r.status.code, 0) << c.name;
        EXPECT_EQ(count_line(r.lines, "Failed to export a net"), 1u) << c.name;
        EXPECT_EQ(count_prefix(r.lines, "Network saved"), 0u) << c.name;
        EXPECT_EQ(file_bytes(source), old) << c.name;
        EXPECT_EQ(TestSupport::directory_entries(dir.path()), listing) << c.name;
        EXPECT_TRUE(TestSupport::directory_entries(dir.file("sub")).empty()) << c.name;
        // The working copy went back into use.
        EXPECT_EQ(reading_of(r), original) << c.name;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Under a file-size limit, with its signal left at the default that ends a
// process, the engine starts (the shared copy of the network, a memory file
// far past the limit, gives way to a local one with its report line),
// searches and exits normally, and an export past the limit reports the
// failure and leaves nothing behind.
TEST_F(ExportPipe, UnderAFileSizeLimitTheEngineRunsAndAnExportPastItFails) {
    random_network("random.nnue");
    struct Case {
        const char* limit;  // in the shell's 512-byte blocks
        const char* network;
    };
    const Case cases[] = {
        {"2", "quoravel.nnue"},    // 1 KiB: below even the default network's file
        {"20480", "random.nnue"},  // 10 MiB: below the memory file and this export
    };
    const std::vector<std::string> listing = TestSupport::directory_entries(dir.path());
    for (const Case& c : cases) {
        const std::string limited = std::string("ulimit -f ") + c.limit + "; exec \"$0\"";
        EngineProcess engine("/bin/sh", {"-c", limited, dir.file("quoravel")}, dir.path());
        engine.send(std::string("setoption name EvalFile value ") + c.network);
        engine.send("export_net out.nnue");
        engine.send("position startpos");
        engine.send("go depth 4");
        Lines lines = engine.read_until([](const std::string& l) { return starts_with(l, "bestmove "); });
        engine.send("quit");
        const Lines rest = engine.read_all();
        lines.insert(lines.end(), rest.begin(), rest.end());
        const EngineTest::ExitStatus status = engine.wait();
        EXPECT_TRUE(status.exited) << c.limit << " killed by signal " << status.code;
        EXPECT_EQ(status.code, 0) << c.limit;
        EXPECT_GE(count_prefix(lines, "info string Network replica 1: Local memory."), 1u) << c.limit;
        EXPECT_EQ(count_line(lines, "Failed to export a net"), 1u) << c.limit;
        EXPECT_EQ(count_prefix(lines, "Network saved"), 0u) << c.limit;
        EXPECT_EQ(count_prefix(lines, "bestmove "), 1u) << c.limit;
        EXPECT_EQ(TestSupport::directory_entries(dir.path()), listing) << c.limit;
    }
}

// For a user who may not write the file at the target, an export refuses to
// replace it, as opening it for writing would: the file stays byte for byte
// with its mode and owner, and nothing appears beside it. A file the user
// may write is replaced as before (by a new file of the user's). The engine
// runs as an unprivileged user (uid and gid 65534 when the test runs as root).
TEST_F(ExportPipe, AFileTheUserMayNotWriteIsNotReplaced) {
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    const std::string home = dir.file("user");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(std::filesystem::create_directory(home));
    ASSERT_EQ(chown(home.c_str(), user, group), 0);
    const std::string program = home + "/quoravel";
    std::filesystem::copy_file(ENGINE, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::filesystem::copy_file(DEFAULT_NETWORK, home + "/quoravel.nnue");
    ASSERT_EQ(chmod((home + "/quoravel.nnue").c_str(), 0644), 0);
    const std::vector<uint8_t> old = file_bytes(home + "/quoravel.nnue");

    struct Case {
        const char* target;  // what export_net is given
        const char* file;    // the file it would replace
        uid_t owner;
        mode_t mode;
        bool replaced;
    };
    const Case cases[] = {
        {"root.nnue", "root.nnue", geteuid(), 0444, false},     // the test's, read-only
        {"own.nnue", "own.nnue", user, 0444, false},            // the user's own, read-only
        {"link.nnue", "linked.nnue", geteuid(), 0444, false},   // named by a link
        {"shared.nnue", "shared.nnue", geteuid(), 0666, true},  // writable by anyone
    };
    for (const Case& c : cases) {
        const std::string file = home + "/" + c.file;
        std::filesystem::copy_file(DEFAULT_NETWORK, file);
        ASSERT_EQ(chown(file.c_str(), c.owner, group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (std::string(c.target) != c.file)
            ASSERT_EQ(symlink(c.file, (home + "/" + c.target).c_str()), 0);
    }
    // Exported from a network of other weights, so that a replaced file
    // would differ.
    const std::string source = random_network("random.nnue");
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);
    const std::vector<std::string> listing = TestSupport::directory_entries(home);

    for (const Case& c : cases) {
        const std::string file = home + "/" + c.file;
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const std::string script = "setoption name EvalFile value " + source + "\nexport_net " + c.target + "\n";
        const std::string drop = root ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$0\""
                                      : "exec \"$0\"";
        const ScriptResult r = run_script("/bin/sh", script, {"-c", drop, program}, home);
        EXPECT_EQ(r.status.code, 0) << c.target << "\n" << r.error_output;
        EXPECT_EQ(count_prefix(r.lines, "info string ERROR"), 0u) << c.target;
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.target;
        EXPECT_EQ(TestSupport::directory_entries(home), listing) << c.target;
        if (c.replaced) {
            EXPECT_EQ(count_line(r.lines, std::string("Network saved successfully to ") + c.target), 1u) << c.target;
            EXPECT_NE(file_bytes(file), old) << c.target;
            EXPECT_EQ(after.st_uid, user) << c.target;
        } else {
            EXPECT_EQ(count_line(r.lines, "Failed to export a net"), 1u) << c.target;
            EXPECT_EQ(count_prefix(r.lines, "Network saved"), 0u) << c.target;
            EXPECT_EQ(file_bytes(file), old) << c.target;
            EXPECT_EQ(after.st_ino, before.st_ino) << c.target;
            EXPECT_EQ(after.st_uid, c.owner) << c.target;
        }
    }
}

// Exports of a large network killed part-way, at random points and exactly
// at the rename that would put a complete temporary file in place of the
// target, with unnamed temporary files and without them (as on a file
// system that has none): the target is always whole, a killed export leaves
// at most its own temporary file, and one more export clears everything. The
// file it writes loads with the weights exported.
TEST_F(ExportPipe, ExportsKilledPartWayLeaveNoTemporaryFileAfterTheNextExport) {
    // The large network is the default one here: loaded at start, it costs
    // each engine of the test one load only.
    random_network("quoravel.nnue");
    const std::string eval_script = "position startpos moves h2e2 h9g7 h0g2 c6c5 b2b6\neval\n";
    const auto eval_lines = [](const Lines& lines) {
        Lines found;
        for (const std::string& l : lines)
            if (!starts_with(l, "info ") && !starts_with(l, "Quoravel ") && l != "readyok"
                && !starts_with(l, "Network saved"))
                found.push_back(l);
        EXPECT_EQ(count_prefix(found, "NNUE evaluation "), 2u);
        return found;
    };

    // An engine started on the network it loads at start, given `script`.
    const auto launch = [&](std::vector<std::string> args, const std::string& script) {
        args.push_back(dir.file("quoravel"));
        auto engine = std::make_unique<EngineProcess>(SYSCALL_FAULTS, args, dir.path());
        engine->send_raw(script + "isready\n");
        return engine;
    };
    // Waits until it has run the script, then asks it to export the network;
    // `replies` receives what the script printed.
    const auto start_export = [&](EngineProcess& engine, Lines* replies) {
        bool ready = false;
        const Lines lines = engine.read_until_line("readyok", &ready);
        EXPECT_TRUE(ready);
        if (replies)
            *replies = lines;
        engine.send("export_net target.nnue");
    };
    // A whole export, then `script`; returns how long the export took.
    const auto export_whole = [&](const std::vector<std::string>& args, const std::string& script, Lines* before,
                                  Lines* after) {
        auto engine = launch(args, before ? eval_script : "");
        start_export(*engine, before);
        const auto begin = std::chrono::steady_clock::now();
        bool saved = false;
        engine->read_until_line("Network saved successfully to target.nnue", &saved);
        const auto span = std::chrono::steady_clock::now() - begin;
        engine->send_raw(script + "quit\n");
        *after = engine->read_all();
        EXPECT_EQ(engine->wait().code, 0);
        EXPECT_TRUE(saved);
        return span;
    };

    // The first export reads the network's evaluation, writes the target
    // that the killed ones would replace and sets the span of the kills.
    Lines original, ignored;
    const auto span = export_whole({}, "", &original, &ignored);
    const std::vector<uint8_t> exported = file_bytes(dir.file("target.nnue"));
    const std::vector<std::string> listing = {"quoravel", "quoravel.nnue", "target.nnue"};
    ASSERT_EQ(TestSupport::directory_entries(dir.path()), listing);

    // Exporting side by side, as engines sharing a folder may, each killed
    // at its own random point.
    constexpr int RANDOM_KILLS = 4;
    std::mt19937 random(22);
    std::uniform_int_distribution<long> delay_us(
        0, long(std::chrono::duration_cast<std::chrono::microseconds>(span).count()));
    struct Mode {
        const char* name;
        std::vector<std::string> faults;
    };
    const Mode modes[] = {{"unnamed temporary files", {}}, {"named temporary files", {"--no-unnamed-files"}}};
    for (const Mode& mode : modes) {
        std::vector<std::unique_ptr<EngineProcess>> engines;
        for (int i = 0; i < RANDOM_KILLS; ++i)
            engines.push_back(launch(mode.faults, ""));
        std::vector<std::pair<long, EngineProcess*>> kills;
        for (auto& engine : engines) {
            start_export(*engine, nullptr);
            kills.emplace_back(delay_us(random), engine.get());
        }
        const auto begin = std::chrono::steady_clock::now();
        std::sort(kills.begin(), kills.end());
        for (const auto& [delay, engine] : kills) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(delay));
            ::kill(engine->pid(), SIGKILL);
        }
        for (auto& engine : engines)
            EXPECT_FALSE(engine->wait().exited) << mode.name;
        // At most one file per killed export, whatever the earlier ones left.
        EXPECT_LE(temporaries(dir.path()).size(), size_t(RANDOM_KILLS)) << mode.name;
        EXPECT_EQ(file_bytes(dir.file("target.nnue")), exported) << mode.name;

        std::vector<std::string> at_rename = mode.faults;
        at_rename.push_back("--kill-at-rename");
        auto engine = launch(at_rename, "");
        start_export(*engine, nullptr);
        engine->close_input();  // one that is not killed ends after the export
        const EngineTest::ExitStatus status = engine->wait();
        EXPECT_FALSE(status.exited) << mode.name;
        EXPECT_EQ(status.code, SIGSYS) << mode.name;
        // The others were cleared; its own is complete, and never renamed.
        EXPECT_EQ(temporaries(dir.path()).size(), 1u) << mode.name;
        EXPECT_EQ(file_bytes(dir.file("target.nnue")), exported) << mode.name;
    }

    // One more export, here without unnamed files, and the file it wrote
    // loaded in the same engine.
    Lines reloaded;
    export_whole({"--no-unnamed-files"}, "setoption name EvalFile value target.nnue\n" + eval_script, nullptr,
                 &reloaded);
    EXPECT_EQ(TestSupport::directory_entries(dir.path()), listing);
    EXPECT_EQ(file_bytes(dir.file("target.nnue")), exported);
    EXPECT_GE(count_prefix(reloaded, "info string NNUE evaluation using target.nnue "), 1u);
    EXPECT_EQ(eval_lines(reloaded), eval_lines(original));
}

}  // namespace
}  // namespace QV_NS

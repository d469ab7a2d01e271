/*
 * Runs the debug log between a fed standard input and a captured standard output, then reads the
 * log file back and compares its text. Input lines land in the log behind ">> " and output lines
 * behind "<< ". The fixture swaps std::cin's buffer for a string. A test feeds that string, starts
 * the log on a file in a temporary directory, reads through std::cin and writes replies. The log
 * must be stopped or moved to another file before its text is compared, and stopping it also gives
 * std::cin its earlier buffer back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/debug_log.h"
#include "engine/output_capture.h"
#include "support/temp_dir.h"

using namespace QV_NS;
using TestSupport::TempDir;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard input read from a string while in scope; output captured.
class DebugLogTest : public testing::Test {
protected:
    // Replaces the whole buffer and sets reading back to its start, so call it before the first
    // read, not to append more input.
    void feed(const std::string& text) { input_.str(text); }
    std::string next_line() {
        std::string line;
        std::getline(std::cin, line);
        return line;
    }
    // The order matters: the log is stopped first, since stopping puts back the buffer it found,
    // and only then does std::cin get saved_. Otherwise std::cin could be left on input_, which
    // dies with the fixture. clear() drops the end-of-file state that a test may leave, which
    // would make the next test's reads fail at once.
    void TearDown() override {
        DebugLog::start("");
        std::cin.rdbuf(saved_);
        std::cin.clear();
    }

    std::stringbuf input_;
    // Must stay below input_: the initializer installs input_ in std::cin and keeps the buffer
    // that was there before.
    std::streambuf* saved_ = std::cin.rdbuf(&input_);
    OutputCapture out_;
    TempDir dir_{"qv-debug-log"};
};

TEST_F(DebugLogTest, CopiesBothDirectionsLineByLine) {
    feed("isready\nsetoption  name Hash value 1\n");
    const std::string path = dir_.file("log.txt");
    DebugLog::start(path);
    EXPECT_TRUE(DebugLog::active());

    EXPECT_EQ(next_line(), "isready");
    write_reply("readyok");
    EXPECT_EQ(next_line(), "setoption  name Hash value 1");
    {
        // A reply written in pieces, several lines in one piece.
        std::lock_guard lock(output_mutex());
        // This piece stops in mid-line. The log must put "<< " before "info " once and not again
        // before "string two", so two calls give two prefixed lines.
        write_output_locked("info string one\ninfo ", false);
        write_output_locked("string two\n", true);
    }
    DebugLog::start("");

    EXPECT_FALSE(DebugLog::active());
    EXPECT_EQ(std::cin.rdbuf(), &input_) << "standard input has its own buffer back";
    EXPECT_EQ(file_text(path),
              ">> isready\n<< readyok\n>> setoption  name Hash value 1\n"
              "<< info string one\n<< info string two\n");
    EXPECT_EQ(out_.text(), "readyok\ninfo string one\ninfo string two\n");

    // Stopped: nothing more is copied.
    write_reply("bestmove a0a1");
    EXPECT_EQ(file_text(path).find("bestmove"), std::string::npos);
}

TEST_F(DebugLogTest, EndOfInputIsSeenAsWithoutTheLog) {
    feed("quit");
    const std::string path = dir_.file("log.txt");
    DebugLog::start(path);
    // There is no newline after "quit", so getline returns the text and sets end of file in the
    // same call.
    EXPECT_EQ(next_line(), "quit");
    EXPECT_TRUE(std::cin.eof());
    DebugLog::start("");
    // The unfinished last line is kept, with its prefix.
    EXPECT_EQ(file_text(path), ">> quit");
}

TEST_F(DebugLogTest, SwitchingFilesKeepsEachPeriodInItsOwnFile) {
    feed("one\ntwo\nthree\n");
    const std::string a = dir_.file("a.log");
    const std::string b = dir_.file("b.log");

    DebugLog::start(a);
    EXPECT_EQ(next_line(), "one");
    write_reply("reply one");
    // "two" and "three" are still unread here; changing files must not lose them or send them to
    // the first file.
    DebugLog::start(b);
    EXPECT_EQ(next_line(), "two");
    write_reply("reply two");
    EXPECT_EQ(file_text(a), ">> one\n<< reply one\n");
    // The same file again starts it afresh.
    DebugLog::start(a);
    EXPECT_EQ(next_line(), "three");
    DebugLog::start("");

    EXPECT_EQ(file_text(a), ">> three\n");
    EXPECT_EQ(file_text(b), ">> two\n<< reply two\n");
    EXPECT_EQ(std::cin.rdbuf(), &input_);
}

TEST_F(DebugLogTest, FailingLogFileDisturbsNeitherInputNorReplies) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string input;
    for (int i = 0; i < 5000; ++i)
        input += "position startpos moves h2e2 h9g7 command " + std::to_string(i) + "\n";
    feed(input);
    DebugLog::start("/dev/full");  // opens, but every write fails
    // At more than 40 bytes a command, the input passes 200 KB, so failed writes have plenty of
    // chances to show while the loop still runs.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(next_line(), "position startpos moves h2e2 h9g7 command " + std::to_string(i));
        ASSERT_TRUE(std::cin.good());
        write_reply("readyok " + std::to_string(i));
    }
    // One read past the last command, which is what sets end of file.
    next_line();
    EXPECT_TRUE(std::cin.eof());
    DebugLog::start("");

    std::string expected;
    for (int i = 0; i < 5000; ++i)
        expected += "readyok " + std::to_string(i) + "\n";
    EXPECT_EQ(out_.text(), expected);
}

TEST_F(DebugLogTest, LinesOfBothDirectionsStayWhole) {
    constexpr int LINES = 2000;
    std::string input;
    for (int i = 0; i < LINES; ++i)
        input += "input line " + std::to_string(i) + "\n";
    feed(input);
    const std::string path = dir_.file("log.txt");
    DebugLog::start(path);

    std::thread writer([] {
        for (int i = 0; i < LINES; ++i) {
            std::lock_guard lock(output_mutex());
            write_output_locked("output ", false);
            write_output_locked("line " + std::to_string(i) + "\n", true);
        }
    });
    for (int i = 0; i < LINES; ++i)
        ASSERT_EQ(next_line(), "input line " + std::to_string(i));
    // The writer has to finish before the log is stopped, or its last lines would miss the file
    // and next_out would fall short of LINES.
    writer.join();
    DebugLog::start("");

    std::istringstream log(file_text(path));
    std::string line;
    int next_in = 0, next_out = 0;
    // Each direction has its own counter, so the two may alternate in whatever way the threads
    // ran, but a lost, repeated, reordered or split line fails.
    while (std::getline(log, line)) {
        if (line == ">> input line " + std::to_string(next_in))
            ++next_in;
        else if (line == "<< output line " + std::to_string(next_out))
            ++next_out;
        else
            FAIL() << "mixed line: " << line;
    }
    EXPECT_EQ(next_in, LINES);
    EXPECT_EQ(next_out, LINES);
}

TEST(DebugLogDeathTest, UnopenableFileIsFatalWithTheQuotedPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The path holds a quote and a backslash, and the message must show each with a backslash
    // before it: a"b\c.log is printed as a\"b\\c.log. The pattern doubles those backslashes again
    // for the regular expression.
    EXPECT_EXIT(DebugLog::start("/qv-no-such-dir/a\"b\\c.log"), testing::ExitedWithCode(1),
                R"(^Unable to open debug log file "/qv-no-such-dir/a\\"b\\\\c\.log"
$)");
}

}  // namespace
